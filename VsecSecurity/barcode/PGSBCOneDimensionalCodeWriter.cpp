/*
 * Turns a text into a one-dimensional barcode picture. The public encode calls end in the overload
 * with hints, which checks the arguments, asks the virtual two-argument encode for the modules and
 * passes them to renderResult for scaling and centring. Subclasses supply that virtual method and
 * can fill their module buffer with appendPattern. The format and the hints have no effect at this
 * level.
 */
#include "VsecSecurity/barcode/PGSBCOneDimensionalCodeWriter.h"

#include <algorithm>

#include "VsecSecurity/barcode/PGSBCException.h"
#include "platform/foundation/Text.h"

namespace vsec {

std::shared_ptr<PGSBCBitMatrix> PGSBCOneDimensionalCodeWriter::encode(const std::string& contents,
                                                                      int format, int width,
                                                                      int height,
                                                                      pf::ErrorPtr* error) {
  return encode(contents, format, width, height, nullptr, error);
}

std::shared_ptr<PGSBCBitMatrix> PGSBCOneDimensionalCodeWriter::encode(
    const std::string& contents, int /*format*/, int width, int height,
    std::shared_ptr<const PGSBCEncodeHints> /*hints*/, pf::ErrorPtr* /*error*/) {
  if (contents.empty()) PGSBCException::invalidArgument("Found empty contents");
  // Zero is allowed for either size: renderResult enlarges the picture to what the symbol needs.
  if (width < 0 || height < 0) {
    PGSBCException::invalidArgument(
        pf::text::format("Negative size is not allowed. Input: %dx%d", width, height));
  }
  int length = 0;
  // The override must set the length to no more than the size of the vector it returns, because
  // renderResult reads that many entries through a bare pointer. A length left at 0 gives a blank
  // picture.
  std::vector<std::uint8_t> code = encode(contents, &length);
  return renderResult(code.data(), length, width, height);
}

std::vector<std::uint8_t> PGSBCOneDimensionalCodeWriter::encode(const std::string& /*contents*/,
                                                               int* /*length*/) {
  // The method is not pure virtual, so a subclass without an override still compiles and fails
  // here at run time.
  PGSBCException::internalInconsistency("You must override encode:length: in a subclass");
}

std::shared_ptr<PGSBCBitMatrix> PGSBCOneDimensionalCodeWriter::renderResult(
    const std::uint8_t* code, int length, int width, int height) const {
  // The margin is added once, as it already covers both sides.
  int fullWidth = length + sidesMargin_;
  // A margin so negative that nothing is left would divide by zero below; the
  // symbol is then drawn one pixel per module.
  int outputWidth = std::max({width, fullWidth, length, 1});
  int outputHeight = std::max(1, height);
  auto output = std::make_shared<PGSBCBitMatrix>(outputWidth, outputHeight);
  if (length >= 1) {
    // Whole pixels per module keep all bars in proportion; the remainder goes into the padding.
    // With 95 modules, a margin of 10 and a width of 300, this is 300 / 105 = 2 pixels per module,
    // with (300 - 190) / 2 = 55 pixels on the left. The result is at least 1, since the output is
    // never narrower than the divisor.
    int multiple = outputWidth / std::max(fullWidth, length);
    int leftPadding = (outputWidth - length * multiple) / 2;
    // Every row is the same: draw the top one and copy it down.
    for (int i = 0; i < length; i++) {
      // Only the value 1 draws a bar; any other value is left as space.
      if (code[i] == 1) output->setRegionAtLeft(leftPadding + i * multiple, 0, multiple, 1);
    }
    if (outputHeight > 1) {
      const std::shared_ptr<PGSBCBitArray> top = output->rowAtY(0, nullptr);
      for (int y = 1; y < outputHeight; y++) output->setRowAtY(y, *top);
    }
  }
  return output;
}

int PGSBCOneDimensionalCodeWriter::appendPattern(std::uint8_t* target, int pos, const int* pattern,
                                                 int patternLen, int startColor) {
  // The unsigned cast turns negative values into large ones, so one comparison rejects them too.
  if (static_cast<unsigned>(startColor) > 1u) {
    PGSBCException::invalidArgument(
        pf::text::format("startColor must be either 0 or 1, but got: %d", startColor));
  }
  std::uint8_t color = static_cast<std::uint8_t>(startColor);
  int numAdded = 0;
  for (int i = 0; i < patternLen; i++) {
    // The position is a local copy, so the caller must advance its own by the returned count. The
    // target needs room for the sum of the widths. Widths 3, 2, 1, 1 starting with colour 0 write
    // 0001101 and return 7.
    for (int j = 0; j < pattern[i]; j++) target[pos++] = color;
    numAdded += pattern[i];
    // The colour flips even after a run of width 0, so such a run swaps the colours that follow.
    color ^= 1;
  }
  return numAdded;
}

}  // namespace vsec

/*
 * Turns text into a QR bit matrix in two stages: the encoder fills a PGSBCQRCode, then
 * renderResult scales its module matrix. The overload without hints builds default ones and calls
 * the full overload, so the argument checks live in one place. Bad arguments raise, while an
 * encoder failure returns null.
 */
#include "VsecSecurity/barcode/PGSBCQRCodeWriter.h"

#include <algorithm>

#include "VsecSecurity/barcode/PGSBCEncoder.h"
#include "VsecSecurity/barcode/PGSBCException.h"
#include "platform/foundation/Text.h"

namespace vsec {

std::shared_ptr<PGSBCBitMatrix> PGSBCQRCodeWriter::encode(const std::string& contents, int format,
                                                          int width, int height,
                                                          pf::ErrorPtr* error) {
  auto hints = PGSBCEncodeHints::hints();
  hints->setEncoding(encoding::kEUCCN);
  return encode(contents, format, width, height, hints, error);
}

std::shared_ptr<PGSBCBitMatrix> PGSBCQRCodeWriter::encode(
    const std::string& contents, int format, int width, int height,
    std::shared_ptr<const PGSBCEncodeHints> hints, pf::ErrorPtr* error) {
  if (contents.empty()) PGSBCException::invalidArgument("Found empty contents");
  if (format != kBarcodeFormatQRCode) PGSBCException::invalidArgument("Can only encode VOV_QR_CODE");
  if (width < 0 || height < 0) {
    PGSBCException::invalidArgument(
        pf::text::format("Requested dimensions are too small: %dx%d", width, height));
  }
  std::shared_ptr<const PGSBCErrorCorrectionLevel> level =
      PGSBCErrorCorrectionLevel::errorCorrectionLevelL();
  // A level in the hints replaces L; null hints or hints without a level keep it.
  if (hints && hints->errorCorrectionLevel()) level = hints->errorCorrectionLevel();
  PGSBCQRCode code;
  if (!PGSBCEncoder::encode(contents, *level, hints.get(), code, error)) return nullptr;
  return renderResult(code, width, height);
}

std::shared_ptr<PGSBCBitMatrix> PGSBCQRCodeWriter::renderResult(const PGSBCQRCode& code, int width,
                                                                int height) const {
  if (!code.matrix) return nullptr;
  const PGSBCByteMatrix& input = *code.matrix;
  int inputWidth = input.width();
  int inputHeight = input.height();
  // Taking the larger side keeps the symbol whole: a request smaller than the matrix, even 0x0,
  // gives one pixel per module.
  int outputWidth = std::max(width, inputWidth);
  int outputHeight = std::max(height, inputHeight);
  // The smaller whole ratio keeps modules square and inside both sides; the rest becomes padding.
  // A 25x25 matrix asked for at 110x100 gets multiple 4, left padding 5 and top padding 0.
  int multiple = std::min(outputWidth / inputWidth, outputHeight / inputHeight);
  int leftPadding = (outputWidth - inputWidth * multiple) / 2;
  int topPadding = (outputHeight - inputHeight * multiple) / 2;
  auto output = std::make_shared<PGSBCBitMatrix>(outputWidth, outputHeight);
  for (int inputY = 0, outputY = topPadding; inputY < inputHeight;
       inputY++, outputY += multiple) {
    const std::int8_t* row = input.row(inputY);
    for (int inputX = 0, outputX = leftPadding; inputX < inputWidth;
         inputX++, outputX += multiple) {
      if (row[inputX] == 1) output->setRegionAtLeft(outputX, outputY, multiple, multiple);
    }
  }
  return output;
}

}  // namespace vsec

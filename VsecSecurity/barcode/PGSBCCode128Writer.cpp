/*
 * Turns text into Code 128 symbol values and then into a row of modules. The module-level encode
 * calls symbolValues, which validates the text, picks a code set at each position with isDigits
 * and adds the check value and stop. The widths of those symbols are then summed to size the
 * result, and the patterns are drawn into it in order. The format-checking encode passes the
 * request on to the one-dimensional base writer.
 */
#include "VsecSecurity/barcode/PGSBCCode128Writer.h"

#include "VsecSecurity/barcode/PGSBCException.h"
#include "platform/foundation/Text.h"

namespace vsec {

namespace {

// Module widths of the symbol values 0 to 106 (ISO/IEC 15417), bar first.
constexpr int kCodePatterns[107][7] = {
    {2, 1, 2, 2, 2, 2}, {2, 2, 2, 1, 2, 2}, {2, 2, 2, 2, 2, 1}, {1, 2, 1, 2, 2, 3},
    {1, 2, 1, 3, 2, 2}, {1, 3, 1, 2, 2, 2}, {1, 2, 2, 2, 1, 3}, {1, 2, 2, 3, 1, 2},
    {1, 3, 2, 2, 1, 2}, {2, 2, 1, 2, 1, 3}, {2, 2, 1, 3, 1, 2}, {2, 3, 1, 2, 1, 2},
    {1, 1, 2, 2, 3, 2}, {1, 2, 2, 1, 3, 2}, {1, 2, 2, 2, 3, 1}, {1, 1, 3, 2, 2, 2},
    {1, 2, 3, 1, 2, 2}, {1, 2, 3, 2, 2, 1}, {2, 2, 3, 2, 1, 1}, {2, 2, 1, 1, 3, 2},
    {2, 2, 1, 2, 3, 1}, {2, 1, 3, 2, 1, 2}, {2, 2, 3, 1, 1, 2}, {3, 1, 2, 1, 3, 1},
    {3, 1, 1, 2, 2, 2}, {3, 2, 1, 1, 2, 2}, {3, 2, 1, 2, 2, 1}, {3, 1, 2, 2, 1, 2},
    {3, 2, 2, 1, 1, 2}, {3, 2, 2, 2, 1, 1}, {2, 1, 2, 1, 2, 3}, {2, 1, 2, 3, 2, 1},
    {2, 3, 2, 1, 2, 1}, {1, 1, 1, 3, 2, 3}, {1, 3, 1, 1, 2, 3}, {1, 3, 1, 3, 2, 1},
    {1, 1, 2, 3, 1, 3}, {1, 3, 2, 1, 1, 3}, {1, 3, 2, 3, 1, 1}, {2, 1, 1, 3, 1, 3},
    {2, 3, 1, 1, 1, 3}, {2, 3, 1, 3, 1, 1}, {1, 1, 2, 1, 3, 3}, {1, 1, 2, 3, 3, 1},
    {1, 3, 2, 1, 3, 1}, {1, 1, 3, 1, 2, 3}, {1, 1, 3, 3, 2, 1}, {1, 3, 3, 1, 2, 1},
    {3, 1, 3, 1, 2, 1}, {2, 1, 1, 3, 3, 1}, {2, 3, 1, 1, 3, 1}, {2, 1, 3, 1, 1, 3},
    {2, 1, 3, 3, 1, 1}, {2, 1, 3, 1, 3, 1}, {3, 1, 1, 1, 2, 3}, {3, 1, 1, 3, 2, 1},
    {3, 3, 1, 1, 2, 1}, {3, 1, 2, 1, 1, 3}, {3, 1, 2, 3, 1, 1}, {3, 3, 2, 1, 1, 1},
    {3, 1, 4, 1, 1, 1}, {2, 2, 1, 4, 1, 1}, {4, 3, 1, 1, 1, 1}, {1, 1, 1, 2, 2, 4},
    {1, 1, 1, 4, 2, 2}, {1, 2, 1, 1, 2, 4}, {1, 2, 1, 4, 2, 1}, {1, 4, 1, 1, 2, 2},
    {1, 4, 1, 2, 2, 1}, {1, 1, 2, 2, 1, 4}, {1, 1, 2, 4, 1, 2}, {1, 2, 2, 1, 1, 4},
    {1, 2, 2, 4, 1, 1}, {1, 4, 2, 1, 1, 2}, {1, 4, 2, 2, 1, 1}, {2, 4, 1, 2, 1, 1},
    {2, 2, 1, 1, 1, 4}, {4, 1, 3, 1, 1, 1}, {2, 4, 1, 1, 1, 2}, {1, 3, 4, 1, 1, 1},
    {1, 1, 1, 2, 4, 2}, {1, 2, 1, 1, 4, 2}, {1, 2, 1, 2, 4, 1}, {1, 1, 4, 2, 1, 2},
    {1, 2, 4, 1, 1, 2}, {1, 2, 4, 2, 1, 1}, {4, 1, 1, 2, 1, 2}, {4, 2, 1, 1, 1, 2},
    {4, 2, 1, 2, 1, 1}, {2, 1, 2, 1, 4, 1}, {2, 1, 4, 1, 2, 1}, {4, 1, 2, 1, 2, 1},
    {1, 1, 1, 1, 4, 3}, {1, 1, 1, 3, 4, 1}, {1, 3, 1, 1, 4, 1}, {1, 1, 4, 1, 1, 3},
    {1, 1, 4, 3, 1, 1}, {4, 1, 1, 1, 1, 3}, {4, 1, 1, 3, 1, 1}, {1, 1, 3, 1, 4, 1},
    {1, 1, 4, 1, 3, 1}, {3, 1, 1, 1, 4, 1}, {4, 1, 1, 1, 3, 1}, {2, 1, 1, 4, 1, 2},
    {2, 1, 1, 2, 1, 4}, {2, 1, 1, 2, 3, 2}, {2, 3, 3, 1, 1, 1, 2},
};

constexpr char16_t kEscapeFnc1 = 0x00F1;
constexpr char16_t kEscapeFnc2 = 0x00F2;
constexpr char16_t kEscapeFnc3 = 0x00F3;
constexpr char16_t kEscapeFnc4 = 0x00F4;

// These symbol values index kCodePatterns directly. kCodeCodeB and kCodeCodeC also serve as the
// names of the current code set in symbolValues, so changing one changes the switch symbol
// written.
constexpr int kCodeStartB = 104;
constexpr int kCodeStartC = 105;
constexpr int kCodeCodeB = 100;
constexpr int kCodeCodeC = 99;
constexpr int kCodeStop = 106;
constexpr int kCodeFnc1 = 102;
constexpr int kCodeFnc2 = 97;
constexpr int kCodeFnc3 = 96;
// Shares 100 with kCodeCodeB: the value is written as FNC4 while in code set B and as the switch
// to B while in C.
constexpr int kCodeFnc4B = 100;

bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// The stop symbol has a seventh element, its closing bar; in the other rows the seventh entry is a
// zero filled in by the initialiser.
int patternLength(int value) { return value == kCodeStop ? 7 : 6; }

}  // namespace

std::shared_ptr<PGSBCBitMatrix> PGSBCCode128Writer::encode(
    const std::string& contents, int format, int width, int height,
    std::shared_ptr<const PGSBCEncodeHints> hints, pf::ErrorPtr* error) {
  if (format != kBarcodeFormatCode128) PGSBCException::invalidArgument("Can only encode CODE_128");
  return PGSBCOneDimensionalCodeWriter::encode(contents, format, width, height, std::move(hints),
                                               error);
}

bool PGSBCCode128Writer::isDigits(const std::u16string& value, int start, unsigned length) {
  // 64-bit arithmetic keeps start + length from overflowing.
  std::int64_t end = static_cast<std::int64_t>(start) + length;
  std::int64_t last = static_cast<std::int64_t>(value.size());
  if (end <= start || last <= start) return end <= last;
  for (std::int64_t i = start; i < end && i < last; i++) {
    char16_t c = value[static_cast<std::size_t>(i)];
    if (!isDigit(c)) {
      if (c != kEscapeFnc1) return false;
      // Each FNC1 pushes the end one further, so the required digits must still be found after it.
      // For two digits in "1" followed by FNC1 at the end of the text, end becomes 3 while last is
      // 2, and the answer is false.
      end++;
    }
  }
  return end <= last;
}

std::vector<int> PGSBCCode128Writer::symbolValues(const std::u16string& contents) {
  const int length = static_cast<int>(contents.size());
  if (length < 1 || length > 80) {
    PGSBCException::invalidArgument(pf::text::format(
        "Contents length should be between 1 and 80 characters, but got %d", length));
  }
  // After this check a plain character minus the blank lies in 0 to 94, a valid code set B value;
  // the four escapes are mapped separately below.
  for (char16_t c : contents) {
    if (c < 32 || c > 126) {
      if (c != kEscapeFnc1 && c != kEscapeFnc2 && c != kEscapeFnc3 && c != kEscapeFnc4) {
        PGSBCException::invalidArgument("Bad character in input: " +
                                        pf::text::fromUtf16(std::u16string(1, c)));
      }
    }
  }

  std::vector<int> values;
  // 0 means no code set chosen yet, so the first pass always writes a start symbol.
  int codeSet = 0;
  int checkSum = 0;
  int checkWeight = 1;
  int position = 0;
  // Each pass writes one symbol, either a code set change or data. "1234" gives 105, 12, 34, then
  // the check value (105 * 1 + 12 * 1 + 34 * 2) % 103 = 82, and the stop 106.
  while (position < length) {
    int requiredDigitCount = codeSet == kCodeCodeC ? 2 : 4;
    int newCodeSet = isDigits(contents, position, static_cast<unsigned>(requiredDigitCount))
                         ? kCodeCodeC
                         : kCodeCodeB;
    // Code set C writes digit pairs: a digit whose partner would be an FNC1
    // goes out in code set B, so that the FNC1 is written and not swallowed.
    if (newCodeSet == kCodeCodeC && isDigit(contents[position]) &&
        (position + 1 >= length || !isDigit(contents[position + 1]))) {
      newCodeSet = kCodeCodeB;
    }
    int patternIndex;
    if (newCodeSet == codeSet) {
      char16_t c = contents[position];
      if (codeSet == kCodeCodeB) {
        switch (c) {
          case kEscapeFnc1: patternIndex = kCodeFnc1; break;
          case kEscapeFnc2: patternIndex = kCodeFnc2; break;
          case kEscapeFnc3: patternIndex = kCodeFnc3; break;
          case kEscapeFnc4: patternIndex = kCodeFnc4B; break;
          default: patternIndex = c - u' '; break;
        }
        position++;
      } else if (c == kEscapeFnc1) {
        patternIndex = kCodeFnc1;
        position++;
      } else {
        // The second digit is certain to exist: the test above sends a digit without a digit after
        // it to code set B.
        patternIndex = (c - u'0') * 10 + (contents[position + 1] - u'0');
        position += 2;
      }
    } else {
      // A start or switch symbol consumes no text; position stays put and the next pass encodes
      // the same character in the new set.
      if (codeSet == 0) {
        patternIndex = newCodeSet == kCodeCodeB ? kCodeStartB : kCodeStartC;
      } else {
        patternIndex = newCodeSet;
      }
      codeSet = newCodeSet;
    }
    values.push_back(patternIndex);
    checkSum += patternIndex * checkWeight;
    // The start symbol and the first data symbol both have weight 1, so the weight must not grow
    // while position is still 0. Later switch symbols take a weight of their own.
    if (position != 0) checkWeight++;
  }
  values.push_back(checkSum % 103);
  values.push_back(kCodeStop);
  return values;
}

std::vector<std::uint8_t> PGSBCCode128Writer::encode(const std::string& contents, int* length) {
  std::vector<int> values = symbolValues(pf::text::toUtf16(contents));
  int codeWidth = 0;
  for (int value : values) {
    // Must use the same pattern lengths as the drawing loop, since the sum sizes the buffer.
    // "1234" needs four symbols of 11 modules and a stop of 13, 57 in all.
    for (int i = 0; i < patternLength(value); i++) codeWidth += kCodePatterns[value][i];
  }
  std::vector<std::uint8_t> result(static_cast<std::size_t>(codeWidth));
  int pos = 0;
  for (int value : values) {
    // Every symbol can start with a bar: six alternating elements end in a space, and only the
    // final stop ends in a bar.
    pos += appendPattern(result.data(), pos, kCodePatterns[value], patternLength(value), 1);
  }
  if (length) *length = codeWidth;
  return result;
}

}  // namespace vsec

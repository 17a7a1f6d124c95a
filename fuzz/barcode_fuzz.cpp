// libFuzzer target for the barcode writers: arbitrary text, level, character
// set and size go to the QR and the Code 128 writer. Nothing may crash or
// raise anything but the writers' documented argument exceptions, and every
// symbol made from non-empty content must read back with zbar to the same
// bytes.
//
// Input: byte 0 = writer (bit 4), level (bits 0-1), character set (bits 2-3);
// byte 1 = requested size; the rest is the content (UTF-8).
//
// Without libFuzzer it is linked with Replay.cpp and runs the files and
// folders named on its command line once each.
#include <zbar.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "VsecSecurity/barcode/PGSBCCode128Writer.h"
#include "VsecSecurity/barcode/PGSBCEncoder.h"
#include "VsecSecurity/barcode/PGSBCException.h"
#include "VsecSecurity/barcode/PGSBCQRCodeWriter.h"
#include "platform/foundation/Text.h"

namespace {

using namespace vsec;

// The data of the one symbol zbar finds in `matrix` drawn with a quiet zone.
std::optional<std::string> zbarRead(const PGSBCBitMatrix& matrix, int scale) {
  const int quiet = 8;
  const int w = (matrix.width() + 2 * quiet) * scale;
  const int h = (matrix.height() + 2 * quiet) * scale;
  auto* grey = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(w) * h));
  std::memset(grey, 255, static_cast<std::size_t>(w) * h);
  for (int y = 0; y < matrix.height(); y++) {
    for (int x = 0; x < matrix.width(); x++) {
      if (!matrix.getX(x, y)) continue;
      for (int dy = 0; dy < scale; dy++) {
        std::memset(grey + static_cast<std::size_t>((y + quiet) * scale + dy) * w +
                        (x + quiet) * scale,
                    0, static_cast<std::size_t>(scale));
      }
    }
  }
  zbar::zbar_image_scanner_t* scanner = zbar::zbar_image_scanner_create();
  zbar::zbar_image_scanner_set_config(scanner, zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 1);
  zbar::zbar_image_scanner_set_config(scanner, zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_BINARY, 1);
  zbar::zbar_image_t* image = zbar::zbar_image_create();
  zbar::zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
  zbar::zbar_image_set_size(image, static_cast<unsigned>(w), static_cast<unsigned>(h));
  zbar::zbar_image_set_data(image, grey, static_cast<unsigned long>(w) * h,
                            zbar::zbar_image_free_data);
  std::optional<std::string> result;
  if (zbar::zbar_scan_image(scanner, image) == 1) {
    const zbar::zbar_symbol_t* s = zbar::zbar_image_first_symbol(image);
    result = std::string(zbar::zbar_symbol_get_data(s), zbar::zbar_symbol_get_data_length(s));
  }
  zbar::zbar_image_destroy(image);
  zbar::zbar_image_scanner_destroy(scanner);
  return result;
}

// Yen sign and overline as the ASCII backslash and tilde they share bytes with.
std::string jisRoman(std::string s) {
  for (auto [from, to] : {std::pair<std::string, std::string>{"\u00A5", "\\"}, {"\u203E", "~"}}) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at)) {
      s.replace(at, from.size(), to);
    }
  }
  return s;
}

[[noreturn]] void fail(const char* what, const std::string& content) {
  std::fprintf(stderr, "barcode_fuzz: %s for content of %zu bytes\n", what, content.size());
  std::abort();
}

void fuzzQr(int levelBits, int charset, int size, const std::string& content) {
  static const StringEncoding encodings[] = {encoding::kISOLatin1, encoding::kUTF8,
                                             encoding::kShiftJIS, encoding::kEUCCN};
  auto hints = PGSBCEncodeHints::hints();
  hints->setEncoding(encodings[charset]);
  hints->setErrorCorrectionLevel(PGSBCErrorCorrectionLevel::forBits(levelBits));
  PGSBCQRCodeWriter writer;
  pf::ErrorPtr error;
  std::shared_ptr<PGSBCBitMatrix> matrix;
  try {
    matrix = writer.encode(content, kBarcodeFormatQRCode, size, size, hints, &error);
  } catch (const PGSBCException&) {
    if (!content.empty()) fail("QR writer raised for non-empty content", content);
    return;
  }
  if (!matrix) {
    if (!error) fail("QR writer failed without an error", content);
    return;
  }
  // The bytes the symbol must carry: the segment data in the character set
  // the encoder wrote it in.
  auto mode = PGSBCEncoder::chooseMode(content, encodings[charset]);
  std::optional<std::string> expected =
      mode == PGSBCMode::kanjiMode() ? convertFromUtf8(content, encoding::kShiftJIS)
      : mode == PGSBCMode::byteMode() ? convertFromUtf8(content, encodings[charset])
                                      : std::optional<std::string>(content);
  if (!expected) fail("QR symbol made from content the character set cannot hold", content);
  std::optional<std::string> read = zbarRead(*matrix, 3);
  if (!read) fail("zbar could not read the QR symbol", content);
  // zbar hands back the raw bytes, or, where the symbol names its character
  // set, the text turned back into UTF-8; Shift_JIS 0x5C and 0x7E it reads as
  // JIS X 0201 (yen sign, overline).
  bool same = *read == *expected || *read == content ||
              (charset == 2 && jisRoman(*read) == jisRoman(content));
  if (!same) fail("zbar read other bytes from the QR symbol", content);
}

void fuzzCode128(int size, const std::string& content) {
  PGSBCCode128Writer writer;
  std::shared_ptr<PGSBCBitMatrix> matrix;
  try {
    matrix = writer.encode(content, kBarcodeFormatCode128, size, 1 + size % 40, nullptr);
  } catch (const PGSBCException&) {
    return;  // empty, too long or a character outside the symbology: refused by contract
  }
  if (!matrix) fail("Code 128 writer returned nothing", content);
  for (char16_t c : pf::text::toUtf16(content)) {
    if (c > 126) return;  // function characters read back in zbar's own way
  }
  std::optional<std::string> read = zbarRead(*matrix, 3);
  if (!read) fail("zbar could not read the Code 128 symbol", content);
  if (*read != content) fail("zbar read another text from the Code 128 symbol", content);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const int control = data[0];
  const int requestedSize = data[1];
  std::string content(reinterpret_cast<const char*>(data + 2), size - 2);
  if (control & 0x10) {
    fuzzCode128(requestedSize, content);
  } else {
    fuzzQr(control & 0x03, (control >> 2) & 0x03, requestedSize, content);
  }
  return 0;
}

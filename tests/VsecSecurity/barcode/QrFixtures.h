// Contents that fill a QR version at a level exactly, for each kind of
// segment the encoder writes, and the encoder's steps for a given version and
// mask (so a symbol can be rebuilt with a mask chosen elsewhere).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "VsecSecurity/barcode/PGSBCBitArray.h"
#include "VsecSecurity/barcode/PGSBCByteMatrix.h"
#include "VsecSecurity/barcode/PGSBCErrorCorrectionLevel.h"
#include "VsecSecurity/barcode/PGSBCMode.h"
#include "VsecSecurity/barcode/PGSBCStringEncoding.h"

namespace vsec::testing {

enum class ContentKind { Numeric, Alphanumeric, Byte, Utf8WithEci, Kanji };

struct QrContent {
  ContentKind kind;
  std::string text;         // UTF-8
  StringEncoding encoding;  // for the encode hints
  std::string segmentBytes; // the segment's bytes (Shift_JIS for Kanji, UTF-8 for the ECI kind)
};

const char* kindName(ContentKind kind);
std::vector<ContentKind> allKinds();
std::vector<std::shared_ptr<const PGSBCErrorCorrectionLevel>> allLevels();

// The longest content of the kind that still fits `version` at `level`.
QrContent contentFilling(ContentKind kind, int version, const PGSBCErrorCorrectionLevel& level);

// The interleaved codewords of `content` at `version` and `level`, as the
// encoder writes them (mode as the encoder chooses it).
PGSBCBitArray finalBitsAt(const QrContent& content, int version,
                          const PGSBCErrorCorrectionLevel& level);

}  // namespace vsec::testing

// Reads a rendered bit matrix back with zbar: the matrix is drawn into an
// 8-bit grey image in memory (dark 0, light 255) with a light quiet zone
// around it, scaled by a whole factor, and scanned with zbar's image scanner.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "VsecSecurity/barcode/PGSBCBitMatrix.h"

namespace vsec::testing {

struct ZbarSymbol {
  std::string type;  // zbar's symbol name: "QR-Code", "CODE-128", ...
  std::string data;
};

// `quietZone` light modules (pixels of the matrix) on every side, then every
// pixel `scale` times. `binary` asks zbar for the raw bytes of a QR symbol.
std::vector<ZbarSymbol> zbarScan(const PGSBCBitMatrix& matrix, int quietZone, int scale,
                                 bool binary = false);

// The data of the one symbol found, none when zbar found none or several.
std::optional<std::string> zbarDecodeOne(const PGSBCBitMatrix& matrix, int quietZone, int scale,
                                         bool binary = false);

}  // namespace vsec::testing

// PGSBCWriter — what every barcode writer offers: a text in, a bit matrix of
// the requested size out. Bad arguments raise PGSBCException; an encoding that
// fails for its input gives null with the error in `error` (when given).
#pragma once

#include <memory>
#include <string>

#include "VsecSecurity/barcode/PGSBCBitMatrix.h"
#include "VsecSecurity/barcode/PGSBCEncodeHints.h"
#include "platform/foundation/Error.h"

namespace vsec {

// The barcode-format numbers the writers share.
inline constexpr int kBarcodeFormatCode128 = 4;
inline constexpr int kBarcodeFormatQRCode = 11;

class PGSBCWriter {
 public:
  virtual ~PGSBCWriter() = default;
  virtual std::shared_ptr<PGSBCBitMatrix> encode(const std::string& contents, int format, int width,
                                                 int height, pf::ErrorPtr* error) = 0;
  virtual std::shared_ptr<PGSBCBitMatrix> encode(const std::string& contents, int format, int width,
                                                 int height,
                                                 std::shared_ptr<const PGSBCEncodeHints> hints,
                                                 pf::ErrorPtr* error) = 0;
};

}  // namespace vsec

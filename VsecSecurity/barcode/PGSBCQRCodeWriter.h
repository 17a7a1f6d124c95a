// PGSBCQRCodeWriter — the QR member of the writer family: checks its
// arguments (raising PGSBCException), runs PGSBCEncoder and scales the module
// matrix into a bit matrix of the requested size, centred, with no quiet zone.
// Without hints the text is encoded as EUC-CN (GB 2312) at level L.
#pragma once

#include "VsecSecurity/barcode/PGSBCQRCode.h"
#include "VsecSecurity/barcode/PGSBCWriter.h"

namespace vsec {

class PGSBCQRCodeWriter : public PGSBCWriter {
 public:
  std::shared_ptr<PGSBCBitMatrix> encode(const std::string& contents, int format, int width,
                                         int height, pf::ErrorPtr* error) override;
  std::shared_ptr<PGSBCBitMatrix> encode(const std::string& contents, int format, int width,
                                         int height, std::shared_ptr<const PGSBCEncodeHints> hints,
                                         pf::ErrorPtr* error) override;
  // Null when the record has no matrix.
  std::shared_ptr<PGSBCBitMatrix> renderResult(const PGSBCQRCode& code, int width, int height) const;
};

}  // namespace vsec

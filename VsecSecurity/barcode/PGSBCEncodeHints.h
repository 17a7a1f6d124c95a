// PGSBCEncodeHints — optional settings of an encoding. Absent values mean the
// writer's defaults: encoding 0 is ISO 8859-1 for the QR encoder, no level is
// level L for the QR writer. The one-dimensional writers ignore the hints.
#pragma once

#include <memory>

#include "VsecSecurity/barcode/PGSBCDimensions.h"
#include "VsecSecurity/barcode/PGSBCErrorCorrectionLevel.h"
#include "VsecSecurity/barcode/PGSBCStringEncoding.h"

namespace vsec {

class PGSBCEncodeHints {
 public:
  static std::shared_ptr<PGSBCEncodeHints> hints() { return std::make_shared<PGSBCEncodeHints>(); }

  StringEncoding encoding() const { return encoding_; }
  void setEncoding(StringEncoding encoding) { encoding_ = encoding; }
  const std::shared_ptr<const PGSBCErrorCorrectionLevel>& errorCorrectionLevel() const {
    return errorCorrectionLevel_;
  }
  void setErrorCorrectionLevel(std::shared_ptr<const PGSBCErrorCorrectionLevel> level) {
    errorCorrectionLevel_ = std::move(level);
  }
  bool pdf417Compact() const { return pdf417Compact_; }
  void setPdf417Compact(bool v) { pdf417Compact_ = v; }
  int pdf417Compaction() const { return pdf417Compaction_; }
  void setPdf417Compaction(int v) { pdf417Compaction_ = v; }
  const std::shared_ptr<PGSBCDimensions>& pdf417Dimensions() const { return pdf417Dimensions_; }
  void setPdf417Dimensions(std::shared_ptr<PGSBCDimensions> d) { pdf417Dimensions_ = std::move(d); }

 private:
  StringEncoding encoding_ = 0;
  std::shared_ptr<const PGSBCErrorCorrectionLevel> errorCorrectionLevel_;
  bool pdf417Compact_ = false;
  int pdf417Compaction_ = 0;
  std::shared_ptr<PGSBCDimensions> pdf417Dimensions_;
};

}  // namespace vsec

// PGSBCDecodeHints — a decoder's hints: wanted formats and flags. Copying
// copies the lists and shares `other` and the point callback.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "VsecSecurity/barcode/PGSBCResultPoint.h"
#include "VsecSecurity/barcode/PGSBCStringEncoding.h"
#include "platform/foundation/Value.h"

namespace vsec {

// Told of every point a decoder finds.
class PGSBCResultPointCallback {
 public:
  virtual ~PGSBCResultPointCallback() = default;
  virtual void foundPossibleResultPoint(const PGSBCResultPoint& point) = 0;
};

class PGSBCDecodeHints {
 public:
  static std::shared_ptr<PGSBCDecodeHints> hints() { return std::make_shared<PGSBCDecodeHints>(); }

  bool assumeCode39CheckDigit = false;
  std::vector<int> allowedLengths;
  StringEncoding encoding = 0;
  std::shared_ptr<void> other;
  bool pureBarcode = false;
  std::shared_ptr<PGSBCResultPointCallback> resultPointCallback;
  bool tryHarder = false;

  const std::vector<int>& barcodeFormats() const { return barcodeFormats_; }
  // A format already present is appended again.
  void addPossibleFormat(int format) { barcodeFormats_.push_back(format); }
  bool containsFormat(int format) const {
    return std::find(barcodeFormats_.begin(), barcodeFormats_.end(), format) != barcodeFormats_.end();
  }
  int numberOfPossibleFormats() const { return static_cast<int>(barcodeFormats_.size()); }
  // Removes every entry equal to `format`.
  void removePossibleFormat(int format) {
    barcodeFormats_.erase(std::remove(barcodeFormats_.begin(), barcodeFormats_.end(), format),
                          barcodeFormats_.end());
  }
  std::shared_ptr<PGSBCDecodeHints> copy() const { return std::make_shared<PGSBCDecodeHints>(*this); }

 private:
  std::vector<int> barcodeFormats_;
};

}  // namespace vsec

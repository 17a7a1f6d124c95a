// PGSQRCodeViewManager — the QR and the bar code of the script path as
// images: a new code every second (none on the tick where the countdown
// wraps), reported as [{"QRImage", "QRNumber"}, {"BarImage", "BarNumber"}]
// (a dictionary stays empty when its image was not made). Images are made
// at 1000 x 1000 (QR) and 1000 x 333 (bar) by two sizing views made once.
//
// The script result never carries a digit code, so the digit bit is not
// asked for here: a result with the requested QR and bar texts is complete.
// A result lacking one of them is asked for again at once (the kit answers
// later, from the page).
//
// Main thread only; made with std::make_shared.
#pragma once

#include <memory>

#include "VsecSecurity/tsc/codes/VOVCodeViewManager.h"
#include "VsecSecurity/tsc/codes/VOVImageCodeView.h"

namespace vsec {

class PGSQRCodeViewManager : public VOVCodeViewManager {
 public:
  PGSQRCodeViewManager();

  // Keeps a copy of `codeSupport` (nil: an empty list), replaces the block,
  // starts the timer and shows `dynamicCodeInfo` for the list's bits (all
  // bits for nil).
  void startView(RefreshCodeBlock block, const pf::Value& dynamicCodeInfo, const pf::Value& codeSupport);

  void didTimerCycle() override;
  bool isNeedToRefreshByAlgorithm(const pf::Value& result, std::int64_t algorithmSupport) const override;
  void refreshCodeView(const pf::Value& result, std::function<void()> completion) override;

  // The sizing views, null until first used.
  const std::shared_ptr<VOVImageCodeView>& qrCodeImgView() const { return qrCodeImgView_; }
  const std::shared_ptr<VOVImageCodeView>& barCodeImgView() const { return barCodeImgView_; }

 protected:
  bool askAlgorithm(std::int64_t algorithmSupport, std::function<void(const pf::Value&)> done) override;
  void didReceiveAlgorithmResult(const pf::Value& result, std::int64_t algorithmSupport) override;

 private:
  std::shared_ptr<VOVImageCodeView> qrCodeImgView_;
  std::shared_ptr<VOVImageCodeView> barCodeImgView_;
};

}  // namespace vsec

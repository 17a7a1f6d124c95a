/*
 * Turns the QR and bar code texts of a script result into images. startView and the timer tick
 * lead into refreshView, while the overrides here judge whether a result is complete, ask the
 * script for a new one and build the images. A usable answer given to didReceiveAlgorithmResult
 * goes into refreshView again. The two views stay in place between refreshes and serve as image
 * makers.
 */
#include "VsecSecurity/tsc/codes/PGSQRCodeViewManager.h"

#include "VsecSecurity/tsc/codes/VsecCodeImage.h"
#include "VsecSecurity/tsc/codes/internal/CodeSources.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/SequenceChecker.h"

namespace vsec {
namespace {

using internal::kAlgorithmTypeBarCode;
using internal::kAlgorithmTypeQRCode;
using internal::kSupportBar;
using internal::kSupportQR;

std::shared_ptr<VOVImageCodeView> makeSizingView() {
  return pf::View::make<VOVImageCodeView>(pf::Rect(10, 0, 1000, 1000), nullptr, pf::Size(256, 384), true, true);
}

// A result that isn't a dictionary, or a value that isn't a string, gives an empty text, which
// refreshCodeView takes as no code.
std::string resultTextOf(const pf::Value& result, const char* key) {
  if (!result.isDictionary()) return std::string();
  const pf::Value v = result.get(key);
  return v.isString() ? v.string() : std::string();
}

}  // namespace

PGSQRCodeViewManager::PGSQRCodeViewManager() { dynamicArray_ = pf::Value::array(); }

void PGSQRCodeViewManager::startView(RefreshCodeBlock block, const pf::Value& dynamicCodeInfo,
                                     const pf::Value& codeSupport) {
  PF_DCHECK_ON_MAIN_THREAD();
  dynamicArray_ = codeSupport.isArray() ? codeSupport.copy() : pf::Value::array();
  refreshCodeBlock_ = std::move(block);
  startTimer();
  refreshView(dynamicCodeInfo, internal::codeSupportBits(codeSupport));
}

void PGSQRCodeViewManager::didTimerCycle() {
  // A count of 3 becomes 2 and refreshes; at 1 the tick calls resetCounter instead.
  if (timeCount_ != 1) {
    --timeCount_;
    refreshView(pf::Value(), kSupportQR | kSupportBar);
  } else {
    resetCounter();
  }
}

// Looks at keys, not texts: with both bits set, a result holding just the bar key still needs a
// refresh.
bool PGSQRCodeViewManager::isNeedToRefreshByAlgorithm(const pf::Value& result, std::int64_t algorithmSupport) const {
  if (result.isNil()) return true;
  const bool isDictionary = result.isDictionary();
  if ((algorithmSupport & kSupportBar) && !(isDictionary && result.has(kAlgorithmTypeBarCode))) return true;
  if ((algorithmSupport & kSupportQR) && !(isDictionary && result.has(kAlgorithmTypeQRCode))) return true;
  return false;
}

void PGSQRCodeViewManager::refreshCodeView(const pf::Value& result, std::function<void()> completion) {
  const std::string qrText = resultTextOf(result, kAlgorithmTypeQRCode);
  const std::string barText = resultTextOf(result, kAlgorithmTypeBarCode);
  pf::Value qr = pf::Value::dictionary();
  pf::Value bar = pf::Value::dictionary();
  if (!qrText.empty()) {
    if (!qrCodeImgView_) qrCodeImgView_ = makeSizingView();
    if (pf::ImagePtr image = qrCodeImgView_->qrCodeImage(qrText)) {
      qr.set("QRImage", VsecCodeImage::wrap(image));
      qr.set("QRNumber", qrText);
    }
  }
  if (!barText.empty()) {
    if (!barCodeImgView_) barCodeImgView_ = makeSizingView();
    if (pf::ImagePtr image = barCodeImgView_->barCodeImage(barText)) {
      bar.set("BarImage", VsecCodeImage::wrap(image));
      bar.set("BarNumber", barText);
    }
  }
  // QR stays at index 0 and bar at index 1, even when a dictionary is empty.
  codeArray_ = pf::Value::array({qr, bar});
  // Queued rather than called, so it runs after this method has returned, with codeArray_ already
  // set.
  if (completion) pf::dispatch::async(pf::dispatch::mainQueue(), std::move(completion));
}

bool PGSQRCodeViewManager::askAlgorithm(std::int64_t algorithmSupport, std::function<void(const pf::Value&)> done) {
  return internal::CodeSources::current().generateScript(
      internal::makeCodeRequest(userTokenType_, algorithmSupport), std::move(done));
}

void PGSQRCodeViewManager::didReceiveAlgorithmResult(const pf::Value& result, std::int64_t algorithmSupport) {
  // An empty answer ends here and starts no further refresh.
  if (result.isDictionary() && result.size() > 0) refreshView(result, algorithmSupport);
}

}  // namespace vsec

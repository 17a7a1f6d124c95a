/*
 * Runs the countdown and the refresh path that derived code views build on. Ticks go to
 * didTimerCycle; refreshView either shows a complete result or calls askAlgorithm, whose answer
 * comes back through didReceiveAlgorithmResult. Showing a result stores it, has refreshCodeView
 * rebuild codeArray_, and reports that array to the caller's block from the completion. The timer,
 * the answers and the completions hold the manager weakly, so one that comes after its end does
 * nothing.
 */
#include "VsecSecurity/tsc/codes/VOVCodeViewManager.h"

#include "VsecSecurity/net/PGSSDCLocalization.h"
#include "VsecSecurity/tsc/codes/PGSSDCUserTokenKit.h"
#include "VsecSecurity/tsc/codes/VsecTokenGenUtil.h"
#include "VsecSecurity/tsc/codes/internal/CodeSources.h"
#include "VsecSecurity/tsc/time/VsecNetworkTimeKit.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/SequenceChecker.h"
#include "platform/uikit/AlertView.h"

namespace vsec {

VOVCodeViewManager::~VOVCodeViewManager() {
  if (bgTimer_) bgTimer_->invalidate();
}

void VOVCodeViewManager::startTimer() {
  PF_DCHECK_ON_MAIN_THREAD();
  // startView and requestNetworkTime both call this on a timer that may be running; leaving before
  // resetCounter keeps the current countdown from jumping back.
  if (bgTimer_) return;
  resetCounter();
  std::weak_ptr<VOVCodeViewManager> weak = weak_from_this();
  bgTimer_ = pf::RunLoop::current().addTimer(
      1.0, true,
      [weak](pf::RunLoop::Timer&) {
        if (auto self = weak.lock()) self->didTimerCycle();
      },
      pf::RunLoop::kCommonModes);
}

void VOVCodeViewManager::stopTimer() {
  PF_DCHECK_ON_MAIN_THREAD();
  if (bgTimer_) bgTimer_->invalidate();
  // The null pointer is what startTimer and isTimerRunning test; an invalidated timer left here
  // would block every later start.
  bgTimer_ = nullptr;
}

void VOVCodeViewManager::resetCounter() {
  PF_DCHECK_ON_MAIN_THREAD();
  // A period that is not positive would never come back to 1 (no new code
  // ever): it counts as the default.
  timeCount_ = refreshTime_ > 0 ? refreshTime_ : kDefaultRefreshTime;
}

void VOVCodeViewManager::refreshView(const pf::Value& result, std::int64_t algorithmSupport) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (isNeedToRefreshByAlgorithm(result, algorithmSupport)) {
    std::weak_ptr<VOVCodeViewManager> weak = weak_from_this();
    askAlgorithm(algorithmSupport, [weak, algorithmSupport](const pf::Value& answer) {
      if (auto self = weak.lock()) self->didReceiveAlgorithmResult(answer, algorithmSupport);
    });
    return;
  }
  // Reached when the derived class calls the result complete; a nil result still has nothing to
  // show.
  if (!result.isNil()) showResult(result);
}

void VOVCodeViewManager::showResult(const pf::Value& result) {
  curCodeInfo_ = result;
  refreshCodeView(result, reportCompletion());
}

std::function<void()> VOVCodeViewManager::reportCompletion() {
  std::weak_ptr<VOVCodeViewManager> weak = weak_from_this();
  return [weak] {
    // codeArray_ is read when the completion runs, not when it is made: showResult creates the
    // completion before refreshCodeView rebuilds the array, so a copy taken earlier would report
    // the old one.
    if (auto self = weak.lock()) self->report(self->codeArray_);
  };
}

void VOVCodeViewManager::report(const pf::Value& array) {
  if (refreshCodeBlock_) refreshCodeBlock_(nullptr, array);
}

void VOVCodeViewManager::requestNetworkTime() {
  PF_DCHECK_ON_MAIN_THREAD();
  auto kit = VsecNetworkTimeKit::sharedInstance();
  kit->setTimeSynchronizeHost(internal::CodeSources::current().tscContext().get("SGDTSCContextTimeSynchronizeHost"));
  // A mode 0 synchronisation already under way is left to finish; this call then registers no
  // callback of its own.
  if (kit->isLoading() && kit->mode() == 0) return;
  std::weak_ptr<VOVCodeViewManager> weak = weak_from_this();
  kit->start(0, [weak](bool success) {
    auto self = weak.lock();
    if (!self) return;
    // Runs on success and failure alike, so a failed synchronisation still leaves a countdown
    // running and a request for codes made.
    self->startTimer();
    self->refreshView(pf::Value(), internal::codeSupportBits(self->dynamicArray_));
    if (success) {
      self->didSyncTimeSuccess();
    } else {
      self->didSyncTimeFailed();
    }
  });
}

void VOVCodeViewManager::didSyncTimeSuccess() {
  PF_DCHECK_ON_MAIN_THREAD();
  VsecNetworkTimeKit::sharedInstance()->stop();
}

void VOVCodeViewManager::didSyncTimeFailed() {
  PF_DCHECK_ON_MAIN_THREAD();
  // Queued so that the alert comes up after the kit has been stopped and its callback has
  // returned. The task captures nothing and does not depend on the manager still existing.
  pf::dispatch::async(pf::dispatch::mainQueue(), [] {
    pf::AlertView::make("", PGSSDCLocalization::localizationString("timeSynthesize_Failed"), nullptr,
                        PGSSDCLocalization::localizationString("confirm"))
        ->show();
  });
  VsecNetworkTimeKit::sharedInstance()->stop();
}

namespace internal {

// The kit call of a view: the current time, device id, partner code and the
// token of the view's business type.
CodeRequest makeCodeRequest(const std::optional<std::string>& userTokenType, std::int64_t algorithmSupport) {
  CodeSources& sources = CodeSources::current();
  CodeRequest request;
  request.time = VsecTokenGenUtil::getCurrTimeStr();
  request.deviceId = sources.deviceId();
  request.partnerCode = contextText(sources.securityContext(), "VSECSecurityContextPartnerCodeKey");
  // Without a type there is no token to look up: userToken keeps its default and codeType stays
  // empty.
  if (userTokenType) request.userToken = PGSSDCUserTokenKit::sharedInstance()->userTokenByType(*userTokenType);
  request.codeType = userTokenType;
  request.algorithmSupport = algorithmSupport;
  return request;
}

}  // namespace internal
}  // namespace vsec

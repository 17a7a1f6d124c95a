// VOVDigitCodeViewManager — the six-digit code with its countdown. With a
// period R it reports, once a second: {timeCount R, number}, then {R-1},
// ..., {1}, then {R, next number}, and so on (a period of 0 means 30).
//
// A kit answer without a digit code (no user token yet) is reported with
// the count alone, and the view asks again at the next tick instead of
// asking at once, so a missing token costs one call a second, not a loop.
//
// Main thread only; made with std::make_shared.
#pragma once

#include "VsecSecurity/tsc/codes/VOVCodeViewManager.h"

namespace vsec {

class VOVDigitCodeViewManager : public VOVCodeViewManager {
 public:
  VOVDigitCodeViewManager();

  // Replaces the block, starts the timer (a running countdown goes on) and
  // shows `dynamicCodeInfo` (or asks for a code when it lacks one).
  void startView(RefreshCodeBlock block, const pf::Value& dynamicCodeInfo);
  void setRefreshTime(std::int64_t seconds) { refreshTime_ = seconds; }

  void didTimerCycle() override;
  // YES for no result, or when the digit bit asks for a code it lacks.
  bool isNeedToRefreshByAlgorithm(const pf::Value& result, std::int64_t algorithmSupport) const override;
  // [{"timeCount": count, "number": the result's code (when it has one)}].
  void refreshCodeView(const pf::Value& result, std::function<void()> completion) override;

  // A code is to be asked for at the next tick.
  bool isRetryPending() const { return retryAtNextTick_; }

 protected:
  bool askAlgorithm(std::int64_t algorithmSupport, std::function<void(const pf::Value&)> done) override;
  void didReceiveAlgorithmResult(const pf::Value& result, std::int64_t algorithmSupport) override;

 private:
  bool retryAtNextTick_ = false;
};

}  // namespace vsec

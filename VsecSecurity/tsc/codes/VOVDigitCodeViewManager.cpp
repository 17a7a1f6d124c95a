/*
 * Supplies the digit code for the shared countdown manager. startView shows the code it is given
 * or asks for one, the ticks in between rebuild the entry with a lower count, and the tick that
 * finds the count at 1 asks again. An answer lacking the code sets retryAtNextTick_, which the
 * next tick obeys whatever the count.
 */
#include "VsecSecurity/tsc/codes/VOVDigitCodeViewManager.h"

#include "VsecSecurity/tsc/codes/internal/CodeSources.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/SequenceChecker.h"

namespace vsec {

using internal::kAlgorithmTypeDigitCode;
using internal::kSupportDigit;

VOVDigitCodeViewManager::VOVDigitCodeViewManager() { dynamicArray_ = pf::Value::array({2}); }

void VOVDigitCodeViewManager::startView(RefreshCodeBlock block, const pf::Value& dynamicCodeInfo) {
  PF_DCHECK_ON_MAIN_THREAD();
  dynamicArray_ = pf::Value::array({2});
  refreshCodeBlock_ = std::move(block);
  startTimer();
  refreshView(dynamicCodeInfo, kSupportDigit);
}

void VOVDigitCodeViewManager::didTimerCycle() {
  // With a period of 3 the count goes 3, 2, 1; the tick that finds 1 resets it to 3 and asks, so 0
  // is never reported.
  if (retryAtNextTick_ || timeCount_ == 1) {
    retryAtNextTick_ = false;
    resetCounter();
    refreshView(pf::Value(), kSupportDigit);
    return;
  }
  --timeCount_;
  refreshCodeView(pf::Value(), reportCompletion());
}

bool VOVDigitCodeViewManager::isNeedToRefreshByAlgorithm(const pf::Value& result, std::int64_t algorithmSupport) const {
  if (result.isNil()) return true;
  return (algorithmSupport & kSupportDigit) != 0 &&
         !(result.isDictionary() && result.has(kAlgorithmTypeDigitCode));
}

void VOVDigitCodeViewManager::refreshCodeView(const pf::Value& result, std::function<void()> completion) {
  pf::Value entry = pf::Value::dictionary({{"timeCount", timeCount_}});
  const pf::Value number = result.isDictionary() ? result.get(kAlgorithmTypeDigitCode) : pf::Value();
  // Plain ticks pass a nil result, so their entry carries the count alone and the receiver has to
  // keep the number it got earlier.
  if (!number.isNilOrNull()) entry.set("number", number);
  codeArray_ = pf::Value::array({entry});
  if (completion) pf::dispatch::async(pf::dispatch::mainQueue(), std::move(completion));
}

bool VOVDigitCodeViewManager::askAlgorithm(std::int64_t algorithmSupport, std::function<void(const pf::Value&)> done) {
  return internal::CodeSources::current().generateDigit(internal::makeCodeRequest(userTokenType_, algorithmSupport),
                                                        std::move(done));
}

void VOVDigitCodeViewManager::didReceiveAlgorithmResult(const pf::Value& result, std::int64_t algorithmSupport) {
  if (isNeedToRefreshByAlgorithm(result, algorithmSupport)) {
    // The kit answers before its call returns: asking again here would loop
    // for as long as the token is missing. Report the count and ask at the
    // next tick.
    retryAtNextTick_ = true;
    // Goes straight to showResult, since refreshView would find the answer incomplete and ask
    // again.
    showResult(result.isNil() ? pf::Value::dictionary() : result);
    return;
  }
  // The answer is complete here, so refreshView takes its showing branch and makes no second
  // request.
  refreshView(result, algorithmSupport);
}

}  // namespace vsec

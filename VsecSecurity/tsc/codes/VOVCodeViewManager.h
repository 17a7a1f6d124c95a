// VOVCodeViewManager — what the two code views share: the one-second
// countdown on the main run loop (common modes), the refresh that shows a
// complete algorithm result or asks the algorithm kit for a new one, the
// report of the code array to the caller's block (on the main queue), and a
// time re-synchronisation of the view's own.
//
// The kit is asked with the network-corrected time, the device id, the
// partner code and the user token of userTokenType (also the code type).
// While the kit is not ready it answers nothing and the view keeps its last
// code; the countdown goes on.
//
// Managers are made with std::make_shared; the timer and the kit's answers
// reach them weakly. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Value.h"

namespace vsec {

class VOVCodeViewManager : public std::enable_shared_from_this<VOVCodeViewManager> {
 public:
  // (error, code array); the error is always null.
  using RefreshCodeBlock = std::function<void(const pf::ErrorPtr&, const pf::Value&)>;

  static constexpr std::int64_t kDefaultRefreshTime = 30;

  virtual ~VOVCodeViewManager();
  VOVCodeViewManager(const VOVCodeViewManager&) = delete;
  VOVCodeViewManager& operator=(const VOVCodeViewManager&) = delete;

  // Starts the 1 s timer with a fresh countdown; nothing when it runs.
  void startTimer();
  // Stops it; the count keeps its value.
  void stopTimer();
  // The count back to refreshTime (30 when that is not positive).
  void resetCounter();
  virtual void didTimerCycle() = 0;
  // Shows `result` when it is complete for `algorithmSupport`, else asks the
  // kit (nil result: always asks).
  void refreshView(const pf::Value& result, std::int64_t algorithmSupport);
  virtual bool isNeedToRefreshByAlgorithm(const pf::Value& result, std::int64_t algorithmSupport) const = 0;
  // Rebuilds codeArray from `result` (or none) and calls `completion` on the
  // main queue.
  virtual void refreshCodeView(const pf::Value& result, std::function<void()> completion) = 0;

  // Re-synchronises the network time with the transaction-code context's
  // servers; then restarts the timer and asks for new codes. A failure
  // shows the "时间同步失败" alert.
  void requestNetworkTime();
  void didSyncTimeSuccess();
  void didSyncTimeFailed();

  const pf::Value& dynamicArray() const { return dynamicArray_; }
  const RefreshCodeBlock& refreshCodeBlock() const { return refreshCodeBlock_; }
  const std::optional<std::string>& userTokenType() const { return userTokenType_; }
  void setUserTokenType(std::optional<std::string> type) { userTokenType_ = std::move(type); }
  std::int64_t refreshTime() const { return refreshTime_; }
  bool isTimerRunning() const { return bgTimer_ != nullptr; }
  std::int64_t timeCount() const { return timeCount_; }
  const pf::Value& curCodeInfo() const { return curCodeInfo_; }
  const pf::Value& codeArray() const { return codeArray_; }

 protected:
  VOVCodeViewManager() = default;
  // The kit's generate call of this view.
  virtual bool askAlgorithm(std::int64_t algorithmSupport, std::function<void(const pf::Value&)> done) = 0;
  // What the view does with the kit's answer.
  virtual void didReceiveAlgorithmResult(const pf::Value& result, std::int64_t algorithmSupport) = 0;
  // Shows `result`: stores it and reports the rebuilt array.
  void showResult(const pf::Value& result);
  // A completion for refreshCodeView that reports codeArray.
  std::function<void()> reportCompletion();
  // Calls refreshCodeBlock with `array` (when set).
  void report(const pf::Value& array);

  pf::Value dynamicArray_;
  RefreshCodeBlock refreshCodeBlock_;
  std::optional<std::string> userTokenType_;
  std::int64_t refreshTime_ = 0;
  std::shared_ptr<pf::RunLoop::Timer> bgTimer_;
  std::int64_t timeCount_ = 0;
  pf::Value curCodeInfo_;
  pf::Value codeArray_;
};

}  // namespace vsec

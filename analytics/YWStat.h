// YWStat — the one entry point of the analytics SDK. Its static members
// start the SDK, report page views, custom events, errors and account data,
// and control sessions; the shared instance (made once per runtime by the
// first getInstance, which runs init) owns nothing but the two page names
// and watches the application's lifecycle: leaving the foreground closes the
// open page view and ages the session, coming back begins them again, and
// termination closes the store.
//
// Every operation runs on the caller's thread; the lifecycle observers run
// on the thread that posts the notification (the main thread). Each event
// then goes to the report step (YWStatReport.h), which decides it on the
// task queue "DizizidAnalysis". Events made before the shared instance
// exists wait in the pre-start list (at most 128) and go out, in order,
// ahead of the first event submitted after it.
//
// Every full form of a reporting operation tests, in this order, the enable
// switch of YWStatHelper (off until init, and after online configuration
// has killed the SDK), statEnable of the settings, its arguments; each short
// form calls its full form with app key nil and real time off. The direct
// page-view operations test only statEnable.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "analytics/YWStatEvents.h"
#include "analytics/YWStatTypes.h"
#include "analytics/internal/AtomicText.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/Value.h"

namespace analytics {

class YWStatRuntime;

class YWStat : public std::enable_shared_from_this<YWStat> {
 public:
  // The SDK's own version, which startWithAppkey's gate compares against.
  static constexpr const char* kVersion = "1.4.1";

  // The current runtime's shared instance, made (and its init run) on the
  // first call, under the runtime's creation lock.
  static std::shared_ptr<YWStat> getInstance();

  // Start-up: with statEnable on and a non-empty key, appends the key to the
  // settings' appkey ("k", then "k|k2", ...), makes the shared instance and
  // checks the session with the idle test.
  static void startWithAppkey(const Text& appkey);
  // The version gate: a required version above kVersion (numeric, part by
  // part; nil passes) turns statEnable off and answers false; otherwise
  // starts with the key and answers true.
  static bool startWithAppkey(const Text& appkey, const Text& checkedSdkVersion);
  // With statEnable on and the SDK started, asks the store to send `count`
  // stored events (-1: all).
  static void commitCachedStats(int count);
  // The stored analytics user id ("" when none).
  static std::string getYWStatUDID();

  // Sessions. startNewSession checks the session with the idle test (a new
  // one begins only by the session rules); stopSession makes the next such
  // check begin one.
  static void startNewSession();
  static void startNewSession(bool isRealTime);
  static void stopSession();

  // One-shot reports.
  static void trackCustomEvent(const Text& eventId, const pf::Value& args);
  static void trackCustomEvent(const Text& eventId, const pf::Value& args, const Text& appkey,
                               bool isRealTime);
  static void trackCustomKeyValueEvent(const Text& eventId, const pf::Value& props);
  static void trackCustomKeyValueEvent(const Text& eventId, const pf::Value& props,
                                       const Text& appkey, bool isRealTime);
  static void trackError(const Text& error);
  static void trackError(const Text& error, const Text& appkey, bool isRealTime);
  // Null: no exception.
  static void trackException(const pf::ExceptionRecord* exception);
  static void trackException(const pf::ExceptionRecord* exception, const Text& appkey,
                             bool isRealTime);
  static void reportAppMonitorStat(std::shared_ptr<YWStatAppMonitorStat> stat);
  static void reportAppMonitorStat(std::shared_ptr<YWStatAppMonitorStat> stat, const Text& appkey,
                                   bool isRealTime);
  static void trackGameUser(const Text& uid, const Text& world, const Text& level);
  static void trackGameUser(const Text& uid, const Text& world, const Text& level,
                            const Text& appkey, bool isRealTime);
  static void reportIM(const Text& im);
  static void reportIM(const Text& im, const Text& appkey, bool isRealTime);
  // The type is kept as a signed 8-bit value (300 becomes 44).
  static void reportAccount(const Text& account, std::uint32_t type, const Text& ext);
  static void reportAccount(const Text& account, std::uint32_t type, const Text& ext,
                            const Text& appkey, bool isRealTime);

  // Timed page views: Begin records the time, End reports the view with its
  // duration (at least 1 s) and the page reported before it as referrer.
  // The non-direct forms also set and clear the current page.
  static void trackPageViewBegin(const Text& page);
  static void trackPageViewBegin(const Text& page, const Text& appkey);
  static void trackPageViewEnd(const Text& page);
  static void trackPageViewEnd(const Text& page, const Text& appkey, bool isRealTime);
  static void trackDirectPageViewBegin(const Text& page, const Text& appkey);
  static void trackDirectPageViewEnd(const Text& page, const Text& appkey, bool isRealTime);
  // Timed custom events, keyed by the event id and the arguments' (or the
  // properties') texts.
  static void trackCustomEventBegin(const Text& eventId, const pf::Value& args);
  static void trackCustomEventBegin(const Text& eventId, const pf::Value& args, const Text& appkey);
  static void trackCustomEventEnd(const Text& eventId, const pf::Value& args);
  static void trackCustomEventEnd(const Text& eventId, const pf::Value& args, const Text& appkey,
                                  bool isRealTime);
  static void trackCustomKeyValueEventBegin(const Text& eventId, const pf::Value& props);
  static void trackCustomKeyValueEventBegin(const Text& eventId, const pf::Value& props,
                                            const Text& appkey);
  static void trackCustomKeyValueEventEnd(const Text& eventId, const pf::Value& props);
  static void trackCustomKeyValueEventEnd(const Text& eventId, const pf::Value& props,
                                          const Text& appkey, bool isRealTime);

  YWStat(const YWStat&) = delete;
  YWStat& operator=(const YWStat&) = delete;

  // A copy is the instance itself.
  std::shared_ptr<YWStat> copy() { return shared_from_this(); }
  const pf::dispatch::QueuePtr& getTaskQueue() const { return taskQueue_; }
  // The page opened through trackPageViewBegin (nil when none).
  Text YWStatCurrentPage() const { return currentPage_.load(); }
  void setYWStatCurrentPage(const Text& page) { currentPage_.store(page); }
  // The last page whose view was reported.
  Text lastPage() const { return lastPage_.load(); }
  void setLastPage(const Text& page) { lastPage_.store(page); }

  // The lifecycle observers.
  void onWillApplicationResignActive();
  void onWillApplicationEnterBackground();
  void onDidApplicationBecomeActive();
  void onWillApplicationEnterForeground();
  void onWillApplicationWillTerminate();

 private:
  friend class YWStatRuntime;
  friend std::shared_ptr<YWStat> YWStatGetInstance(YWStatRuntime& runtime);
  explicit YWStat(YWStatRuntime& runtime);
  void init();

  YWStatRuntime& runtime_;
  pf::dispatch::QueuePtr taskQueue_;
  internal::AtomicText currentPage_;
  internal::AtomicText lastPage_;
};

// The runtime's shared instance, made on first use.
std::shared_ptr<YWStat> YWStatGetInstance(YWStatRuntime& runtime);

}  // namespace analytics

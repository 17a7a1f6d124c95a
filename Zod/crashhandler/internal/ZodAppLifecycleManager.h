// ZodAppLifecycleManager — turns the application's lifecycle into launch
// records: a cold start when the reporter is installed, a hot start when the
// application comes back after at least 30 s away (while the strategy in
// force allows launch records), and an upload of the stored launch records at
// install and at a return to the foreground at least 6 hours after the last
// successful upload (ZodSummaryInfoHandler).
//
// The two times survive the process in the user defaults, as milliseconds
// since 1970 under kLaunchTimeKey and kActiveTimeKey. Every time is taken
// from pf::Clock.
//
// One instance per process (sharedManager). start and the event handlers run
// on the main thread (the reporter's lifecycle notification is posted there);
// the upload's completion moves the launch time from the request's thread,
// so the times are atomics.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/foundation/Value.h"

namespace zod {

class ZodSummaryInfo;

class ZodAppLifecycleManager {
 public:
  static constexpr const char* kLaunchTimeKey = "com.dizizid.ruzar.launchtime.key";
  static constexpr const char* kActiveTimeKey = "com.dizizid.ruzar.activetime.key";
  // Away at least this long: a hot start is recorded.
  static constexpr std::int64_t kHotStartGapMs = 30000;
  // At least this long since the last successful upload: upload again.
  static constexpr std::int64_t kReportIntervalMs = 21600000;

  static ZodAppLifecycleManager& sharedManager();
  ZodAppLifecycleManager(const ZodAppLifecycleManager&) = delete;
  ZodAppLifecycleManager& operator=(const ZodAppLifecycleManager&) = delete;

  // The first call observes the lifecycle, drops the stored launch records
  // after an application version change, records and uploads the cold
  // start; later calls do nothing.
  void start();
  bool started() const { return started_.load(); }

  // The reporter's lifecycle notification: dispatches on ZodInfo's last event.
  void receivedEventNotification();

  // Now, in milliseconds since 1970.
  static std::int64_t currentTimeInterval();
  // A launch record of the current start; null for a hot start while the
  // strategy in force (or its absence) disallows launch records.
  std::shared_ptr<ZodSummaryInfo> createSummaryInfo() const;
  void recordEvent();
  void reportEvents();
  void reportColdStart();
  void hotStart();
  void willEnterForegroundHandler();
  void didEnterBackgroundHandler();
  void didFinishLaunchingHandler() {}
  void didBecomeActiveHandler();

  // The fields fall back to the user defaults while they are 0; a non-zero
  // value set is saved there.
  std::int64_t launchTimestamp();
  void setLaunchTimestamp(std::int64_t ms);
  std::int64_t activeTimestamp();
  void setActiveTimestamp(std::int64_t ms);
  bool isColdStart() const { return coldStart_.load(); }
  void setColdStart(bool cold) { coldStart_.store(cold); }

  static pf::Value objFromUserDefault(const std::string& key);
  static void saveToUserDefaultWithObj(const pf::Value& obj, const std::string& key);

 private:
  ZodAppLifecycleManager() = default;

 public:
  ~ZodAppLifecycleManager();

 private:
  std::int64_t storedTime(std::atomic<std::int64_t>& field, const char* key);
  void storeTime(std::atomic<std::int64_t>& field, const char* key, std::int64_t ms);

  std::atomic<std::int64_t> launchTimestamp_{0};
  std::atomic<std::int64_t> activeTimestamp_{0};
  std::atomic<bool> coldStart_{true};
  std::atomic<bool> started_{false};
};

}  // namespace zod

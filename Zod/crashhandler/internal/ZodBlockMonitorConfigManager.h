// ZodBlockMonitorConfigManager — the stall monitor's configuration: the
// server strategy's switches and limits (value-map keys "B1" … "B10"), the
// stall timeout the monitor judges by, and the day's stall-upload counters
// that decide the byte allowance of the next stall upload.
//
// The counters belong to one GMT day; they live in memory once loaded and are
// written (a copy, atomically, in the background) to the daily file
// Documents/.vidize/.blocktodayconfig.plist after every counted upload.
//
// One instance per process (sharedManager). Any thread: strategies arrive on
// reply threads, uploads are counted on request threads and the allowance is
// read on the upload's thread, so every field sits behind the manager's lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Zod/upload/ZodUploadContext.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/Value.h"

namespace zod {

class ZodBlockMonitorConfigManager {
 public:
  // Key of the day the counters belong to, in the daily file.
  static constexpr const char* kTodayConfigDayKey = "block_today_config";
  // Counter keys: uploads and kilobytes today on a mobile network, on WiFi.
  static constexpr const char* kMobileCountKey = "B7";
  static constexpr const char* kMobileTrafficKey = "B8";
  static constexpr const char* kWiFiCountKey = "B9";
  static constexpr const char* kWiFiTrafficKey = "B10";
  // Network types of a finished upload.
  static constexpr std::int64_t kNetworkWiFi = 0;
  static constexpr std::int64_t kNetworkMobile = 1;
  // The application's timeout counts from this many milliseconds on, and is
  // capped at the second.
  static constexpr double kMinUserTimeoutMs = 500.0;
  static constexpr double kMaxUserTimeoutMs = 15000.0;

  static ZodBlockMonitorConfigManager& sharedManager();

  // A manager of its own (tests); the process uses sharedManager().
  ZodBlockMonitorConfigManager() = default;
  ZodBlockMonitorConfigManager(const ZodBlockMonitorConfigManager&) = delete;
  ZodBlockMonitorConfigManager& operator=(const ZodBlockMonitorConfigManager&) = delete;

  // Applies the strategy keys of `valueMap` (a dictionary of texts; absent
  // keys keep their fields), then loadTodayConfig. With `effectiveImmediately`
  // it logs and queues on the main queue the start (monitorEnable) or stop of
  // the stall monitor and of the installed upload. A nil or non-dictionary
  // value does nothing.
  void updateStrategy(const pf::Value& valueMap, bool effectiveImmediately) PF_EXCLUDES(mutex_);

  bool isMonitorEnable() const PF_EXCLUDES(mutex_);
  bool isReporterEnable() const PF_EXCLUDES(mutex_);
  std::uint64_t blockTimeout() const PF_EXCLUDES(mutex_);
  std::uint64_t blockCpuRatio() const PF_EXCLUDES(mutex_);
  std::uint64_t reportCountLimitFor2G() const PF_EXCLUDES(mutex_);
  std::uint64_t reportTrafficLimitFor2G() const PF_EXCLUDES(mutex_);
  std::uint64_t reportCountLimitFor3G() const PF_EXCLUDES(mutex_);
  std::uint64_t reportTrafficLimitFor3G() const PF_EXCLUDES(mutex_);
  std::uint64_t reportCountLimitForWiFi() const PF_EXCLUDES(mutex_);
  std::uint64_t reportTrafficLimitForWiFi() const PF_EXCLUDES(mutex_);

  // The stall timeout in microseconds: the application's timeout when it is
  // at least 500 ms (capped at 15000 ms), else the strategy's blockTimeout.
  double runloopTimeout() const PF_EXCLUDES(mutex_);
  double userRunloopTimeout() const PF_EXCLUDES(mutex_);
  void setUserRunloopTimeout(double milliseconds) PF_EXCLUDES(mutex_);

  // The byte allowance of the next stall upload on the current network
  // (ZodInfo); 0 means no upload: no network, no strategy limits, or the
  // day's count and traffic of this network used up.
  std::uint64_t isLimitToReport() PF_EXCLUDES(mutex_);
  // The same for a given reachability state (0 none, 1 WiFi, 2 mobile).
  std::uint64_t limitToReportOn(std::uint64_t reachabilityState) PF_EXCLUDES(mutex_);

  // A counter of the day as an integer; 0 when the counters are not loaded,
  // the key is empty or absent.
  std::int64_t configValueForKey(const std::string& key) const PF_EXCLUDES(mutex_);
  // Counts one finished upload of `bytes` over `networkType` (0 WiFi, 1
  // mobile) and writes the counters file in the background. Nothing for
  // fewer than 1 byte or a negative type. Loads the counters first when they
  // are not loaded yet.
  void updateTodayConfig(std::int64_t bytes, std::int64_t networkType) PF_EXCLUDES(mutex_);
  // Loads the counters once per manager: the daily file's, cleared when they
  // belong to another GMT day; a fresh day when the file cannot be read.
  // Does not write the file.
  void loadTodayConfig() PF_EXCLUDES(mutex_);
  // A copy of the counters (nil before they are loaded).
  pf::Value todayConfig() const PF_EXCLUDES(mutex_);

  // "{%d, %d, {%lu, %lu}, {[%lu, %lu], [%lu, %lu], [%lu, %lu]}}": the two
  // switches, timeout and CPU ratio, the count and traffic limits of 2G, 3G
  // and WiFi.
  std::string description() const PF_EXCLUDES(mutex_);

  // The day key of `secondsSince1970`: the whole seconds since 1970 of 00:00
  // GMT of that date, through the medium date style in GMT ("0" when the
  // formatted date does not parse back).
  static std::string dayKeyFor(double secondsSince1970);

  // Test hooks: a non-zero type replaces the network type of counted uploads
  // by type - 1; a dictionary is kept and read by nothing.
  void testNetworkType(std::uint64_t type) PF_EXCLUDES(mutex_);
  void testConfig(const pf::Value& config) PF_EXCLUDES(mutex_);
  std::uint64_t testNetworkTypeValue() const PF_EXCLUDES(mutex_);
  // Waits up to `timeoutSeconds` of real time for counter files being written.
  bool waitForPendingWrites(double timeoutSeconds);

  // The stall upload the monitor switches and asks (null: none): the
  // runtime's ZodBlockReportPort, which the stall upload's manager installs
  // when it is made.
  static void setBlockReportPort(std::shared_ptr<ZodBlockReportPort> port);
  static std::shared_ptr<ZodBlockReportPort> blockReportPort();

 private:
  void loadTodayConfigLocked() PF_REQUIRES(mutex_);

  mutable pf::Mutex mutex_;
  bool monitorEnable_ PF_GUARDED_BY(mutex_) = false;
  bool reporterEnable_ PF_GUARDED_BY(mutex_) = false;
  std::uint64_t blockTimeout_ PF_GUARDED_BY(mutex_) = 2500;
  std::uint64_t blockCpuRatio_ PF_GUARDED_BY(mutex_) = 80;
  std::uint64_t reportCountLimitFor2G_ PF_GUARDED_BY(mutex_) = 0;
  std::uint64_t reportTrafficLimitFor2G_ PF_GUARDED_BY(mutex_) = 0;
  std::uint64_t reportCountLimitFor3G_ PF_GUARDED_BY(mutex_) = 0;
  std::uint64_t reportTrafficLimitFor3G_ PF_GUARDED_BY(mutex_) = 0;
  std::uint64_t reportCountLimitForWiFi_ PF_GUARDED_BY(mutex_) = 0;
  std::uint64_t reportTrafficLimitForWiFi_ PF_GUARDED_BY(mutex_) = 0;
  // Text to text; nil until loaded.
  pf::Value todayConfig_ PF_GUARDED_BY(mutex_);
  std::uint64_t testNetworkType_ PF_GUARDED_BY(mutex_) = 0;
  pf::Value testTrafficConfig_ PF_GUARDED_BY(mutex_);
  double userRunloopTimeout_ PF_GUARDED_BY(mutex_) = 0;
  pf::dispatch::Group pendingWrites_;
  // Passed once the shared manager has installed the uploads' context.
  std::once_flag contextInstalled_;
};

}  // namespace zod

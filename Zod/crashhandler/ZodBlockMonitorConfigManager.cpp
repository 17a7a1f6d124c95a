/*
 * Holds the stall monitor's switches, thresholds and per-network upload limits, together with the
 * counts of stall uploads made today. A strategy map fills the settings through updateStrategy,
 * which can also start or stop the monitor and the report port on the main queue. Before an
 * upload, limitToReportOn weighs the counts against the limits and answers how many bytes it may
 * take; afterwards updateTodayConfig adds the upload and queues a write of the property list file.
 * The counts are read from that file on first need and then live in memory. One mutex guards
 * settings and counts, and functions ending in Locked expect it to be held.
 */
#include "Zod/crashhandler/internal/ZodBlockMonitorConfigManager.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <mutex>

#include "Zod/ZodConsoleLog.h"
#include "Zod/ZodInfo.h"
#include "Zod/crashhandler/internal/ZodBlockMonitorManager.h"
#include "Zod/crashhandler/internal/ZodCaptureUploadContext.h"
#include "Zod/upload/ZodSandboxManager.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/KeptFiles.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Text.h"
#include "Zod/ZodRuntime.h"

namespace zod {
namespace {

constexpr unsigned kTodayConfigFileMode = 0600;
// Traffic limits and counters are kept in kilobytes, while upload sizes and the returned allowance
// are in bytes.
constexpr std::uint64_t kKilobyte = 1024;

// A strategy value: its text's 32-bit integer value, kept as the field's
// unsigned 64 (as the server's values have always been read).
std::uint64_t strategyNumber(const pf::Value& value) {
  // Sign extension carries a negative number to the top of the unsigned range: -1 becomes
  // 18446744073709551615, not 4294967295.
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(value.intValue()));
}

// Nothing but the text "1" switches on. A missing key or a value that is not a string counts as
// off.
bool strategySwitch(const pf::Value& value) { return value.isString() && value.string() == "1"; }

// Reads `key` of the value map into `field` when present.
void readIfPresent(const pf::Value& map, const char* key, std::uint64_t& field) {
  const pf::Value value = map.get(key);
  // An absent or null entry leaves the field at its earlier value instead of resetting it to zero.
  if (!value.isNilOrNull()) field = strategyNumber(value);
}

// The one queue today's configuration file is written on, the runtime's.
struct TodayConfigWriter {
  pf::dispatch::QueuePtr queue = pf::dispatch::createSerialQueue("ruzar.blockmonitor.todayconfig");
};

pf::dispatch::QueuePtr todayConfigQueue() { return ZodRuntime::current().shared<TodayConfigWriter>()->queue; }

}  // namespace

ZodBlockMonitorConfigManager& ZodBlockMonitorConfigManager::sharedManager() {
  // The runtime owns the manager. The once flag is a member, so a manager made for another runtime
  // installs the context again.
  ZodBlockMonitorConfigManager& manager = *ZodRuntime::current().shared<ZodBlockMonitorConfigManager>(
      [] { return std::shared_ptr<ZodBlockMonitorConfigManager>(new ZodBlockMonitorConfigManager()); });
  // The stall upload asks the shared configuration, through the uploads'
  // context, for its switch and allowance.
  std::call_once(manager.contextInstalled_, [] { installCaptureUploadContext(); });
  return manager;
}

void ZodBlockMonitorConfigManager::setBlockReportPort(std::shared_ptr<ZodBlockReportPort> port) {
  ZodBlockReportPort::install(std::move(port));
}

// May be null, so callers test the result before they use it.
std::shared_ptr<ZodBlockReportPort> ZodBlockMonitorConfigManager::blockReportPort() {
  return ZodBlockReportPort::installed();
}

void ZodBlockMonitorConfigManager::updateStrategy(const pf::Value& valueMap, bool effectiveImmediately) {
  // Anything but a dictionary leaves switches, limits and monitor as they were.
  if (!valueMap.isDictionary()) return;
  // Carries the switch out of the lock, so the block queued below acts on the value this call
  // stored.
  bool monitorOn = false;
  {
    pf::MutexLock lock(mutex_);
    // Both switches are set on each update, so a map without "B1" turns the monitor off.
    monitorEnable_ = strategySwitch(valueMap.get("B1"));
    reporterEnable_ = strategySwitch(valueMap.get("B2"));
    // Thresholds are taken only while their switch is on; a map that turns it off keeps the
    // earlier numbers.
    if (monitorEnable_) {
      readIfPresent(valueMap, "B3", blockTimeout_);
      readIfPresent(valueMap, "B4", blockCpuRatio_);
    }
    if (reporterEnable_) {
      readIfPresent(valueMap, "B5", reportCountLimitFor2G_);
      readIfPresent(valueMap, "B6", reportTrafficLimitFor2G_);
      readIfPresent(valueMap, "B7", reportCountLimitFor3G_);
      readIfPresent(valueMap, "B8", reportTrafficLimitFor3G_);
      readIfPresent(valueMap, "B9", reportCountLimitForWiFi_);
      readIfPresent(valueMap, "B10", reportTrafficLimitForWiFi_);
    }
    loadTodayConfigLocked();
    monitorOn = monitorEnable_;
  }
  // The new values are stored by now. A monitor that is already running picks up the timeout at
  // its next check, since it asks runloopTimeout each time.
  if (!effectiveImmediately) return;
  consoleLog(kConsoleInfo, "<INFO> Ruzar: BlockMonitorConfig: effective the monitor in the thread %s",
             ZodBlockMonitorManager::currentThreadText().c_str());
  // start() observes the run loop of the thread it is called on, so it has to run on the main
  // thread to watch the main loop. It also calls isMonitorEnable, which takes mutex_, so it must
  // not run under the lock above.
  pf::dispatch::async(pf::dispatch::mainQueue(), [monitorOn] {
    auto port = blockReportPort();
    if (monitorOn) {
      ZodBlockMonitorManager::sharedManager().start();
      if (port) port->start();
    } else {
      ZodBlockMonitorManager::sharedManager().stop();
      if (port) port->stop();
    }
  });
}

// Each getter locks for itself. Two calls in a row may see values from before and after an update.
bool ZodBlockMonitorConfigManager::isMonitorEnable() const {
  pf::MutexLock lock(mutex_);
  return monitorEnable_;
}
bool ZodBlockMonitorConfigManager::isReporterEnable() const {
  pf::MutexLock lock(mutex_);
  return reporterEnable_;
}
std::uint64_t ZodBlockMonitorConfigManager::blockTimeout() const {
  pf::MutexLock lock(mutex_);
  return blockTimeout_;
}
std::uint64_t ZodBlockMonitorConfigManager::blockCpuRatio() const {
  pf::MutexLock lock(mutex_);
  return blockCpuRatio_;
}
std::uint64_t ZodBlockMonitorConfigManager::reportCountLimitFor2G() const {
  pf::MutexLock lock(mutex_);
  return reportCountLimitFor2G_;
}
std::uint64_t ZodBlockMonitorConfigManager::reportTrafficLimitFor2G() const {
  pf::MutexLock lock(mutex_);
  return reportTrafficLimitFor2G_;
}
std::uint64_t ZodBlockMonitorConfigManager::reportCountLimitFor3G() const {
  pf::MutexLock lock(mutex_);
  return reportCountLimitFor3G_;
}
std::uint64_t ZodBlockMonitorConfigManager::reportTrafficLimitFor3G() const {
  pf::MutexLock lock(mutex_);
  return reportTrafficLimitFor3G_;
}
std::uint64_t ZodBlockMonitorConfigManager::reportCountLimitForWiFi() const {
  pf::MutexLock lock(mutex_);
  return reportCountLimitForWiFi_;
}
std::uint64_t ZodBlockMonitorConfigManager::reportTrafficLimitForWiFi() const {
  pf::MutexLock lock(mutex_);
  return reportTrafficLimitForWiFi_;
}

// Gives microseconds, the unit the monitor measures elapsed time in. A user value of at least
// kMinUserTimeoutMs replaces the server's and is capped at kMaxUserTimeoutMs; a smaller one is
// ignored. With no user value, a blockTimeout_ of 3000 ms yields 3000000.
double ZodBlockMonitorConfigManager::runloopTimeout() const {
  pf::MutexLock lock(mutex_);
  double ms = static_cast<double>(blockTimeout_);
  if (userRunloopTimeout_ >= kMinUserTimeoutMs) ms = std::min(userRunloopTimeout_, kMaxUserTimeoutMs);
  return ms * 1000.0;
}

double ZodBlockMonitorConfigManager::userRunloopTimeout() const {
  pf::MutexLock lock(mutex_);
  return userRunloopTimeout_;
}

// Stored unchecked, because runloopTimeout applies the range when it reads the value.
void ZodBlockMonitorConfigManager::setUserRunloopTimeout(double milliseconds) {
  pf::MutexLock lock(mutex_);
  userRunloopTimeout_ = milliseconds;
}

std::uint64_t ZodBlockMonitorConfigManager::isLimitToReport() {
  return limitToReportOn(ZodInfo::sharedInfo()->reachabilityState());
}

// Returns the bytes one upload may take now, or 0 for none. It is not const because it may have to
// load the counts first.
std::uint64_t ZodBlockMonitorConfigManager::limitToReportOn(std::uint64_t reachabilityState) {
  pf::MutexLock lock(mutex_);
  // The counters decide; read them as they stand on disk when nothing loaded
  // them yet.
  loadTodayConfigLocked();
  const auto counter = [this](const char* key) PF_REQUIRES(mutex_) {
    return static_cast<std::int64_t>(todayConfig_.get(key).integerValue());
  };
  if (reachabilityState == 1) {
    const std::int64_t count = counter(kWiFiCountKey);
    const std::int64_t kilobytes = counter(kWiFiTrafficKey);
    // While uploads remain in the count limit, the traffic already spent is not looked at.
    if (static_cast<std::uint64_t>(count) < reportCountLimitForWiFi_) return reportTrafficLimitForWiFi_ * kKilobyte;
    // Once the count is used up, the day's total decides. With a limit of 10 uploads of 500 KB the
    // total is 5000 KB: after 4200 KB the residual is 800 and the answer is the full 500 * 1024 =
    // 512000 bytes, after 5000 KB it is 0.
    const std::int64_t residual =
        static_cast<std::int64_t>(reportTrafficLimitForWiFi_ * reportCountLimitForWiFi_) - kilobytes;
    if (residual >= 1) {
      consoleLog(kConsoleWarn, "<WARN> Ruzar: WiFi residual traffic: %" PRId64, residual);
      return reportTrafficLimitForWiFi_ * kKilobyte;
    }
    return 0;
  }
  // State 2 is judged by the 3G limits, with the same rule as WiFi: uploads left in the count or
  // kilobytes left in the total.
  if (reachabilityState == 2) {
    const std::int64_t count = counter(kMobileCountKey);
    const std::int64_t kilobytes = counter(kMobileTrafficKey);
    const std::int64_t residual =
        static_cast<std::int64_t>(reportTrafficLimitFor3G_ * reportCountLimitFor3G_) - kilobytes;
    if (static_cast<std::uint64_t>(count) < reportCountLimitFor3G_ || residual > 0) {
      return reportTrafficLimitFor3G_ * kKilobyte;
    }
    return 0;
  }
  // Unreachable: nothing to upload over.
  return 0;
}

// Does not load the file, so it answers 0 until something else has loaded the counts.
std::int64_t ZodBlockMonitorConfigManager::configValueForKey(const std::string& key) const {
  pf::MutexLock lock(mutex_);
  if (!todayConfig_.isDictionary() || key.empty()) return 0;
  return todayConfig_.get(key).integerValue();
}

void ZodBlockMonitorConfigManager::updateTodayConfig(std::int64_t bytes, std::int64_t networkType) {
  // An upload without bytes or with a negative network type is not counted, even when a test type
  // is set.
  if (bytes < 1 || networkType < 0) return;
  {
    pf::MutexLock lock(mutex_);
    loadTodayConfigLocked();
    // The test type is shifted by one because 0 means unset: 1 stands for network type 0, 2 for
    // type 1.
    if (testNetworkType_ != 0) networkType = static_cast<std::int64_t>(testNetworkType_) - 1;
    const char* countKey = nullptr;
    const char* trafficKey = nullptr;
    if (networkType == kNetworkMobile) {
      countKey = kMobileCountKey;
      trafficKey = kMobileTrafficKey;
    } else if (networkType == kNetworkWiFi) {
      countKey = kWiFiCountKey;
      trafficKey = kWiFiTrafficKey;
    }
    // Another network type changes no counter, though the snapshot below is still written.
    if (countKey) {
      const auto count = static_cast<std::uint64_t>(todayConfig_.get(countKey).integerValue()) + 1;
      // The division rounds down for each upload: 2047 bytes add 1 KB, and 1000 bytes add nothing
      // although the upload itself is counted.
      const auto kilobytes = static_cast<std::uint64_t>(todayConfig_.get(trafficKey).integerValue()) +
                             static_cast<std::uint64_t>(bytes) / kKilobyte;
      todayConfig_.set(countKey, pf::Value(std::to_string(count)));
      todayConfig_.set(trafficKey, pf::Value(std::to_string(kilobytes)));
    }
    // Queued under the lock, so the files are written in the order counted
    // and the last count is what stays.
    pendingWrites_.async(todayConfigQueue(), [snapshot = todayConfig_.copy()] {
      // Works on the copy made under the lock, so the block can run on the queue without mutex_.
      const std::string path = ZodSandboxManager::sharedManager()->filePathOfTodayConfig();
      pf::ErrorPtr error;
      const pf::Data bytes = pf::PropertyList::write(snapshot, pf::PlistFormat::Xml, &error);
      // When the counts cannot be serialized, the file on disk stays as it was.
      if (error) return;
      // A failed write only loses today's count.
      pf::FileManager::writeFileAtomically(path, bytes, kTodayConfigFileMode);
    });
  }
}

void ZodBlockMonitorConfigManager::loadTodayConfig() {
  pf::MutexLock lock(mutex_);
  loadTodayConfigLocked();
}

void ZodBlockMonitorConfigManager::loadTodayConfigLocked() {
  // Counts in memory take precedence. Reading the file again would drop uploads whose write is
  // still queued.
  if (todayConfig_.isDictionary()) return;
  const std::string today = dayKeyFor(pf::Clock::now());
  const std::string path = ZodSandboxManager::sharedManager()->filePathOfTodayConfig();
  pf::Value stored;
  // A file that cannot be read stays as it is for this run (its writes
  // fail); one that does not parse is set aside before it is written anew.
  pf::KeptFiles::readParsedKeptFile(path, "Ruzar: unreadable stall count file", [&](const pf::Data& bytes) {
    // An empty file is accepted as holding no counts, so it is not set aside like one that fails
    // to parse.
    stored = bytes.empty() ? pf::Value() : pf::PropertyList::read(bytes);
    return bytes.empty() || stored.isDictionary();
  });
  if (stored.isDictionary()) {
    const pf::Value day = stored.get(kTodayConfigDayKey);
    // Counts stored under another day are dropped as a whole, and counting starts again under
    // today's key.
    if (!day.isString() || day.string() != today) {
      stored = pf::Value::dictionary();
      stored.set(kTodayConfigDayKey, pf::Value(today));
    }
    todayConfig_ = stored;
    return;
  }
  // Reached when the file gave no dictionary: start with the day key alone.
  todayConfig_ = pf::Value::dictionary({{kTodayConfigDayKey, pf::Value(today)}});
}

// Hands out a copy, so a caller cannot change the counts outside the lock. The value is nil before
// the first load.
pf::Value ZodBlockMonitorConfigManager::todayConfig() const {
  pf::MutexLock lock(mutex_);
  return todayConfig_.isDictionary() ? todayConfig_.copy() : pf::Value();
}

// The order is monitor switch, reporter switch, {timeout, CPU ratio}, then [count, traffic] for
// 2G, 3G and WiFi.
std::string ZodBlockMonitorConfigManager::description() const {
  pf::MutexLock lock(mutex_);
  return pf::text::format("{%d, %d, {%lu, %lu}, {[%lu, %lu], [%lu, %lu], [%lu, %lu]}}", monitorEnable_ ? 1 : 0,
                          reporterEnable_ ? 1 : 0, static_cast<unsigned long>(blockTimeout_),
                          static_cast<unsigned long>(blockCpuRatio_),
                          static_cast<unsigned long>(reportCountLimitFor2G_),
                          static_cast<unsigned long>(reportTrafficLimitFor2G_),
                          static_cast<unsigned long>(reportCountLimitFor3G_),
                          static_cast<unsigned long>(reportTrafficLimitFor3G_),
                          static_cast<unsigned long>(reportCountLimitForWiFi_),
                          static_cast<unsigned long>(reportTrafficLimitForWiFi_));
}

// Reduces a time to the start of its GMT day by formatting the date alone and parsing that text
// back, which loses the time of day. For example, 1700000000 (14 November 2023, 22:13:20 GMT)
// becomes "1699920000". The result is "0" when ICU fails.
std::string ZodBlockMonitorConfigManager::dayKeyFor(double secondsSince1970) {
  std::unique_ptr<icu::DateFormat> formatter(
      icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, icu::Locale::getDefault()));
  if (!formatter) return "0";
  // The formatter takes ownership of the zone. Fixing GMT keeps the key independent of the
  // device's time zone.
  formatter->adoptTimeZone(icu::TimeZone::createTimeZone("GMT"));
  icu::UnicodeString text;
  // ICU dates are in milliseconds, hence the factor here and the division after parsing.
  formatter->format(secondsSince1970 * 1000.0, text);
  UErrorCode status = U_ZERO_ERROR;
  const UDate parsed = formatter->parse(text, status);
  if (U_FAILURE(status)) return "0";
  return std::to_string(static_cast<long long>(std::trunc(parsed / 1000.0)));
}

void ZodBlockMonitorConfigManager::testNetworkType(std::uint64_t type) {
  // Zero is ignored, so this call cannot clear a test type once it is set.
  if (type == 0) return;
  pf::MutexLock lock(mutex_);
  testNetworkType_ = type;
}

void ZodBlockMonitorConfigManager::testConfig(const pf::Value& config) {
  if (config.isNil()) return;
  pf::MutexLock lock(mutex_);
  // Copied so that later changes to the caller's value do not reach the one kept here.
  testTrafficConfig_ = config.copy();
}

std::uint64_t ZodBlockMonitorConfigManager::testNetworkTypeValue() const {
  pf::MutexLock lock(mutex_);
  return testNetworkType_;
}

// Runs without mutex_, so uploads can still be counted during the wait.
bool ZodBlockMonitorConfigManager::waitForPendingWrites(double timeoutSeconds) {
  return pendingWrites_.wait(timeoutSeconds);
}

}  // namespace zod

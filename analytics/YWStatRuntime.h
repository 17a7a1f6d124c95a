// YWStatRuntime — the analytics SDK's process-wide state in one object: the
// settings, the shared helper (environment, user, enable switch), the cached
// open device identifier, and the sources that other parts of the SDK (the
// event store, the online configuration) or tests install. The getInstance
// accessors of the SDK's classes hand out the current runtime's parts.
//
// Tests build a fresh runtime with reset() on a temporary home before anything
// else runs; a replaced runtime stays allocated so that a part handed out
// earlier never dangles. Any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "analytics/YWStatConfig.h"
#include "analytics/YWStatTypes.h"
#include "analytics/YWStatUser.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/RecursiveMutex.h"
#include "platform/foundation/Value.h"
#include "platform/net/Reachability.h"

namespace analytics {

class YWStatHelper;
class YWStatStore;
class YWStatDataConfigHolder;
class YWStatDispatcher;
namespace internal {
struct FacadeState;
}

// Where the SDK reports errors and exceptions of its own (the facade's
// trackError / trackException). Until one is installed, the runtime records
// them (recordedErrors).
class YWStatErrorReporter {
 public:
  virtual ~YWStatErrorReporter() = default;
  virtual void trackError(const std::string& error) = 0;
  virtual void trackException(const pf::ExceptionRecord& exception) = 0;
};

// The online configuration's application properties (installed by the
// configuration holder).
class YWStatAppProperties {
 public:
  virtual ~YWStatAppProperties() = default;
  virtual Text getAppProperty(const std::string& key) = 0;
};

// The captive-network facts of the device: the supported Wi-Fi interfaces
// and the current network of one ({"SSID": ..., "BSSID": ...}, nil when
// none). A PC has none; tests install one.
class YWStatWiFiInfoSource {
 public:
  virtual ~YWStatWiFiInfoSource() = default;
  virtual std::vector<std::string> supportedInterfaces() = 0;
  virtual pf::Value currentNetworkInfo(const std::string& interfaceName) = 0;
};

class YWStatRuntime {
 public:
  static YWStatRuntime& current();
  // Replaces the current runtime with a fresh one, after tearing the old one
  // down (tearDown).
  static void reset();

  YWStatRuntime();
  ~YWStatRuntime();
  YWStatRuntime(const YWStatRuntime&) = delete;
  YWStatRuntime& operator=(const YWStatRuntime&) = delete;

  // Ends the runtime's work: the facade's lifecycle observers are removed
  // and the queues drained. Its parts stay usable. Called when no other
  // thread uses the runtime.
  void tearDown();
  // Waits until the task, store and upload queues have run out (their work
  // may hand work on to each other, so they are drained in turns): what was
  // reported is stored or sent. An upload in flight ends by its time-out.
  void drainQueues();

  YWStatConfig& config() { return config_; }
  // The facade's state (shared instance, session, pre-start list, timing
  // tables).
  internal::FacadeState& facade() { return *facade_; }
  // Made on first use (which collects the environment, and with it computes
  // the open device identifier).
  YWStatHelper& helper();

  // The event store, made on first use (which opens the database and makes
  // it the user store).
  YWStatStore& store();
  // "__YWStat_LOCK__": held by every SQL statement of the SDK, and guarding
  // the store's connection and cached statements.
  pf::RecursiveMutex& statLock() PF_RETURN_CAPABILITY(statLock_) { return statLock_; }

  // The uploader, made on first use.
  YWStatDispatcher& dispatcher();
  // "DizizidAnalysis": the serial queue on which each reported event is
  // decided, made on first use.
  const pf::dispatch::QueuePtr& taskQueue();
  // The events that passed the report step in the current session: one
  // atomic check-and-add against `limit` (no limit when it is 0 or less);
  // false, counting nothing, when the session has its `limit` already.
  bool countSessionReport(std::int32_t limit);
  std::uint32_t sessionReportCount() const { return sessionReportCount_.load(); }
  // A new session starts counting from 0.
  void resetSessionReportCount() { sessionReportCount_.store(0); }

  // The online configuration holder: made by the first call (which applies
  // the stored records and then calls `done`); null from configHolder() before.
  YWStatDataConfigHolder& initConfigHolder(const std::function<void()>& done);
  YWStatDataConfigHolder* configHolder() const { return holderPtr_.load(); }

  void setErrorReporter(std::shared_ptr<YWStatErrorReporter> reporter) PF_EXCLUDES(mutex_);
  void trackError(const std::string& error) PF_EXCLUDES(mutex_);
  void trackException(const pf::ExceptionRecord& exception) PF_EXCLUDES(mutex_);
  // What reached the runtime without a reporter: error texts as they are,
  // exceptions as "name: reason".
  std::vector<std::string> recordedErrors() const PF_EXCLUDES(mutex_);

  std::shared_ptr<YWStatUserStore> userStore() const PF_EXCLUDES(mutex_);
  void setUserStore(std::shared_ptr<YWStatUserStore> store) PF_EXCLUDES(mutex_);
  std::shared_ptr<YWStatAppProperties> appProperties() const PF_EXCLUDES(mutex_);
  void setAppProperties(std::shared_ptr<YWStatAppProperties> properties) PF_EXCLUDES(mutex_);
  // nil without installed properties.
  Text appProperty(const std::string& key) const;
  std::shared_ptr<YWStatWiFiInfoSource> wiFiInfoSource() const PF_EXCLUDES(mutex_);
  void setWiFiInfoSource(std::shared_ptr<YWStatWiFiInfoSource> source) PF_EXCLUDES(mutex_);
  // When set, every YWStatReachability made afterwards reads its flags
  // there (tests). Otherwise the setting "YWStatReachabilityFlags", when it
  // holds a number, fixes the flags (a demo machine without a route); else
  // the interfaces decide.
  std::shared_ptr<pf::net::ReachabilitySource> reachabilitySource() const PF_EXCLUDES(mutex_);
  void setReachabilitySource(std::shared_ptr<pf::net::ReachabilitySource> source)
      PF_EXCLUDES(mutex_);

  // The open identifier's state: the value cached by the first computation
  // ("" until then), guarded by its own lock, which the whole computation
  // holds so that concurrent first calls compute once.
  // The event index that every event's JSON carries as "idx": 1 when the
  // runtime starts, never reset. A counted encoding raises it and reads the
  // raised value in one atomic step; an uncounted one reads it.
  std::int64_t eventIndex(bool count) {
    return count ? eventIndex_.fetch_add(1, std::memory_order_relaxed) + 1
                 : eventIndex_.load(std::memory_order_relaxed);
  }

  pf::Mutex& sharedUDIDMutex() PF_RETURN_CAPABILITY(udidMutex_) { return udidMutex_; }
  std::string& cachedSharedUDID() PF_REQUIRES(udidMutex_) { return cachedUDID_; }

 private:
  YWStatConfig config_;
  const std::unique_ptr<internal::FacadeState> facade_;
  std::once_flag helperOnce_;
  std::unique_ptr<YWStatHelper> helper_;
  pf::RecursiveMutex statLock_;
  std::once_flag storeOnce_;
  std::shared_ptr<YWStatStore> store_;
  std::atomic<YWStatStore*> storeMade_{nullptr};
  std::once_flag dispatcherOnce_;
  std::unique_ptr<YWStatDispatcher> dispatcher_;
  std::atomic<YWStatDispatcher*> dispatcherMade_{nullptr};
  std::once_flag taskQueueOnce_;
  pf::dispatch::QueuePtr taskQueue_;
  std::atomic<std::uint32_t> sessionReportCount_{0};
  std::once_flag holderOnce_;
  std::shared_ptr<YWStatDataConfigHolder> holder_;
  std::atomic<YWStatDataConfigHolder*> holderPtr_{nullptr};
  mutable pf::Mutex mutex_;
  std::shared_ptr<YWStatUserStore> userStore_ PF_GUARDED_BY(mutex_);
  std::shared_ptr<YWStatAppProperties> appProperties_ PF_GUARDED_BY(mutex_);
  std::shared_ptr<YWStatWiFiInfoSource> wiFiInfoSource_ PF_GUARDED_BY(mutex_);
  std::shared_ptr<pf::net::ReachabilitySource> reachabilitySource_ PF_GUARDED_BY(mutex_);
  std::shared_ptr<YWStatErrorReporter> errorReporter_ PF_GUARDED_BY(mutex_);
  std::vector<std::string> recordedErrors_ PF_GUARDED_BY(mutex_);
  std::atomic<std::int64_t> eventIndex_{1};
  pf::Mutex udidMutex_;
  std::string cachedUDID_ PF_GUARDED_BY(udidMutex_);
};

}  // namespace analytics

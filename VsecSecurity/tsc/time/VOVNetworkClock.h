// VOVNetworkClock — the process's estimate of how far the device clock is
// from network time (device minus network, seconds).
//
// A synchronisation run resolves the configured time servers, starts one
// SNTP association per IPv4 server address, averages the offsets of up to 8
// trusty associations (lowest root dispersion first) and announces the
// outcome on the main thread: "VOVNotificationTimeSyncSuccess" (user info
// "VOVNotificationKeyTimeOffset") or "VOVNotificationTimeSyncFailed". When the
// application enters the background during a run the run is cancelled
// ("timeSyncCancelled") and starts again when it returns to the foreground.
//
// Threads: createAssociations blocks while names resolve (call it on a
// global queue); the association handlers run on the associations' threads
// and are serialised by one lock; the lifecycle handlers run on the main
// thread. networkTime reads the offset without taking the lock.
// finishAssociations, a new run and the clock's destruction also wait for
// the threads of the finished associations to end (not when called on an
// association's own thread).
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "VsecSecurity/tsc/time/VOVSntpAssociation.h"
#include "VsecSecurity/tsc/time/VsecTimeServerEntry.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Value.h"

namespace vsec {

inline constexpr const char* kVOVNotificationTimeSyncSuccess = "VOVNotificationTimeSyncSuccess";
inline constexpr const char* kVOVNotificationTimeSyncFailed = "VOVNotificationTimeSyncFailed";
inline constexpr const char* kVOVNotificationKeyTimeOffset = "VOVNotificationKeyTimeOffset";
inline constexpr const char* kTimeSyncCancelledNotification = "timeSyncCancelled";

class VOVNetworkClock : public std::enable_shared_from_this<VOVNetworkClock> {
  struct Tag {};

 public:
  // The one clock of the SDK runtime, made on first use.
  static std::shared_ptr<VOVNetworkClock> sharedVOVNetworkClock();

  explicit VOVNetworkClock(Tag);
  ~VOVNetworkClock();
  VOVNetworkClock(const VOVNetworkClock&) = delete;
  VOVNetworkClock& operator=(const VOVNetworkClock&) = delete;

  // The server list: an array of time-server entries.
  pf::Value ntpDomains() const;
  void setNtpDomains(pf::Value domains);

  // Starts a run unless one is in progress, or unless `wanted` (asked under
  // the clock's lock) says the run was called off while this call waited on
  // its queue. A finishAssociations after that check ends the run as usual.
  void createAssociations(const std::function<bool()>& wanted = nullptr);
  void finishAssociations();
  void enableAssociations() {}

  // Device time corrected by the clock offset.
  pf::Date networkTime() const;
  double timeIntervalSinceDeviceTime() const { return offset_.load(); }
  // The same date, read under the clock's lock.
  pf::Date threadsafeNetworkTime() const;

  // The dotted-quad text of an IPv4 socket address; throws
  // NSInternalInconsistencyException when the system cannot convert it.
  static std::string hostAddress(const sockaddr_in* addr);

  bool isLoading() const;
  bool isCancelled() const;
  int allhostnum() const;
  std::vector<std::shared_ptr<VOVSntpAssociation>> timeAssociations() const;

  void offsetAverage();
  void postSuccessNotification();
  void postFailedNotification();
  void associationTrue(const pf::Notification& n);
  void associationFake(const pf::Notification& n);
  void associationFailed(const pf::Notification& n);
  void applicationBack(const pf::Notification& n);
  void applicationFore(const pf::Notification& n);

 private:
  void subscribe();
  void postOnMain(bool success);
  pf::Value readHostsResource() const;

  mutable pf::Mutex mutex_;
  std::atomic<double> offset_{0};  // mirrors offsetLocked_ for lock-free reads
  double offsetLocked_ PF_GUARDED_BY(mutex_) = 0;
  std::vector<std::shared_ptr<VOVSntpAssociation>> timeAssociations_ PF_GUARDED_BY(mutex_);
  int allhostnum_ PF_GUARDED_BY(mutex_) = 0;
  bool isLoading_ PF_GUARDED_BY(mutex_) = false;
  bool isCancelled_ PF_GUARDED_BY(mutex_) = false;
  bool haveSuccess_ PF_GUARDED_BY(mutex_) = false;
  std::uint32_t failures_ PF_GUARDED_BY(mutex_) = 0;
  // Bumped whenever a run is finished, so a run still resolving names
  // learns that it was stopped meanwhile.
  std::uint64_t generation_ PF_GUARDED_BY(mutex_) = 0;
  pf::Value ntpDomains_ PF_GUARDED_BY(mutex_);
};

}  // namespace vsec

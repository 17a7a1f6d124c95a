// VsecNetworkTimeKit — the front end of network time for the rest of the
// SDK: hands the server list to the clock, starts a run, keeps the offset of
// a successful run in the user defaults under "VOVNetworkTimeOffset" and
// calls the caller's completion block with the outcome.
//
// Threads: main thread only (its outcome handler runs there too).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Value.h"

namespace vsec {

inline constexpr const char* kVOVNetworkTimeOffsetKey = "VOVNetworkTimeOffset";
// The Settings.plist key of the built-in time server's host name.
inline constexpr const char* kVsecTimeServerHostSetting = "VsecTimeServerHost";

class VsecNetworkTimeKit {
  struct Tag {};

 public:
  using Completion = std::function<void(bool)>;

  // Made once per SDK runtime; making it installs the built-in entry as the
  // clock's list.
  static std::shared_ptr<VsecNetworkTimeKit> sharedInstance();
  // {host: the Settings.plist host, port: "123", auth: "0"}.
  static pf::Value builtInEntry();

  explicit VsecNetworkTimeKit(Tag);
  ~VsecNetworkTimeKit();
  VsecNetworkTimeKit(const VsecNetworkTimeKit&) = delete;
  VsecNetworkTimeKit& operator=(const VsecNetworkTimeKit&) = delete;

  // Starts a run (after stopping any) and returns at once; `completion` is
  // called on the main thread with YES or NO when its outcome arrives.
  void start(std::int64_t mode, Completion completion);
  // Finishes the run without calling the completion; a start still queued
  // does not run.
  void stop();
  pf::Value currentTimeOffset() const { return timeOffset_; }
  // The stored offset, nil when none was ever stored.
  pf::Value historyTimeOffset() const;
  void didReceiveNofitication(const pf::Notification& n);

  bool isLoading() const { return isLoading_; }
  void setIsLoading(bool v) { isLoading_ = v; }
  pf::Value timeSynchronizeHost() const { return timeSynchronizeHost_; }
  void setTimeSynchronizeHost(pf::Value hosts) { timeSynchronizeHost_ = std::move(hosts); }
  std::int64_t mode() const { return mode_; }
  void setMode(std::int64_t m) { mode_ = m; }
  const Completion& completionBlock() const { return completionBlock_; }
  void setCompletionBlock(Completion c) { completionBlock_ = std::move(c); }
  pf::Value timeOffset() const { return timeOffset_; }
  void setTimeOffset(pf::Value v) { timeOffset_ = std::move(v); }

 private:
  bool isLoading_ = false;
  pf::Value timeSynchronizeHost_;
  std::int64_t mode_ = 0;
  Completion completionBlock_;
  pf::Value timeOffset_;
  // Cleared by stop(): whether the start queued by the last start() may
  // still begin its run (read on the queue that runs it).
  std::shared_ptr<std::atomic<bool>> startWanted_;
};

}  // namespace vsec

// ZodServerStrategy — the collection server's strategy in force, as the
// uploads receive it in replies (command 510) and read it for their
// addresses: the strategy itself, whether one has been loaded or received
// (which makes requests use its key), and the transport-security switch
// copied into every strategy put in force.
//
// Putting a received strategy in force also concerns the crash reporter
// above the uploads: the stall configuration takes its value map and the
// crash module is brought in line with it. Those steps go through the
// uploads' context (ZodUploadContext).
//
// One instance per runtime (sharedInstance), made on first use: it
// registers the record classes and the strategy as the body of reply
// command 510, and becomes the source of the requests' strategy update time
// and request key. Any thread: request threads read the strategy in force
// while a reply replaces it, so it is swapped under a lock and handed out as
// a shared, read-only object; the flags are atomics.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "platform/foundation/Mutex.h"
#include "platform/foundation/Object.h"

namespace zod {

class ZodLocalStrategy;

class ZodServerStrategy {
 public:
  static ZodServerStrategy& sharedInstance();

  ZodServerStrategy(const ZodServerStrategy&) = delete;
  ZodServerStrategy& operator=(const ZodServerStrategy&) = delete;

  // The strategy in force; null until one is put in force.
  std::shared_ptr<const ZodLocalStrategy> localStrategy() const PF_EXCLUDES(mutex_);
  // Keeps the current strategy when `strategy` equals it; otherwise gives it
  // the transport-security switch and puts it in force. It must not be
  // changed afterwards. Null clears the strategy in force.
  void setLocalStrategy(std::shared_ptr<ZodLocalStrategy> strategy) PF_EXCLUDES(mutex_);

  // Puts a strategy received from the server (the body of a command-510
  // reply) in force: false for anything but a ZodLocalStrategy. Addresses
  // that do not begin with "http" give way to those in force; a strategy
  // equal to the one in force changes nothing; otherwise it goes in force,
  // its "isMerge" value ("true" or not) becomes the crash handler's merge
  // setting, and the crash store saves it. Its value map (also that of an
  // equal strategy) goes to the stall configuration, and at the end the
  // crash module is brought in line with it (both through the uploads'
  // context). The caller hands it over: it must not be changed afterwards.
  // Any thread (the reply's).
  bool processStrategy(const std::shared_ptr<pf::Object>& strategy);

  // The address of stall and extension crash uploads
  // (ZodUploadContext::targetUrlFor with the switch below).
  std::string targetUrl() const;

  // Whether a strategy has been loaded or received.
  bool hasLocalDB() const { return hasLocalDB_.load(); }
  void setHasLocalDB(bool v) { hasLocalDB_.store(v); }
  // The transport-security switch while no strategy is in force, and the one
  // each strategy put in force gets.
  bool ATSEnabled() const { return atsEnabled_.load(); }
  void setATSEnabled(bool v) { atsEnabled_.store(v); }

 private:
  ZodServerStrategy();

  // Passed once the request sources point at this instance.
  std::once_flag wired_;
  mutable pf::Mutex mutex_;
  std::shared_ptr<const ZodLocalStrategy> localStrategy_ PF_GUARDED_BY(mutex_);
  std::atomic<bool> hasLocalDB_{false};
  std::atomic<bool> atsEnabled_{true};
};

}  // namespace zod

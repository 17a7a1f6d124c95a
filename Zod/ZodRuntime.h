// zod::ZodRuntime — what the crash reporter keeps for the process, in one
// object that each of its libraries (core, protocol, crash, upload, capture) reaches: the
// one shared instance of each manager, handler, reporter and logger, keyed by
// its type (the ciphers and compressors the factories hand out among them),
// and named parts for what is not an instance: the logging levels, the
// device facts cache, the app flags and the request id counter.
//
// The crash library's shared parts are in it too (the loaded-image list, the
// stack and register collectors, the shared crash record, the crash store and
// the crash handler): the signal handler reads none of them. Not in it: the
// signal stage (Zod/signal/: its prepared memory, slots, handler and
// terminate-hook state, which the handler reads without a lock) and what
// arms it for the process (the slots' writers, the handlers' switches and
// alternate stack, the line sink); those are the process's by nature.
//
// Each "shared instance" / "shared manager" accessor takes its object from
// the current runtime, made on first use by the factory the accessor passes.
//
// reset() puts a new, empty runtime in place: the next call of any shared
// accessor makes its part anew, and the levels are back at their defaults.
// The old runtime, still current, first lets go of its parts one at a time,
// the latest made first, so that a part's destructor still finds the parts
// it was made with; parts still held elsewhere live on with their holders.
// The old runtime object itself is kept, never freed, because current()
// hands out references that another thread may still be using.
//
// Thread-safe. A factory runs without the runtime's lock held, so it may ask
// for other shared instances; when two threads race on first use, the first
// instance stored wins and the other is dropped.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/foundation/Mutex.h"
#include "platform/foundation/SharedParts.h"
#include "Zod/VURLogMessage.h"
#include "Zod/ZodDeferredWork.h"

namespace zod {

// The levels the crash reporter logs at: the leveled logger's threshold and
// the console's.
struct ZodLogLevels {
  std::atomic<std::uint64_t> logger{kVURLogLevelInfo};
  std::atomic<int> console{0};
};

// Device facts measured once and kept: the OS version as a number, and the
// CPU tick counts of the latest usage reading (the next reading's base).
struct ZodDeviceFactsCache {
  struct CpuTicks {
    std::uint32_t user = 0, system = 0, idle = 0, nice = 0;
  };
  pf::Mutex mutex;
  float osVersion PF_GUARDED_BY(mutex) = 0;  // 0: not read yet
  CpuTicks cpu PF_GUARDED_BY(mutex);
};

// What the crash reporter has noticed about the app: that the public log
// was used, that the app's version or id changed since the last run.
struct ZodAppFlags {
  std::atomic<bool> publicLogUsed{false};
  std::atomic<bool> versionChanged{false};
};

class ZodRuntime : private pf::SharedParts {
 public:
  // The process's current runtime.
  static ZodRuntime& current();

  // Puts a new runtime in place and lets go of everything the old one held
  // (see above). For tests: call it with nothing of the crash reporter
  // running.
  static void reset();

  // shared<T>(make), shared<T>(), existing<T>(), release<T>(): the
  // runtime's shared instances, one per type (see pf::SharedParts).
  using pf::SharedParts::existing;
  using pf::SharedParts::release;
  using pf::SharedParts::shared;

  ZodLogLevels& logLevels() { return logLevels_; }
  ZodDeviceFactsCache& deviceFacts() { return deviceFacts_; }
  ZodAppFlags& appFlags() { return appFlags_; }
  // The id of the next request package; shared by every codec, atomic so
  // that two requests built at the same moment still get distinct ids.
  std::atomic<std::int32_t>& requestIds() { return requestIds_; }
  // Delayed or queued work of the reporter's that may start a send (see
  // ZodDeferredWork).
  ZodDeferredWork& deferredWork() { return deferredWork_; }

  ZodRuntime(const ZodRuntime&) = delete;
  ZodRuntime& operator=(const ZodRuntime&) = delete;

 private:
  friend class pf::RuntimeSlot<ZodRuntime>;
  ZodRuntime() = default;
  void clear();

  ZodLogLevels logLevels_;
  ZodDeviceFactsCache deviceFacts_;
  ZodAppFlags appFlags_;
  std::atomic<std::int32_t> requestIds_{0};
  ZodDeferredWork deferredWork_;
};

}  // namespace zod

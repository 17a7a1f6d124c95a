// For fixtures that serve the crash reporter from a collection-server
// stand-in: waits until the reporter has nothing left that could still reach
// the stand-in, so that the stand-in can go without the reporter connecting
// to its freed port afterwards (another program may have been given it by
// then). Nothing left means: no upload under way (a launch record with its
// one retry, an exception upload, a stall upload, an extension's exceptions),
// no task of the reporter's URL session unfinished, and none of the
// reporter's delayed or queued work that may start a send still to run (a
// send's delay, the pass that sends what an upload left, the stall and kill
// reports: see ZodDeferredWork). Parts the process never made are not made
// here.
//
// What waits for a date waits on a virtual clock, which the wait moves to
// that date: the one in force, or, under the system clock, one it installs
// for its length (monotonic time goes on across both changes). So a fixture
// that ends with a send still in its delay costs no real time for it.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "Zod/ZodRuntime.h"
#include "Zod/upload/ZodBlockReportManager.h"
#include "Zod/upload/ZodCrashUploadHandler.h"
#include "Zod/upload/ZodExtensionExceptionManager.h"
#include "Zod/upload/ZodSummaryInfoHandler.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/net/URLSession.h"

namespace zod::testing {

// Whether no task of the reporter's URL session is unfinished. The answer
// comes on the session's callback queue, after the outcomes already queued
// there (a retry such an outcome starts is begun by then).
inline bool reporterSessionIdle(std::chrono::duration<double> guard) {
  auto session = ZodRuntime::current().existing<pf::net::URLSession>();
  if (!session) return true;
  struct Answer {
    std::atomic<bool> given{false};
    std::atomic<bool> idle{false};
  };
  auto answer = std::make_shared<Answer>();
  session->getTasks([answer](std::vector<pf::net::URLSessionTaskPtr> data, std::vector<pf::net::URLSessionTaskPtr> upload,
                             std::vector<pf::net::URLSessionTaskPtr> download) {
    answer->idle.store(data.empty() && upload.empty() && download.empty());
    answer->given.store(true);
  });
  const double deadline = pf::Clock::realMonotonic() + guard.count();
  while (!answer->given.load() && pf::Clock::realMonotonic() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return answer->given.load() && answer->idle.load();
}

// Whether an upload of the reporter's holds its flag.
inline bool reporterUploading() {
  ZodRuntime& runtime = ZodRuntime::current();
  if (auto summary = runtime.existing<ZodSummaryInfoHandler>(); summary && summary->uploading()) return true;
  if (auto crashes = runtime.existing<ZodCrashUploadHandler>(); crashes && crashes->isUploading()) return true;
  if (auto stalls = runtime.existing<ZodBlockReportManager>()) {
    if (auto task = stalls->reportTask(); task && task->isRunning()) return true;
  }
  if (auto extensions = runtime.existing<ZodExtensionExceptionManager>(); extensions && extensions->uploading()) {
    return true;
  }
  return false;
}

// How a wait for the reporter went.
struct ReporterQuiet {
  bool quiet = false;       // nothing was left by the end
  double drivenSeconds = 0;  // how far the wait moved the virtual clock
};

// A guard of its own: longer than a request's 60 s time-out, so that a
// request that times out still ends within it.
inline constexpr std::chrono::seconds kReporterQuietGuard{90};

// Pumps the main run loop until the reporter has nothing left (see above),
// moving the virtual clock to each date its delayed work waits for once
// nothing of it is on the network, for `guard` of real time at most.
inline ReporterQuiet waitForReporterQuiet(std::chrono::duration<double> guard = kReporterQuietGuard) {
  // Under the system clock, a virtual one for the wait, from the real date.
  std::optional<pf::ScopedVirtualClock> own;
  auto* clock = dynamic_cast<pf::VirtualClock*>(&pf::Clock::current());
  if (!pf::Clock::current().isVirtual()) {
    own.emplace(pf::Clock::now());
    clock = &own->clock();
  }
  ZodDeferredWork& deferred = ZodRuntime::current().deferredWork();
  ReporterQuiet result;
  const double deadline = pf::Clock::realMonotonic() + guard.count();
  while (true) {
    // The flags and the deferred work are read again after the session's
    // answer: an outcome queued before it may have started a retry, or
    // queued the next piece of work.
    const std::chrono::duration<double> left(std::max(0.0, deadline - pf::Clock::realMonotonic()));
    const bool busy = reporterUploading() || deferred.earliest();
    const bool idle = reporterSessionIdle(left);
    const std::optional<double> next = deferred.earliest();
    if (!busy && idle && !next && !reporterUploading()) {
      result.quiet = true;
      return result;
    }
    if (pf::Clock::realMonotonic() >= deadline) return result;
    // Nothing on the network: the next date the reporter waits for comes at
    // once (a request's own time-out is never driven past).
    const double now = pf::Clock::monotonic();
    if (idle && next && *next > now && clock) {
      result.drivenSeconds += *next - now;
      clock->advance(*next - now);
    }
    pf::RunLoop::main().runUntil([] { return false; }, 0.05);
  }
}

}  // namespace zod::testing

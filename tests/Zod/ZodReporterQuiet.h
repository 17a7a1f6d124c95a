// For fixtures that serve the crash reporter from a collection-server
// stand-in: waits until the reporter has nothing left that could still reach
// the stand-in, so that the stand-in can go without the reporter connecting
// to its freed port afterwards (another program may have been given it by
// then). Nothing in flight means: no launch-record attempt (its one retry
// included) and no exception upload under way, and no task of the reporter's
// URL session unfinished. Parts the process never made are not made here.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "Zod/ZodRuntime.h"
#include "Zod/upload/ZodCrashUploadHandler.h"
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

// Pumps the main run loop until the reporter has nothing in flight (see
// above), for `guard` of real time at most; false when it still had.
inline bool waitForReporterQuiet(std::chrono::duration<double> guard = std::chrono::seconds(60)) {
  const auto busy = [] {
    ZodRuntime& runtime = ZodRuntime::current();
    if (auto summary = runtime.existing<ZodSummaryInfoHandler>(); summary && summary->uploading()) return true;
    if (auto crashes = runtime.existing<ZodCrashUploadHandler>(); crashes && crashes->isUploading()) return true;
    return false;
  };
  const double deadline = pf::Clock::realMonotonic() + guard.count();
  while (true) {
    // The flags are read again after the session's answer: an outcome queued
    // before it may have started its attempt's retry.
    const std::chrono::duration<double> left(std::max(0.0, deadline - pf::Clock::realMonotonic()));
    if (!busy() && reporterSessionIdle(left) && !busy()) return true;
    if (pf::Clock::realMonotonic() >= deadline) return false;
    pf::RunLoop::main().runUntil([] { return false; }, 0.05);
  }
}

}  // namespace zod::testing

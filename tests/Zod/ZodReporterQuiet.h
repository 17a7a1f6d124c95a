// For fixtures that serve the crash reporter from a collection-server
// stand-in: waits until the reporter has nothing left that could still reach
// the stand-in, so that the stand-in can go without the reporter connecting
// to its freed port afterwards (another program may have been given it by
// then). Nothing left means: no upload under way (a launch record with its
// one retry, an exception upload, a stall upload, an extension's exceptions),
// no task of the reporter's URL session unfinished, and none of the
// reporter's delayed or queued work that may start a send still to run (the
// module's start-up, a send's delay, the pass that sends what an upload
// left, the stall and kill reports: see ZodDeferredWork). Parts the process
// never made are not made here.
//
// What waits for a date waits on a virtual clock, which the wait moves to
// that date: the one in force, or, under the system clock, one it installs
// for its length (monotonic time goes on across both changes). So a fixture
// that ends with a send still in its delay costs no real time for it. The
// clock moves only once the session was seen idle with nothing of the
// reporter's work due when it was asked: what runs or is about to (a send
// putting its request out, an outcome being handled) takes real time that
// no date comes before. A
// request on the network ends by its own time-out, a timer on that clock: a
// request still out after a short real grace (a stand-in that never answers)
// has the clock moved to the earliest date anything waits for, which is that
// time-out unless something falls due before it.
//
// One thing never ends: a pass that the reporter arms again by its own run,
// every two minutes for as long as the stand-in refuses the records it sends
// (see ZodDeferredWork's rearms). The wait drives a few of its rounds, then
// answers `rearming` instead of quiet, with nothing on the network and only
// that pass left, due a full round ahead on the clock.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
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
  bool quiet = false;        // nothing was left by the end
  bool rearming = false;     // only a pass the reporter keeps arming again was left (see above)
  double drivenSeconds = 0;  // how far the wait moved the virtual clock
  // Whether the stand-in may go. When re-arming, nothing is sent before the
  // re-armed pass's date, two minutes ahead on the clock, and a case's
  // process (one for each case) has ended long before that comes in real time.
  bool settled() const { return quiet || rearming; }
};

// The wait's own guard, in real time. Dates cost none of it; a request the
// stand-in leaves unanswered costs the grace below before its 60 s time-out
// is brought on (and the grace again for each date that falls before it); so
// a wait that meets the guard found the reporter, or the network under it,
// truly stuck.
inline constexpr std::chrono::seconds kReporterQuietGuard{90};
// How long a request may be out, in real time, with nothing else moving,
// before the wait takes the stand-in to keep silent. A loopback exchange
// takes milliseconds even on a loaded machine; one taken for silent that was
// not would see its time-out early.
inline constexpr double kReporterSilenceGraceSeconds = 5.0;
// How many rounds of a pass armed again by its own run the wait drives
// before it answers `rearming`.
inline constexpr int kReporterRearmsDriven = 2;
// Dates further ahead than this are none that a request in flight ends by
// (a paused transfer's time-out is put off without end).
inline constexpr double kReporterFarDateSeconds = 86400.0;

// Whether all that is left of the reporter's deferred work, as `pending`
// lists it, is a pass armed again by its own run more often than the wait
// drives, not yet due.
inline bool reporterOnlyRearming(const std::vector<ZodDeferredWork::Pending>& pending, double now) {
  return !pending.empty() && std::all_of(pending.begin(), pending.end(), [now](const ZodDeferredWork::Pending& p) {
    return p.rearms > kReporterRearmsDriven && p.due > now;
  });
}

// Whether a piece of `pending` is due by `now`: queued or running, it may
// still put a request on the network or take an upload's flag.
inline bool reporterWorkDue(const std::vector<ZodDeferredWork::Pending>& pending, double now) {
  return std::any_of(pending.begin(), pending.end(), [now](const ZodDeferredWork::Pending& p) { return p.due <= now; });
}

// The earliest date of `pending`, if any.
inline std::optional<double> reporterEarliest(const std::vector<ZodDeferredWork::Pending>& pending) {
  const auto first = std::min_element(pending.begin(), pending.end(),
                                      [](const auto& a, const auto& b) { return a.due < b.due; });
  return first == pending.end() ? std::nullopt : std::optional<double>(first->due);
}

// The earliest date after now that anything waits for (see
// pf::Clock::pendingDeadlines), short of a far one.
inline std::optional<double> earliestDateAhead(double now) {
  for (const double due : pf::Clock::pendingDeadlines()) {
    if (due > now) {
      if (due - now < kReporterFarDateSeconds) return due;
      break;
    }
  }
  return std::nullopt;
}

// Pumps the main run loop until the reporter has nothing left (see above),
// moving the virtual clock to each date its delayed work waits for once
// nothing of it is on the network, and to the earliest date of all once a
// request has been out for the grace, for `guard` of real time at most.
// `afterSessionLook`, where given, runs in each round between the session's
// answer and the readings after it: a test's way to land work in that gap.
inline ReporterQuiet waitForReporterQuiet(std::chrono::duration<double> guard = kReporterQuietGuard,
                                          const std::function<void()>& afterSessionLook = {}) {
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
  // Since when (real time) every look has found a task on the network, the
  // clock unmoved.
  std::optional<double> outSince;
  while (true) {
    // The flags and the deferred work are read on both sides of the
    // session's answer. After it: an outcome queued before it may have
    // started a retry, or queued the next piece of work. Before it: a piece
    // due then may put its request on the network just after the session
    // listed its tasks, and be gone by the second reading; until the session
    // is seen idle with nothing due before its answer, the clock stays.
    const double now = pf::Clock::monotonic();
    const std::chrono::duration<double> left(std::max(0.0, deadline - pf::Clock::realMonotonic()));
    const bool uploadingBefore = reporterUploading();
    const std::vector<ZodDeferredWork::Pending> before = deferred.pending();
    const bool idle = reporterSessionIdle(left);
    if (afterSessionLook) afterSessionLook();
    const std::vector<ZodDeferredWork::Pending> after = deferred.pending();
    const bool uploadingAfter = reporterUploading();
    if (!uploadingBefore && before.empty() && idle && after.empty() && !uploadingAfter) {
      result.quiet = true;
      return result;
    }
    if (!uploadingBefore && idle && reporterOnlyRearming(before, now) && reporterOnlyRearming(after, now) &&
        !uploadingAfter) {
      result.rearming = true;
      return result;
    }
    if (pf::Clock::realMonotonic() >= deadline) return result;
    if (idle && !reporterWorkDue(before, now)) {
      // Nothing on the network, nor about to go there: the next date the
      // reporter waits for comes at once.
      outSince.reset();
      const std::optional<double> next = reporterEarliest(after);
      if (next && *next > now && clock) {
        result.drivenSeconds += *next - now;
        clock->advance(*next - now);
      }
    } else if (idle) {
      // Work due runs in real time; the clock waits for it.
      outSince.reset();
    } else if (!outSince) {
      outSince = pf::Clock::realMonotonic();
    } else if (pf::Clock::realMonotonic() - *outSince >= kReporterSilenceGraceSeconds && clock) {
      // A request out for the grace: the stand-in keeps silent, and the
      // request ends by its time-out (or what falls due first comes first).
      if (const std::optional<double> due = earliestDateAhead(now)) {
        result.drivenSeconds += *due - now;
        clock->advance(*due - now);
      }
      outSince = pf::Clock::realMonotonic();
    }
    pf::RunLoop::main().runUntil([] { return false; }, 0.05);
  }
}

}  // namespace zod::testing

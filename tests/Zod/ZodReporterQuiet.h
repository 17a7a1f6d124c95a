// For fixtures that serve the crash reporter from a collection-server
// stand-in: waits until the reporter has nothing left that could still reach
// the stand-in, so that the stand-in can go without the reporter connecting
// to its freed port afterwards (another program may have been given it by
// then). Nothing left means: no upload holding its flag (a launch record
// with its one retry, an exception upload, a stall upload, an extension's
// exceptions), no task of the reporter's URL session unfinished, and none of
// the reporter's delayed or queued work that may start a send still to run
// (the module's start-up, a send's delay, the pass that sends what an upload
// left, the stall and kill reports: see ZodDeferredWork). Parts the process
// never made are not made here.
//
// What waits for a date waits on a virtual clock, which the wait moves to
// that date: the one in force, or, under the system clock, one it installs
// for its length (monotonic time goes on across both changes). So a fixture
// that ends with a send still in its delay costs no real time for it.
//
// The clock moves only when everything the reporter has under way waits for
// a date, never while something of it runs in real time, however long the
// machine takes over it. In one round the wait reads the uploads and the
// deferred work, has the session list its tasks, and reads them again; the
// clock moves only if
// - nothing of the deferred work is due at either reading (a piece about
//   to run may put its request out just after the listing),
// - each task listed is a request that a stand-in holds without answering
//   (sim::ZodCollector's noAnswer; a task is known by its body bytes, which
//   the reporter's request ids make its own): that one ends only by its
//   time-out, a timer on the clock; a request being answered, however
//   slowly, is let finish, and a peer that answers nothing and does not say
//   so holds the clock until the guard;
// - each upload that holds its flag, at both readings, waits for a date: it
//   is in its send delay (its delayed send is deferred work not yet due), or
//   its request is one of those held. An upload between its steps (reading
//   its records on a queue, its outcome being handled) holds the clock.
// With no task listed the clock goes to the reporter's earliest deferred
// date; with held requests out, to the earliest date anything waits for,
// which is their time-out unless something falls due before it.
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
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Zod/ZodRuntime.h"
#include "Zod/protocol/ZodNetRequest.h"
#include "Zod/upload/ZodBlockReportManager.h"
#include "Zod/upload/ZodCrashUploadHandler.h"
#include "Zod/upload/ZodExtensionExceptionManager.h"
#include "Zod/upload/ZodSummaryInfoHandler.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/net/URLSession.h"
#include "sim/zodcollect/ZodCollector.h"

namespace zod::testing {

// The reporter's URL session as listed once: whether it answered within the
// guard, and the bodies of its unfinished tasks ("" for a task without
// body bytes).
struct ReporterSessionLook {
  bool answered = false;
  std::vector<std::string> tasks;
  bool idle() const { return answered && tasks.empty(); }
  // Whether every task listed is a request that a stand-in holds unanswered.
  bool onlyHeldRequests() const {
    return answered && std::all_of(tasks.begin(), tasks.end(), [](const std::string& body) {
             return !body.empty() && sim::ZodCollector::holdsUnanswered(body);
           });
  }
  // Whether a task of these body bytes was listed.
  bool lists(const std::string& body) const { return std::find(tasks.begin(), tasks.end(), body) != tasks.end(); }
};

// Lists the tasks of the reporter's URL session. The answer comes on the
// session's callback queue, after the outcomes already queued there (a retry
// such an outcome starts is begun by then).
inline ReporterSessionLook reporterSessionLook(std::chrono::duration<double> guard) {
  ReporterSessionLook look;
  auto session = ZodRuntime::current().existing<pf::net::URLSession>();
  if (!session) {
    look.answered = true;
    return look;
  }
  struct Answer {
    std::mutex mutex;
    bool given = false;
    std::vector<std::string> tasks;
  };
  auto answer = std::make_shared<Answer>();
  session->getTasks([answer](std::vector<pf::net::URLSessionTaskPtr> data, std::vector<pf::net::URLSessionTaskPtr> upload,
                             std::vector<pf::net::URLSessionTaskPtr> download) {
    std::vector<std::string> tasks;
    for (const auto* list : {&data, &upload, &download}) {
      for (const pf::net::URLSessionTaskPtr& task : *list) {
        tasks.push_back(task ? task->originalRequest().httpBody().value_or("") : "");
      }
    }
    std::lock_guard<std::mutex> lock(answer->mutex);
    answer->tasks = std::move(tasks);
    answer->given = true;
  });
  const double deadline = pf::Clock::realMonotonic() + guard.count();
  while (true) {
    {
      std::lock_guard<std::mutex> lock(answer->mutex);
      if (answer->given) {
        look.answered = true;
        look.tasks = answer->tasks;
        return look;
      }
    }
    if (pf::Clock::realMonotonic() >= deadline) return look;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Whether no task of the reporter's URL session is unfinished.
inline bool reporterSessionIdle(std::chrono::duration<double> guard) { return reporterSessionLook(guard).idle(); }

// One of the reporter's uploads as the wait sees it.
struct ReporterUpload {
  bool flagged = false;  // holds its flag
  // The kind of its delayed send (see ZodDeferredWork), where it holds its
  // flag through a send delay; none where it has no such delay.
  const char* sendDelayKind = nullptr;
  // The body bytes of its latest send, if it made one.
  std::optional<std::string> sent;
};

// The body bytes of `request`'s latest send, if any.
inline std::optional<std::string> reporterSentBody(const std::shared_ptr<ZodNetRequest>& request) {
  if (!request) return std::nullopt;
  const ZodData body = request->retryPostData();
  if (!body) return std::nullopt;
  return std::string(body->begin(), body->end());
}

// The reporter's uploads that the process has made.
inline std::vector<ReporterUpload> reporterUploads() {
  ZodRuntime& runtime = ZodRuntime::current();
  std::vector<ReporterUpload> uploads;
  if (auto summary = runtime.existing<ZodSummaryInfoHandler>()) {
    uploads.push_back({summary->uploading(), "launch record send", reporterSentBody(summary->request())});
  }
  if (auto crashes = runtime.existing<ZodCrashUploadHandler>()) {
    uploads.push_back({crashes->isUploading(), "crash send", reporterSentBody(crashes->req())});
  }
  if (auto stalls = runtime.existing<ZodBlockReportManager>()) {
    if (auto task = stalls->reportTask()) uploads.push_back({task->isRunning(), nullptr, reporterSentBody(task->request())});
  }
  if (auto extensions = runtime.existing<ZodExtensionExceptionManager>()) {
    uploads.push_back({extensions->uploading(), nullptr, reporterSentBody(extensions->httpRequest())});
  }
  return uploads;
}

// Whether an upload of the reporter's holds its flag.
inline bool reporterUploading(const std::vector<ReporterUpload>& uploads) {
  return std::any_of(uploads.begin(), uploads.end(), [](const ReporterUpload& u) { return u.flagged; });
}
inline bool reporterUploading() { return reporterUploading(reporterUploads()); }

// Whether every upload of `uploads` that holds its flag waits for a date of
// the clock: in its send delay (a piece of that kind in `pending`, not due
// by `now`), or for a request of its own that `look` lists and a stand-in
// holds unanswered (its time-out).
inline bool reporterUploadsWaitForDates(const std::vector<ReporterUpload>& uploads,
                                        const std::vector<ZodDeferredWork::Pending>& pending, double now,
                                        const ReporterSessionLook& look) {
  return std::all_of(uploads.begin(), uploads.end(), [&](const ReporterUpload& u) {
    if (!u.flagged) return true;
    if (u.sendDelayKind && std::any_of(pending.begin(), pending.end(), [&](const ZodDeferredWork::Pending& p) {
          return p.kind == u.sendDelayKind && p.due > now;
        })) {
      return true;
    }
    return u.sent && look.lists(*u.sent) && sim::ZodCollector::holdsUnanswered(*u.sent);
  });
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

// The wait's own guard, in real time. Dates cost none of it, nor does a
// request that a stand-in holds: so a wait that meets the guard found the
// reporter, or the network under it, stuck (or a peer that answers nothing
// and is no stand-in that says so).
inline constexpr std::chrono::seconds kReporterQuietGuard{90};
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
// moving the virtual clock to the next date once all the reporter has under
// way waits for one, for `guard` of real time at most. `afterSessionLook`,
// where given, runs in each round between the session's answer and the
// readings after it: a test's way to land work in that gap.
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
  while (true) {
    // The uploads and the deferred work are read on both sides of the
    // session's answer. After it: an outcome queued before it may have
    // started a retry, or queued the next piece of work. Before it: a piece
    // due then may put its request out just after the session listed its
    // tasks, and be gone by the second reading.
    const double now = pf::Clock::monotonic();
    const std::chrono::duration<double> left(std::max(0.0, deadline - pf::Clock::realMonotonic()));
    const std::vector<ReporterUpload> uploadsBefore = reporterUploads();
    const std::vector<ZodDeferredWork::Pending> before = deferred.pending();
    const ReporterSessionLook look = reporterSessionLook(left);
    if (afterSessionLook) afterSessionLook();
    const std::vector<ZodDeferredWork::Pending> after = deferred.pending();
    const std::vector<ReporterUpload> uploadsAfter = reporterUploads();
    const bool uploading = reporterUploading(uploadsBefore) || reporterUploading(uploadsAfter);
    if (!uploading && before.empty() && look.idle() && after.empty()) {
      result.quiet = true;
      return result;
    }
    if (!uploading && look.idle() && reporterOnlyRearming(before, now) && reporterOnlyRearming(after, now)) {
      result.rearming = true;
      return result;
    }
    if (pf::Clock::realMonotonic() >= deadline) return result;
    const bool waitsForDates = clock && !reporterWorkDue(before, now) && !reporterWorkDue(after, now) &&
                               look.onlyHeldRequests() &&
                               reporterUploadsWaitForDates(uploadsBefore, before, now, look) &&
                               reporterUploadsWaitForDates(uploadsAfter, after, now, look);
    if (waitsForDates) {
      // Nothing runs in real time: the next date comes at once. With
      // nothing out, the reporter's own; with held requests out, whatever
      // comes first (their time-out, unless something falls due before).
      const std::optional<double> next = look.idle() ? reporterEarliest(after) : earliestDateAhead(now);
      if (next && *next > now) {
        result.drivenSeconds += *next - now;
        clock->advance(*next - now);
      }
    }
    pf::RunLoop::main().runUntil([] { return false; }, 0.05);
  }
}

}  // namespace zod::testing

// brenoxa — the app's process entry: runs the application loop headless with
// AppDelegate, or, with --drive, under a driver script (app/driver/Driver.h).
//
//   brenoxa [--drive FILE.js] [--timeout SECONDS] [--snapshots FOLDER]
//           [--snapshot-prefix TEXT] [--help]
//
// Other apps of the machine (the Yoowa app stand-in) run as processes of
// their own: URL schemes go through the device directory's socket registry.
//
// Environment: BRENOXA_HOME (the app's home; the platform's default when
// unset), BRENOXA_RESOURCES (the bundle; defaults to the build's assembled
// bundle), BRENOXA_SERVER (the app server's base URL, overriding the
// setting "AppServerBaseURL"; "breno-mobile/" is added to one given without
// a path), BRENOXA_SETTING_<key> for any other setting,
// BRENOXA_DRIVE_TRACE (with --drive: a file for app/driver/DriverTrace.h),
// BRENOXA_STARTUP_TRACE=1 (each start-up step's time on standard error,
// platform/foundation/StartupTrace.h).
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "app/driver/Driver.h"
#include "app/driver/DriverTrace.h"
#include "app/model/RegisterModels.h"
#include "app/screens/BaseVController.h"
#include "app/screens/AppDelegate.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/RunLoopThread.h"
#include "platform/foundation/Settings.h"
#include "platform/foundation/StartupTrace.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/TextMeasurer.h"
#include "platform/jsc/WebThread.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/SocketURLSchemeRegistry.h"
#include "platform/uikit/URLSchemeRegistry.h"
#include "platform/uikit/Window.h"
#include "platform/webview/WebView.h"

#ifndef BRENOXA_DEFAULT_BUNDLE
#define BRENOXA_DEFAULT_BUNDLE ""
#endif

namespace {

constexpr const char* kUsage =
    "usage: brenoxa [--drive FILE.js] [--timeout SECONDS] [--snapshots FOLDER] [--snapshot-prefix TEXT]\n";

constexpr const char* kHelp =
    "brenoxa is the ordering app of dealers and service stations (sign-in, catalogue, cart, orders,\n"
    "payment with Yoowa Pay, e-wallet), run headless: nothing is drawn on a display. With --drive a\n"
    "script uses it as a person would, through the same pages a phone shows, against the company's\n"
    "app server; without, it starts and runs until it is stopped. scripts/run-demo runs it so\n"
    "against local stand-ins of its servers.\n"
    "\n"
    "Options:\n"
    "  --drive FILE.js           steer the app with a driver script (app/driver/Driver.h lists what\n"
    "                            it offers); the exit status says whether it reached its end\n"
    "  --timeout SECONDS         with --drive: end the run as failed once it has run this long (time\n"
    "                            it spends stopped, as by Ctrl-Z, is not counted; default 300)\n"
    "  --snapshots FOLDER        with --drive: write the pictures the script takes (PNG) there\n"
    "  --snapshot-prefix TEXT    put TEXT before each picture's name\n"
    "  --help                    print this and exit\n"
    "\n"
    "Environment:\n"
    "  BRENOXA_SERVER            the app server's base URL: http(s)://HOST[:PORT]/breno-mobile/;\n"
    "                            given without a path, breno-mobile/ is added (default: the\n"
    "                            setting AppServerBaseURL)\n"
    "  BRENOXA_SETTING_<KEY>     the value of setting KEY of resources/Settings.plist, e.g.\n"
    "                            BRENOXA_SETTING_YoowaPayURL\n"
    "  BRENOXA_HOME              the app's home: its store, user defaults and keychain\n"
    "                            (default ~/.local/share/brenoxa)\n"
    "  BRENOXA_DEVICE_DIR        the folder shared by the apps of this device: URL schemes, device\n"
    "                            id (default ~/.local/share/brenoxa-device)\n"
    "  BRENOXA_RESOURCES         the app's bundle (default: the one the build assembled)\n"
    "  BRENOXA_SCREEN            the screen as WIDTHxHEIGHT[@SCALE] in points\n"
    "  BRENOXA_LANGUAGES         preferred languages, comma-separated (default from LANGUAGE)\n"
    "  BRENOXA_DRIVE_TRACE       with --drive: a file for a JSON line per page call, screen and\n"
    "                            alert\n"
    "  BRENOXA_STARTUP_TRACE=1   each start-up step's time on standard error\n";

int usage(const std::string& problem) {
  std::fprintf(stderr, "brenoxa: %s\n%s(brenoxa --help says more)\n", problem.c_str(), kUsage);
  return 2;
}

// The path every address of the app server sits under.
constexpr const char* kAppServerPath = "breno-mobile/";

// The app server's base URL from BRENOXA_SERVER: an http(s) URL whose path
// is the app's "breno-mobile/" (the trailing slash may be left out), or none
// at all, when that path is added. Nullopt, with a message said, otherwise.
std::optional<std::string> appServerBase(std::string url) {
  const std::size_t scheme = url.find("://");
  const std::string name = scheme == std::string::npos ? std::string() : url.substr(0, scheme);
  const std::size_t slash = scheme == std::string::npos ? std::string::npos : url.find('/', scheme + 3);
  const std::string host = scheme == std::string::npos ? std::string() : url.substr(scheme + 3, slash - scheme - 3);
  std::string path = slash == std::string::npos ? std::string() : url.substr(slash + 1);
  if (!path.empty() && path.back() != '/') path += '/';
  if ((name == "http" || name == "https") && !host.empty() && url.find_first_of("?#") == std::string::npos &&
      (path.empty() || path == kAppServerPath)) {
    return url.substr(0, slash) + "/" + kAppServerPath;
  }
  std::fprintf(stderr,
               "brenoxa: BRENOXA_SERVER=%s is not the app server's base URL: it is expected as\n"
               "http(s)://HOST[:PORT]/%s (or http(s)://HOST[:PORT], to which %s is added)\n",
               url.c_str(), kAppServerPath, kAppServerPath);
  return std::nullopt;
}

// Variables of our own that stand for settings; false (said) when one is
// not usable.
bool applyEnvironment() {
  const char* bundle = std::getenv("BRENOXA_RESOURCES");
  if ((!bundle || !*bundle) && *BRENOXA_DEFAULT_BUNDLE) {
    ::setenv("BRENOXA_RESOURCES", BRENOXA_DEFAULT_BUNDLE, 1);
  }
  if (const char* server = std::getenv("BRENOXA_SERVER"); server && *server) {
    const std::optional<std::string> base = appServerBase(server);
    if (!base) return false;
    ::setenv(pf::Settings::environmentName("AppServerBaseURL").c_str(), base->c_str(), 1);
  }
  return true;
}

// How long the driver waits at most for the first page before it starts.
constexpr double kFirstPageGuardSeconds = 30;

// The window's first screen is there and, when it is a page screen, its page
// has finished loading or failed.
bool firstPageSettled() {
  pf::Window* window = pf::Application::shared().keyWindow();
  if (!window || !window->rootViewController()) return false;
  auto page = std::dynamic_pointer_cast<app::BaseVController>(window->rootViewController());
  if (!page) return true;
  std::shared_ptr<pf::WebView> web = page->webOne();
  return !web || !web->isLoading();
}

// The end of the process. Every long-lived thread of ours ends here, joined,
// before exit() tears down the libraries they use (TLS, the script engine):
// first the pages' thread (its scripts start network work; a script that
// never ends is stopped at its next call on native code), then every other
// enrolled thread, latest started first (the network threads of the SDKs and
// of the platform), and last the worker pool and timer thread that all of
// them hand work to. A thread still busy after its guard is named on the log
// and left, and the process then ends without the libraries' teardown
// (pf::exitAfterStoppingThreads). No static object of ours is destroyed
// either way (pf::NoDestructor), and main's own objects are never destroyed
// before that end: what a left thread reaches stays.
[[noreturn]] void endProcess(int status) {
  // Withdraws this app's scheme claims and sockets from the device directory.
  pf::URLSchemeRegistry::install(nullptr);
  pf::WebThread::shutdown();
  pf::exitAfterStoppingThreads(status);
}

// What the SIGCONT handler of StoppedTime (below) reads and writes, in
// CLOCK_MONOTONIC nanoseconds: the latest moment the process was seen
// running, and the time counted stopped so far. Lock-free atomics, all a
// handler may touch; one StoppedTime at a time uses them.
struct StopMarks {
  std::atomic<std::int64_t> seenRunning{0};
  std::atomic<std::int64_t> stopped{0};
};
static_assert(std::atomic<std::int64_t>::is_always_lock_free);
StopMarks gStopMarks;

std::int64_t monotonicNanos() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Moves `mark` on to `to`, never back (the handler may come between a
// reading and its store).
void raiseTo(std::atomic<std::int64_t>& mark, std::int64_t to) {
  std::int64_t seen = mark.load(std::memory_order_relaxed);
  while (seen < to && !mark.compare_exchange_weak(seen, to, std::memory_order_release, std::memory_order_relaxed)) {
  }
}

// Runs once the process is continued, on the watcher's thread (the only one
// that takes SIGCONT): no thread ran between the stop and now, so the time
// since the process was last seen running was spent stopped.
extern "C" void noteContinued(int) {
  const int saved = errno;
  const std::int64_t now = monotonicNanos();
  const std::int64_t seen = gStopMarks.seenRunning.load(std::memory_order_relaxed);
  if (now > seen) gStopMarks.stopped.fetch_add(now - seen, std::memory_order_relaxed);
  raiseTo(gStopMarks.seenRunning, now);
  errno = saved;
}

// SIGCONT is held in every thread of a driven run but StoppedTime's own:
// blocked from the start of main, before the first thread, so that each
// thread started since has it blocked too, and the handler above always runs
// on the watcher. (A blocked SIGCONT still continues the process.)
void holdContinueSignal() {
  sigset_t continued;
  sigemptyset(&continued);
  sigaddset(&continued, SIGCONT);
  ::pthread_sigmask(SIG_BLOCK, &continued, nullptr);
}

// The time this process has spent stopped (SIGSTOP, or Ctrl-Z, and then
// SIGCONT) while it is kept: a driven run's guard and its waits count only
// the time the app could run, so that a run paused and resumed (the demo's
// Ctrl-Z and fg) is not failed for the pause.
//
// A thread of its own marks the process as running each tenth of a second,
// waiting between in epoll_wait, and takes SIGCONT, which every other thread
// holds (holdContinueSignal). A stop stops it too, wherever it is (in its
// wait, between two waits, or waiting for a processor on a loaded machine),
// and once continued the handler runs on it before anything else of it: it
// counts the time since the last mark as stopped. That is the pause and at
// most one tenth of a second more (or however long the thread waited for a
// processor before the stop): never less. A watcher that is late with its
// mark, with no continue, counts nothing; a SIGCONT to a process that was
// not stopped counts the time since the last mark.
//
// Until the handler has run, the time since the last mark counts as stopped
// meanwhile, so that the main thread, which may run on first once
// continued, never takes a pause for time the app ran; once the mark is
// back, only what the handler counted counts.
class StoppedTime {
 public:
  // On the main thread, with SIGCONT held (holdContinueSignal).
  StoppedTime() {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event event{};
    event.events = EPOLLIN;
    // (Without them nothing is counted: the guard counts every second.)
    if (epoll_ < 0 || wake_ < 0 || ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event) != 0) return;
    gStopMarks.stopped.store(0, std::memory_order_relaxed);
    raiseTo(gStopMarks.seenRunning, monotonicNanos());
    struct sigaction action {};
    action.sa_handler = noteContinued;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    if (::sigaction(SIGCONT, &action, &previous_) != 0) return;
    handling_ = true;
    watching_.store(true);
    thread_ = std::thread([this] { watch(); });
  }
  ~StoppedTime() { stop(); }
  StoppedTime(const StoppedTime&) = delete;
  StoppedTime& operator=(const StoppedTime&) = delete;

  // Ends the watcher, joined; what was counted stays. Main thread.
  void stop() {
    if (thread_.joinable()) {
      const std::uint64_t one = 1;
      (void)!::write(wake_, &one, sizeof one);
      thread_.join();
    }
    if (handling_) ::sigaction(SIGCONT, &previous_, nullptr);
    handling_ = false;
    if (wake_ >= 0) ::close(wake_);
    if (epoll_ >= 0) ::close(epoll_);
    wake_ = epoll_ = -1;
  }

  double seconds() const {
    // The mark first: a reader that sees the handler's mark sees its count.
    const std::int64_t seen = gStopMarks.seenRunning.load(std::memory_order_acquire);
    std::int64_t stopped = gStopMarks.stopped.load(std::memory_order_relaxed);
    if (watching_.load()) stopped += std::max<std::int64_t>(0, monotonicNanos() - seen);
    return static_cast<double>(stopped) / 1e9;
  }

 private:
  static constexpr int kMarkMilliseconds = 100;

  void watch() {
    // (Named for those who look at the process's threads.)
    ::pthread_setname_np(::pthread_self(), "stopped-time");
    sigset_t continued;
    sigemptyset(&continued);
    sigaddset(&continued, SIGCONT);
    ::pthread_sigmask(SIG_UNBLOCK, &continued, nullptr);
    for (;;) {
      raiseTo(gStopMarks.seenRunning, monotonicNanos());
      epoll_event event{};
      const int n = ::epoll_wait(epoll_, &event, 1, kMarkMilliseconds);
      // (EINTR: the handler ran here.)
      if (n > 0 || (n < 0 && errno != EINTR)) break;  // asked to end, or it cannot wait
    }
    ::pthread_sigmask(SIG_BLOCK, &continued, nullptr);
    watching_.store(false);
  }

  int epoll_ = -1;
  int wake_ = -1;
  bool handling_ = false;
  struct sigaction previous_ {};
  std::atomic<bool> watching_{false};
  std::thread thread_;
};

// Runs the main loop until `finished` holds or the app has run for
// `seconds` (time it spent stopped not counted); false in the second case.
bool runFor(const std::function<bool()>& finished, double seconds, const StoppedTime& stopped) {
  const double began = pf::Clock::realMonotonic();
  for (;;) {
    const double left = seconds - (pf::Clock::realMonotonic() - began - stopped.seconds());
    if (left <= 0) return finished();
    if (pf::RunLoop::main().runUntil(finished, left)) return true;
  }
}

int drive(const std::string& path, double guardSeconds, double start, const std::string& snapshots,
          const std::string& snapshotPrefix) {
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "brenoxa: cannot read the driver script %s\n", path.c_str());
    return 2;
  }
  std::stringstream script;
  script << in.rdbuf();

  // What the run did, for end-to-end checks ($BRENOXA_DRIVE_TRACE).
  std::unique_ptr<app::DriverTrace> trace = app::DriverTrace::fromEnvironment(start);
  auto delegate = std::make_shared<app::AppDelegate>();
  pf::Application& application = pf::Application::shared();
  application.launch(delegate);
  pf::startup::mark("launched");

  // The driver (a script engine of its own, tens of milliseconds to make)
  // starts once the first screen's page has finished loading or failed, so
  // that it does not hold up that load's last step on the main thread. Its
  // waits look at the app's state and a page screen's wait answers the time
  // its page finished, so it misses nothing.
  const double firstPageGuard = std::min(guardSeconds, kFirstPageGuardSeconds);
  pf::RunLoop::main().runUntil(firstPageSettled, firstPageGuard);
  // Made before the driver, whose waits ask it; its watcher is joined at
  // the end, the object kept.
  StoppedTime stopped;
  auto driver = std::make_unique<app::Driver>(app::Driver::Options{
      .out = stdout,
      .startMonotonic = start,
      .defaultTimeout = 30,
      .stoppedSeconds = [&stopped] { return stopped.seconds(); },
      .snapshotFolder = snapshots,
      .snapshotPrefix = snapshotPrefix});
  driver->start(script.str(), path);
  pf::startup::mark("driver-started");
  const bool done = runFor([&] { return driver->finished(); }, guardSeconds, stopped);
  if (!done) driver->fail("the driver script did not finish within " + std::to_string(guardSeconds) + " s");
  trace.reset();  // its last line: the state the script ended in
  // The pages go first: a page's script still running (a loop of calls on
  // native code) is stopped before the app saves its state and goes.
  pf::WebThread::shutdown();
  application.terminate();
  int status = 0;
  if (!driver->succeeded()) {
    std::fprintf(stderr, "brenoxa: driver failed: %s\n", driver->failure().c_str());
    status = 1;
  }
  // The watcher is joined before the end, as every thread of ours is; what
  // it counted stays for anything that still asks.
  stopped.stop();
  // Ends from here: the driver, the delegate and what they hold are never
  // destroyed under a thread that is still at work.
  endProcess(status);
}

}  // namespace

int main(int argc, char** argv) {
  const double start = pf::Clock::monotonic();
  pf::startup::begin(pf::Clock::realMonotonic());
  std::string script;
  std::string snapshots;
  std::string snapshotPrefix;
  double guard = 300;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool valued = arg == "--drive" || arg == "--snapshots" || arg == "--snapshot-prefix" || arg == "--timeout";
    if (arg == "--help" || arg == "-h") {
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (!valued) return usage(arg.rfind('-', 0) == 0 ? "unknown option " + arg : "unexpected argument " + arg);
    if (i + 1 >= argc) return usage(arg + " needs a value");
    const std::string value = argv[++i];
    if (arg == "--drive") {
      script = value;
    } else if (arg == "--snapshots") {
      snapshots = value;
    } else if (arg == "--snapshot-prefix") {
      snapshotPrefix = value;
    } else {
      char* end = nullptr;
      guard = std::strtod(value.c_str(), &end);
      if (end == value.c_str() || *end != '\0' || !(guard > 0)) {
        return usage("--timeout needs a number of seconds above 0, not " + value);
      }
    }
  }
  // Before the first thread (StoppedTime).
  if (!script.empty()) holdContinueSignal();
  if (!applyEnvironment()) return 2;
  app::registerModels();
  pf::startup::mark("models-registered");
  pf::RunLoop::markMainThread();
  // The pages' thread and its script engine get ready meanwhile, and so do
  // the fonts (the first text measured loads them: the overlay's Chinese
  // status text, early in start-up).
  pf::WebThread::shared();
  pf::dispatch::async(pf::dispatch::globalQueue(pf::dispatch::Priority::Low), [] {
    pf::TextAttributes attrs;
    attrs.font = pf::Font::systemFont(15);
    pf::measureText("请稍候 Ag", attrs);
  });
  pf::URLSchemeRegistry::install(std::make_shared<pf::SocketURLSchemeRegistry>());
  pf::startup::mark("url-schemes");
  const int status = script.empty() ? pf::Application::main(argc, argv, std::make_shared<app::AppDelegate>())
                                    : drive(script, guard, start, snapshots, snapshotPrefix);
  endProcess(status);
}

// brenoxa — the app's process entry: runs the application loop headless with
// AppDelegate, or, with --drive, under a driver script (app/driver/Driver.h).
//
//   brenoxa [--drive FILE.js] [--timeout SECONDS] [--snapshots FOLDER]
//           [--snapshot-prefix TEXT]
//
// Other apps of the machine (the Yoowa app stand-in) run as processes of
// their own: URL schemes go through the device directory's socket registry.
//
// Environment: BRENOXA_HOME (the app's home; the platform's default when
// unset), BRENOXA_RESOURCES (the bundle; defaults to the build's assembled
// bundle), BRENOXA_SERVER (the app server's base URL, overriding the
// setting "AppServerBaseURL"), BRENOXA_SETTING_<key> for any other setting,
// BRENOXA_DRIVE_TRACE (with --drive: a file for app/driver/DriverTrace.h),
// BRENOXA_STARTUP_TRACE=1 (each start-up step's time on standard error,
// platform/foundation/StartupTrace.h).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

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

int usage() {
  std::fprintf(stderr,
               "usage: brenoxa [--drive FILE.js] [--timeout SECONDS] [--snapshots FOLDER] "
               "[--snapshot-prefix TEXT]\n");
  return 2;
}

// Variables of our own that stand for settings.
void applyEnvironment() {
  const char* bundle = std::getenv("BRENOXA_RESOURCES");
  if ((!bundle || !*bundle) && *BRENOXA_DEFAULT_BUNDLE) {
    ::setenv("BRENOXA_RESOURCES", BRENOXA_DEFAULT_BUNDLE, 1);
  }
  if (const char* server = std::getenv("BRENOXA_SERVER"); server && *server) {
    std::string base = server;
    if (base.back() != '/') base += '/';
    ::setenv(pf::Settings::environmentName("AppServerBaseURL").c_str(), base.c_str(), 1);
  }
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
  auto driver = std::make_unique<app::Driver>(app::Driver::Options{
      .out = stdout,
      .startMonotonic = start,
      .defaultTimeout = 30,
      .snapshotFolder = snapshots,
      .snapshotPrefix = snapshotPrefix});
  driver->start(script.str(), path);
  pf::startup::mark("driver-started");
  bool done = pf::RunLoop::main().runUntil([&] { return driver->finished(); }, guardSeconds);
  if (!done) driver->fail("the driver script did not finish within " + std::to_string(guardSeconds) + " s");
  trace.reset();  // its last line: the state the script ended in
  application.terminate();
  if (!driver->succeeded()) {
    std::fprintf(stderr, "brenoxa: driver failed: %s\n", driver->failure().c_str());
    return 1;
  }
  return 0;
}

// Every long-lived thread of ours ends here, joined, before exit() tears
// down the libraries they use (TLS, the script engine) and the static
// objects: first the pages' thread (its scripts start network work), then
// every other enrolled thread, latest started first (the network threads of
// the SDKs and of the platform), and last the worker pool and timer thread
// that all of them hand work to. A thread still busy after its guard is
// named on the log and left.
void shutdownThreads() {
  pf::WebThread::shutdown();
  pf::stopProcessThreads();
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
    std::string arg = argv[i];
    if (arg == "--drive" && i + 1 < argc) {
      script = argv[++i];
    } else if (arg == "--snapshots" && i + 1 < argc) {
      snapshots = argv[++i];
    } else if (arg == "--snapshot-prefix" && i + 1 < argc) {
      snapshotPrefix = argv[++i];
    } else if (arg == "--timeout" && i + 1 < argc) {
      guard = std::atof(argv[++i]);
      if (guard <= 0) return usage();
    } else {
      return usage();
    }
  }
  applyEnvironment();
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
  // Withdraws this app's scheme claims and sockets from the device directory.
  pf::URLSchemeRegistry::install(nullptr);
  shutdownThreads();
  return status;
}

// A run of an application that installs the crash reporter for real, for
// the kill-detection tests: it installs, waits for the reporter's start-up
// in the background, does what its mode says, writes "ready" on its output
// and runs its main loop until the test ends it (or it crashes itself).
//
// Modes: foreground, memory (a memory warning first), background (the
// application went to the background), crash (a user id set, then SIGSEGV
// raised at once), toggle-crash
// (a strategy switches the module off and another on again, then SIGSEGV),
// early-crash (SIGSEGV 100 ms after the install with nothing set since; it
// first prints the process id and device id it knows).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "Zod/crashhandler/CrashReporter.h"
#include "Zod/crashhandler/internal/ZodCrashModule.h"
#include "Zod/protocol/ZodLocalStrategy.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Settings.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/uikit/UIKitConstants.h"

namespace {

constexpr double kGuardSeconds = 60.0;
constexpr const char* kCrashingUser = "dealer-signed-in-at-the-crash";

void say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

bool until(const std::function<bool()>& done) { return pf::RunLoop::main().runUntil(done, kGuardSeconds); }

std::shared_ptr<zod::ZodLocalStrategy> strategy(bool enable, std::int64_t updated) {
  auto s = std::make_shared<zod::ZodLocalStrategy>();
  s->enable = enable;
  s->setUrl(zod::ZodLocalStrategy::httpsSyncUrl());
  s->setExpUrl(zod::ZodLocalStrategy::httpsSyncUrl());
  s->setStrategylastUpdateTime(updated);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  pf::RunLoop::markMainThread();
  if (argc < 2) return 2;
  const std::string mode = argv[1];
  zod::CrashReporter& reporter = zod::CrashReporter::sharedInstance();
  zod::ZodCrashModule& module = zod::ZodCrashModule::sharedInstance();
  reporter.enableLog(true);
  if (!reporter.installWithAppId(pf::Settings::string("CrashReporterAppId"))) return 3;
  const auto installed = std::chrono::steady_clock::now();
  if (!until([&] { return module.backgroundStartupsFinished() >= 1; })) return 4;
  pf::UserDefaults& defaults = pf::UserDefaults::standard();
  pf::NotificationCenter& center = pf::NotificationCenter::defaultCenter();

  if (mode == "memory") {
    center.post(pf::kApplicationDidReceiveMemoryWarningNotification);
    if (!until([&] { return defaults.boolForKey("ZodAppDidReceiveLowMemoryNotification"); })) return 5;
  } else if (mode == "background") {
    center.post(pf::kApplicationDidEnterBackgroundNotification);
    if (!until([&] { return defaults.boolForKey("ZodAppWentIntoBackgroundSafely"); })) return 5;
    // What the background handler left is on disk before the test kills the run.
    defaults.synchronize();
  } else if (mode == "crash") {
    // A user signing in just before the crash: the record carries that id.
    reporter.setUserId(std::string(kCrashingUser));
    say("ready");
    reporter.testSignalError();
    return 6;
  } else if (mode == "early-crash") {
    // Within the first instants of the run: the start-up's facts are what
    // the record has, no setter since published them.
    const auto at = installed + std::chrono::milliseconds(100);
    until([&] { return std::chrono::steady_clock::now() >= at; });
    std::printf("facts: pid=%d udid=%s\n", static_cast<int>(::getpid()),
                reporter.deviceIdentifier().value_or("").c_str());
    say("ready");
    reporter.testSignalError();
    return 6;
  } else if (mode == "toggle-crash") {
    module.processStrategy(strategy(false, 1));
    std::printf("off: enabled=%d handler=%d\n", module.isModuleEnabled(), reporter.checkSignalHandler());
    module.processStrategy(strategy(true, 2));
    std::printf("on: enabled=%d handler=%d\n", module.isModuleEnabled(), reporter.checkSignalHandler());
    if (!until([&] { return module.backgroundStartupsFinished() >= 2; })) return 5;
    say("ready");
    reporter.testSignalError();
    return 6;
  } else if (mode != "foreground") {
    return 2;
  }
  say("ready");
  until([] { return false; });
  return 0;
}

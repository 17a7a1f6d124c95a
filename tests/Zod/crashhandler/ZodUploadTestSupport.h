// The world of the upload tests: a home and bundle of their own (application
// version "2.1(37)", the application's settings), virtual time starting now
// (or, for a test of what happens without it, the system clock), a network of
// the test's choosing, and the collection-server stand-in over HTTPS (its
// test CA trusted) as the built-in sync address.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Zod/VURReachability.h"
#include "Zod/ZodConsoleLog.h"
#include "Zod/ZodInfo.h"
#include "Zod/ZodModelBase.h"
#include "Zod/crashhandler/internal/ZodCrashModule.h"
#include "Zod/crash/ZodCrashHandler.h"
#include "Zod/crash/ZodFilePersistHandler.h"
#include "Zod/protocol/ZodExpObj.h"
#include "Zod/protocol/ZodLocalStrategy.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Settings.h"
#include "platform/net/Reachability.h"
#include "platform/net/Trust.h"
#include "sim/TestCertificates.h"
#include "sim/zodcollect/ZodCollector.h"
#include "tests/Zod/ZodReporterQuiet.h"
#include "tests/Zod/ZodTestHome.h"
#include "tests/support/TestSupport.h"

namespace zod::testing {

inline constexpr double kGuard = 30.0;

enum class Network { WiFi, Cellular };
enum class Time { Virtual, System };

class UploadWorld {
 public:
  explicit UploadWorld(Network network = Network::WiFi, Time time = Time::Virtual)
      : clock_(time == Time::Virtual ? std::make_unique<pf::ScopedVirtualClock>(pf::Clock::now()) : nullptr) {
    // The application's settings (endpoints, keys) beside the test's Info.plist.
    pf::testing::writeFile(std::string(std::getenv("BRENOXA_RESOURCES")) + "/Settings.plist",
                           pf::testing::readFile(std::string(BRENOXA_SOURCE_DIR) + "/resources/Settings.plist"));
    // Certificates are checked against wall time: the virtual clock starts now.
    ca_ = sim::TestCertificates::makeCA();
    pf::net::addTrustedAnchor(pf::net::Certificate::createWithPEM(ca_->certificatePEM()));
    sim::ZodCollector::Options options;
    options.identity = sim::TestCertificates::makeServer(*ca_);
    options.requestKey = pf::Settings::string("ZodRequestKey");
    options.responseKey = pf::Settings::string("ZodResponseKey");
    collector_ = sim::ZodCollector::start(options);
    ::setenv(pf::Settings::environmentName(ZodLocalStrategy::kSyncUrlSetting).c_str(), collector_->syncURL().c_str(),
             1);
    const std::uint32_t flags = network == Network::WiFi ? 0x2u : 0x40002u;
    VURReachability::setSharedSource(std::make_shared<pf::net::FakeReachabilitySource>(flags));
    auto info = ZodInfo::sharedInfo();
    const std::uint64_t state = network == Network::WiFi ? 1 : 2;
    loop().runUntil([&] { return info->reachabilityState() == state; }, kGuard);
    setConsoleLogLevel(5);
    store().loadAllDatas();
  }
  ~UploadWorld() {
    // What the reporter said, for a failed test.
    if (::testing::Test::HasFailure()) {
      for (const std::string& line : log_.lines()) std::fprintf(stderr, "log: %s\n", line.c_str());
    }
    store().waitForPendingJobs();
    // The stand-in and its address go once the reporter is quiet (StandInKeeper).
  }
  UploadWorld(const UploadWorld&) = delete;
  UploadWorld& operator=(const UploadWorld&) = delete;

  static pf::RunLoop& loop() { return pf::RunLoop::main(); }
  static ZodFilePersistHandler& store() { return ZodCrashHandler::sharedInstance().store(); }
  sim::ZodCollector& collector() { return *collector_; }
  pf::ScopedVirtualClock& clock() { return *clock_; }
  pf::LogCapture& log() { return log_; }

  // Pumps the main loop until `done` (30 s of real time at most).
  static bool until(const std::function<bool()>& done) { return loop().runUntil(done, kGuard); }
  // Moves virtual time once a timer due within `seconds` is armed.
  bool advanceWhenArmed(double seconds) { return pf::testing::advanceWhenArmed(*clock_, seconds); }

  // Puts in force a strategy whose addresses are the stand-in's.
  void strategyInForce(bool userInfoEnable = true) {
    auto strategy = std::make_shared<ZodLocalStrategy>();
    strategy->setUrl(collector_->syncURL());
    strategy->setExpUrl(collector_->syncURL());
    strategy->userInfoEnable = userInfoEnable;
    ZodCrashModule::sharedInstance().setLocalStrategy(strategy);
  }

  // The accepted requests of `cmd` once `count` of them have come.
  std::vector<sim::ZodCollector::Received> accepted(std::int32_t cmd, std::size_t count) {
    until([&] { return collector_->accepted(cmd).size() >= count; });
    return collector_->accepted(cmd);
  }

 private:
  // Holds back the stand-in's end until the reporter has nothing left to
  // send: uploads may run on after the test (one a report started and the
  // test did not wait for, a retry of a failed one, a pass armed for later)
  // and must reach the stand-in, never its freed port, which another program
  // may have been given by then. It waits while the virtual clock is still in
  // force, and moves it to the dates the reporter waits for. A pass that the
  // stand-in keeps refusing is left re-armed (see waitForReporterQuiet).
  struct StandInKeeper {
    StandInKeeper() = default;
    StandInKeeper(const StandInKeeper&) = delete;
    StandInKeeper& operator=(const StandInKeeper&) = delete;
    ~StandInKeeper() {
      EXPECT_TRUE(waitForReporterQuiet().settled()) << "the crash reporter still sends after the test";
      ::unsetenv(pf::Settings::environmentName(ZodLocalStrategy::kSyncUrlSetting).c_str());
    }
  };

  ZodTestHome home_;
  // Members end in reverse order: the keeper's wait, then the clock, then
  // the stand-in.
  std::unique_ptr<sim::ZodCollector> collector_;
  std::unique_ptr<pf::ScopedVirtualClock> clock_;
  StandInKeeper keeper_;
  pf::LogCapture log_;
  sim::IdentityPtr ca_;
};

// Now (virtual), in milliseconds since 1970.
inline std::int64_t nowMs() { return static_cast<std::int64_t>(pf::Clock::now() * 1000.0); }

// A reported exception of the application version now in force, its call
// stack padded by `padding` bytes (the store counts a record's size by its
// archived form).
inline std::shared_ptr<ZodExpObj> storedRecord(const std::string& hash, std::int64_t cashTimeMs,
                                               std::size_t padding = 0) {
  auto r = ZodExpObj::make();
  r->hash = hash;
  r->cashTime = cashTimeMs;
  r->time = cashTimeMs;
  r->crashType = "102";
  r->exceptionType = "E" + hash;
  r->causedBy = "because " + hash;
  r->callStack = "0 App 0x1000 + 16" + std::string(padding, ' ');
  pf::Value values = pf::Value::dictionary({});
  values.set("A23", pf::Value(ZodModelBase::getDefualtAnaModel().appVersion().value_or("")));
  r->valueMap = values;
  return r;
}

}  // namespace zod::testing

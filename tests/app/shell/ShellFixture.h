// The shell's fixture: an app home, a copy of the app's bundle, the
// app-server stand-in as the configured server, and the store stack set up
// by the delegate under test. The authorisation SDK that a launch starts
// talks to an authorisation-service stand-in that refuses its configuration,
// so its start-up stops there; the crash reporter a launch installs uploads
// to the collection-server stand-in (nothing leaves the machine).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "app/screens/AppDelegate.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "sim/appserver/AppServer.h"
#include "sim/authservice/AuthService.h"
#include "sim/zodcollect/ZodCollector.h"
#include "tests/support/TestSupport.h"

namespace shell_test {

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Points the settings' app server at `base`.
  static void useServer(const std::string& base);
  // A delegate installed as the application's (not launched).
  std::shared_ptr<app::AppDelegate> installDelegate();
  // A delegate launched as the application's.
  std::shared_ptr<app::AppDelegate> launch();

  static bool until(const std::function<bool()>& pred, double seconds = 60) {
    return pf::RunLoop::main().runUntil(pred, seconds);
  }
  // Lets queued main-queue work run for a moment.
  static void settle() { pf::RunLoop::main().runUntil([] { return false; }, 0.1); }

  pf::testing::ScopedHome home_;
  pf::testing::TempDir bundle_;
  std::unique_ptr<sim::AppServer> server_;
  std::unique_ptr<sim::AuthService> auth_;
  std::unique_ptr<sim::ZodCollector> collector_;
  pf::LogCapture logs_;
};

}  // namespace shell_test

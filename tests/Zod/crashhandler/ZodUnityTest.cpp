// The game-engine bridge: C# stack texts parsed into frames and printed once,
// the bridge's callbacks and switch, and a game-layer exception stored at
// once or, with crashAutoThrow, ending the process through SIGABRT and saved
// by the next start with its printed C# stack.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Zod/ZodConsoleLog.h"
#include "Zod/ZodModelBase.h"
#include "Zod/crashhandler/CrashReporter.h"
#include "Zod/crashhandler/internal/ZodCrashModule.h"
#include "Zod/protocol/ZodLocalStrategy.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Settings.h"
#include "Zod/crashhandler/Unity.h"
#include "Zod/crash/UnityUncaughtException.h"
#include "Zod/crash/internal/ZodCrashCapture.h"
#include "Zod/crash/ZodCrashData.h"
#include "Zod/crash/ZodSigHandler.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"
#include "tests/Zod/crashhandler/ZodCrashChildSupport.h"
#include "tests/support/ClosedPort.h"

namespace zod {
namespace {

using testing::text;

// Stack texts are parsed into frames of method, file and line number, and an exception prints
// those frames into one text that it then keeps. The bridge tests share a single Unity object, as
// well as the process-wide crash handler and log level, so what one test sets can be seen by the
// next. The last two tests throw the same trace both ways: once into a store in this process, and
// once in a child process that dies and leaves its record to the next start. Each row here pairs
// one input line with the frame expected from it.
struct FrameCase {
  const char* line;
  const char* method;
  const char* file;
  std::int64_t lineNumber;
};

TEST(UnityUncaughtExceptionTest, ParsesCSharpStackLines) {
  const std::vector<FrameCase> cases = {
      {"Game.Player:Move (Single) (at Assets/Player.cs:42)", "Game.Player:Move", "Assets/Player.cs", 42},
      {"Game.Enemy.Hit () [0x00012] in /src/Enemy.cs:7", "Game.Enemy.Hit", "/src/Enemy.cs", 7},
      {"UnityEngine.Debug:Log(Object)", "UnityEngine.Debug:Log(Object)", "unknown file", 0},
      {"Game.Boss:Die () (at <filename unknown>:0)", "Game.Boss:Die () (at <filename unknown>:0", "unknown file", 0},
      {"GAME.X:Y () [0x1] IN C:/a b/c.cs:9", "GAME.X:Y", "C:/a b/c.cs", 9},  // case-insensitive "in"
  };
  for (const FrameCase& c : cases) {
    // A line without a usable file part still gives a frame, with the file set to unknown file and
    // the line number to 0, so no call disappears from the stack.
    const pf::Value frames = UnityUncaughtException::parseStackTrace(std::string(c.line));
    ASSERT_EQ(1u, frames.count()) << c.line;
    EXPECT_EQ(c.method, frames.at(0).get("method").stringValue()) << c.line;
    EXPECT_EQ(c.file, frames.at(0).get("file").stringValue()) << c.line;
    EXPECT_EQ(c.lineNumber, frames.at(0).get("lineNumber").integerValue()) << c.line;
    // The number must be stored as an integer, since a value holding the text 42 might convert to
    // the same number above.
    EXPECT_TRUE(frames.at(0).get("lineNumber").isInteger());
  }
  // Mixes both line endings and closes with a newline: the carriage return must not end up in a
  // frame, and the empty rest must not count as a fourth one.
  const std::string all = std::string(cases[0].line) + "\n" + cases[1].line + "\r\n" + cases[2].line + "\n";
  EXPECT_EQ(3u, UnityUncaughtException::parseStackTrace(all).count());
  EXPECT_EQ(0u, UnityUncaughtException::parseStackTrace(std::nullopt).count());
  EXPECT_EQ(0u, UnityUncaughtException::parseStackTrace(std::string()).count());
  // Text that does not look like a call gives no frame, unlike a call that merely lacks its file.
  EXPECT_EQ(0u, UnityUncaughtException::parseStackTrace(std::string("no frames here")).count());
}

TEST(UnityUncaughtExceptionTest, PrintsTheStackOnceAndKeepsIt) {
  const std::string trace =
      "Game.Player:Move (Single) (at Assets/Player.cs:42)\nUnityEngine.Debug:Log(Object)\n";
  auto exception = UnityUncaughtException::exceptionWithName("NullReferenceException", "boom", trace);
  EXPECT_EQ("UnityUncaughtException", exception->category());
  // The original text is kept unchanged, final newline included, next to the frames parsed from
  // it.
  EXPECT_EQ(trace, exception->orignalStacks());
  EXPECT_EQ(2u, exception->userInfo.get("callStack").count());
  // The columns are the number, the method padded to 30, a blank column of 18, and then file and
  // line joined by a colon.
  const std::string expected = pf::text::format("%-2lu %-30s %-18s %s:%s\n", 0ul, "Game.Player:Move", " ",
                                                "Assets/Player.cs", "42") +
                               pf::text::format("%-2lu %-30s %-18s %s:%s\n", 1ul, "UnityEngine.Debug:Log(Object)",
                                                " ", "unknown file", "0");
  EXPECT_EQ(expected, exception->printCallStack());
  // A second print returns the same text; if it built the stack again onto the kept one, the
  // frames would appear twice.
  EXPECT_EQ(expected, exception->printCallStack());
  EXPECT_EQ(expected, exception->callStack());
  EXPECT_EQ("NullReferenceException : boom \n" + expected, exception->printException());
  // Entries in this array put the line number before the file, the reverse of the printed form.
  EXPECT_EQ((std::vector<std::string>{"Game.Player:Move 42 Assets/Player.cs",
                                      "UnityEngine.Debug:Log(Object) 0 unknown file"}),
            exception->callStackArray());

  auto preset = UnityUncaughtException::exceptionWithName("E", "r", trace);
  // A call stack set beforehand wins: printing returns it and leaves the parsed frames aside.
  preset->setCallStack("kept as it is");
  EXPECT_EQ("kept as it is", preset->printCallStack());
  auto none = UnityUncaughtException::exceptionWithName("E", "r", std::string("nothing"));
  EXPECT_EQ("", none->printCallStack());
}

TEST(UnityBridgeTest, CallbacksAreStoredOnlyWhole) {
  Unity& bridge = Unity::sharedInstance();
  // Expects a bridge that has never been given a callback, so this must run before anything else
  // in the process adds one.
  EXPECT_TRUE(bridge.dictCallback().isNil());
  EXPECT_FALSE(bridge.callbackForKey(std::string("k")).has_value());
  // The missing method name keeps the entry out, yet the call still creates the dictionary, which
  // is now empty instead of nil.
  bridge.addCallback(std::nullopt, std::string("Obj"), std::string("k"));
  ASSERT_TRUE(bridge.dictCallback().isDictionary());
  EXPECT_EQ(0u, bridge.dictCallback().size());
  bridge.addCallback(std::string("OnEvent"), std::string("Obj"), std::string("k"));
  // The object name comes first in the stored pair, although the method name is the first
  // argument.
  EXPECT_EQ((std::vector<std::string>{"Obj", "OnEvent"}), bridge.callbackForKey(std::string("k")));
  bridge.addCallback(std::string("Other"), std::string("Obj2"), std::string("k"));
  // Adding under a known key replaces the whole pair, so no mix of old and new names can arise.
  EXPECT_EQ((std::vector<std::string>{"Obj2", "Other"}), bridge.callbackForKey(std::string("k")));
  EXPECT_FALSE(bridge.callbackForKey(std::nullopt).has_value());
  EXPECT_FALSE(bridge.callbackForKey(std::string("unknown")).has_value());

  // Each frame is cut down to the method, a space and file:line. For an unknown file both the
  // space and the file are dropped, which leaves Game.Boss:Die:0.
  EXPECT_EQ((std::vector<std::string>{"Game.Player:Move Assets/Player.cs:42\n", "Game.Boss:Die:0\n"}),
            Unity::trimStackTrace(std::string(
                "Game.Player:Move (Single) (at Assets/Player.cs:42)\nGame.Boss:Die () (at <filename unknown>:0)")));
}

TEST(UnityBridgeTest, ReportIsNotImplementedAndInitInstallsTheFacade) {
  const pf::testing::ScopedHome home;
  // Nothing leaves the machine: the collection server is a port that
  // refuses every connection.
  const pf::testing::ClosedPort closed;
  // The settings are overridden through the environment, and this has to happen before initSDK
  // starts the reporter.
  for (const char* key : {ZodLocalStrategy::kSyncUrlSetting, ZodLocalStrategy::kSyncHttpUrlSetting}) {
    ::setenv(pf::Settings::environmentName(key).c_str(), closed.url("/zod/sync").c_str(), 1);
  }
  setConsoleLogLevel(0);
  pf::LogCapture log;
  // The call only logs its message and hands nothing to the crash handler.
  Unity::sharedInstance().reportExceptionWithName("n", "r", "s");
  EXPECT_TRUE(log.contains("This methos not impl"));
  Unity::sharedInstance().initSDK("unity-app");
  EXPECT_TRUE(CrashReporter::sharedInstance().isInstalled());
  EXPECT_EQ("unity-app", ZodModelBase::getDefualtAnaModel().appId().value_or(""));
  EXPECT_FALSE(Unity::sharedInstance().isCrashAutoThrow());
  // The reporter's start-up in the background ends before the home goes.
  EXPECT_TRUE(pf::RunLoop::main().runUntil(
      [] { return ZodCrashModule::sharedInstance().backgroundStartupsFinished() >= 1; }, 60));
}

// Shared by both throwing tests. As a constant of the program it is also the same in the child
// process, so the parent can rebuild the expected stack from it.
constexpr const char* kTrace = "Game.Player:Move (Single) (at Assets/Player.cs:42)\nGame.Enemy.Hit () [0x00012] in /src/Enemy.cs:7";

TEST(UnityBridgeTest, WithoutAutoThrowTheExceptionIsStoredAndTheProcessGoesOn) {
  const pf::testing::ScopedHome home;
  pf::testing::TempDir dir;
  ZodFilePersistHandler store(dir.path());
  store.setVersionChangedSource([] { return false; });
  store.loadAllDatas();
  // The handler receives the address of a local store, so the pointer has to be taken back before
  // this test ends.
  ZodCrashHandler::sharedInstance().setStoreForTesting(&store);
  setConsoleLogLevel(5);
  pf::LogCapture log;
  auto exception = UnityUncaughtException::exceptionWithName("NullReferenceException", "boom", std::string(kTrace));
  exception->throwException();
  EXPECT_TRUE(log.contains("<INFO> Ruzar: upload the unity crash data"));
  // Compares the pointers: the crash data holds this very exception and not a copy.
  EXPECT_EQ(exception, ZodCrashData::expData().exp());
  const auto records = store.getAllCrashed(10);
  ASSERT_EQ(1u, records.size());
  EXPECT_EQ("104", text(records[0]->crashType));
  EXPECT_EQ("NullReferenceException", text(records[0]->exceptionType));
  EXPECT_EQ("boom", text(records[0]->causedBy));
  EXPECT_EQ(exception->printCallStack(), text(records[0]->callStack));
  // The background writer may still be working in the temporary directory, which is removed when
  // the test ends.
  store.waitForPendingJobs();
  // Without this the shared handler would keep pointing at a store that no longer exists.
  ZodCrashHandler::sharedInstance().setStoreForTesting(nullptr);
}

TEST(UnityBridgeTest, WithAutoThrowTheProcessDiesBySigabrtAndTheNextStartStoresIt) {
  constexpr const char* kHomeEnv = "ZOD_TEST_PARENT_HOME";
  const pf::testing::ScopedHome home;
  // In this style the child is the test program started anew, which then repeats the test up to
  // the death statement. It creates another home on the way, so the parent's path travels in a
  // variable that is not overwritten when already set.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child runs this body afresh: it keeps the parent's home.
  ::setenv(kHomeEnv, home.path().c_str(), 0);
  // Each way of going wrong has its own exit code: 4 if the capture cannot be prepared, 5 if the
  // handlers cannot be installed, 6 if throwing returns. Only death by SIGABRT passes.
  EXPECT_EXIT(
      {
        // The child installs the crash path in the parent's home, as the app would.
        const std::string folder = testing::storeFolder(std::getenv(kHomeEnv));
        std::filesystem::create_directories(folder);
        stage::setConsoleLevel(5);
        if (!capture::prepare(folder)) std::exit(4);
        capture::publishImages();
        if (!ZodSigHandler::sharedInstance().install()) std::exit(5);
        Unity::sharedInstance().setCrashAutoThrow(true);
        UnityUncaughtException::exceptionWithName("NullReferenceException", "boom", std::string(kTrace))
            ->throwException();
        std::exit(6);
      },
      ::testing::KilledBySignal(SIGABRT), "");
  ::unsetenv(kHomeEnv);

  // Opened on the same home after the child has died, this plays the next launch, which turns what
  // the child left behind into a stored record.
  testing::NextStart next(home.path());
  EXPECT_EQ(1, next.saved());
  const auto records = next.records();
  ASSERT_EQ(1u, records.size());
  EXPECT_EQ("104", text(records[0]->crashType));
  EXPECT_EQ("NullReferenceException", text(records[0]->exceptionType));
  EXPECT_EQ("boom", text(records[0]->causedBy));
  // The name and reason differ on purpose: the printed stack depends on the trace alone.
  auto expected = UnityUncaughtException::exceptionWithName("x", "y", std::string(kTrace));
  EXPECT_EQ(expected->printCallStack(), text(records[0]->callStack));
}

}  // namespace
}  // namespace zod

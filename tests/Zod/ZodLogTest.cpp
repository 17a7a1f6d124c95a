// The crash reporter's console lines, its leveled logger and the three
// loggers: filtering, registration, the in-memory store's bounds and the
// lines each logger writes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Zod/DOZAzidod.h"
#include "Zod/RuzarLog.h"
#include "Zod/VURLog.h"
#include "Zod/ZDLASLLogger.h"
#include "Zod/ZDLSTDLogger.h"
#include "Zod/ZodConsoleLog.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"
#include "tests/Zod/ZodLogTestSupport.h"

namespace zod {
namespace {

using testing::CaptureLogger;

// Exercises the path of a log line from the call through the level filter to the registered
// loggers and the text each of them produces. Console lines have a filter of their own and are
// read back through a log capture. VURLog hands messages to its loggers asynchronously, so the
// tests call VURLog::drain before looking at a result. The filter, the registrations and the mark
// that the application has logged are shared by the whole process, while the line bounds are
// tested on separate DOZAzidod objects.
TEST(ZodConsoleLogTest, LevelDecidesWhichKindsAreWritten) {
  pf::LogCapture log;
  auto writeAll = [] {
    consoleLog(kConsoleError, "<ERROR> Ruzar: e%d", 1);
    consoleLog(kConsoleWarn, "<WARN> Ruzar: w");
    consoleLog(kConsoleInfo, "<INFO> Ruzar: i");
  };
  writeAll();
  // With no level set, even errors stay off the console.
  EXPECT_FALSE(log.containsFragment("Ruzar: "));
  setConsoleLogLevel(5);  // what enableLog(YES) sets
  writeAll();
  EXPECT_TRUE(log.contains("<ERROR> Ruzar: e1"));
  EXPECT_TRUE(log.contains("<WARN> Ruzar: w"));
  EXPECT_TRUE(log.contains("<INFO> Ruzar: i"));
  log.clear();
  setConsoleLogLevel(3);
  writeAll();
  // Level 3 lets two of the three kinds through. The size counts every captured line, which is why
  // the capture was cleared first.
  EXPECT_EQ(2u, log.lines().size());
}

TEST(VURLogTest, FilterIsNumericAndInitLoggerRaisesIt) {
  auto capture = std::make_shared<CaptureLogger>();
  VURLog::addLogger(capture);
  ZOD_VURLOG(kVURLogLevelDebug, "debug %d", 1);
  ZOD_VURLOG(kVURLogLevelInfo, "info %d", 2);
  VURLog::level(3, nullptr, nullptr, 0, nullptr, "three");  // not a named level, but 3 <= 4
  // An error would pass the filter, so it is the null format that makes this call produce no
  // message.
  VURLog::level(kVURLogLevelError, nullptr, nullptr, 0, nullptr, nullptr);  // no format
  VURLog::drain();
  // The filter in force before initLogger lets level 4 and below through, so debug 1 is missing.
  EXPECT_EQ((std::vector<std::string>{"info 2", "three"}), capture->texts());

  RuzarLog::initLogger(kVURLogLevelDebug, false);
  VURLog::addLogger(capture);
  ZOD_VURLOG(kVURLogLevelDebug, "debug %d", 3);
  VURLog::drain();
  // Only the last text is compared, so the check holds whether or not the earlier registration of
  // the capture survived initLogger.
  EXPECT_EQ("debug 3", capture->texts().back());
  EXPECT_EQ(kVURLogLevelDebug, RuzarLog::logLevel());
}

TEST(VURLogTest, RegistrationsAtFirstUseAndAfterInitLogger) {
  EXPECT_EQ(1u, VURLog::loggerCountAfterPendingWork());  // the in-memory logger
  RuzarLog::initLogger(4, true);
  EXPECT_EQ(3u, VURLog::loggerCountAfterPendingWork());
  // Level 0 leaves no logger registered, not even the in-memory one, although the second argument
  // is still true.
  RuzarLog::initLogger(0, true);
  EXPECT_EQ(0u, VURLog::loggerCountAfterPendingWork());

  // A logger registered twice hears each message twice; removal takes one.
  RuzarLog::initLogger(4, false);
  auto capture = std::make_shared<CaptureLogger>();
  VURLog::addLogger(capture);
  VURLog::addLogger(capture);
  RuzarLog::log("twice");
  // Messages and removals keep the order of the calls without a drain between them: the first
  // message still reaches both registrations, the second only the one left.
  VURLog::removeLogger(capture);
  RuzarLog::log("once");
  VURLog::drain();
  EXPECT_EQ((std::vector<std::string>{"twice", "twice", "once"}), capture->texts());
}

TEST(RuzarLogTest, LogsAreHandedOutOnlyOnceTheApplicationLogged) {
  // A line logged through the macro passes the filter but does not count as use by the
  // application, so logs() has no value, as opposed to an empty one.
  ZOD_VURLOG(kVURLogLevelError, "the SDK's own line");
  VURLog::drain();
  EXPECT_FALSE(DOZAzidod::defaultLogger()->logs().has_value());

  // Filtered calls do not count as use.
  RuzarLog::initLogger(2, false);
  // RuzarLog::log writes at level 4, which a filter of 2 drops.
  RuzarLog::log("dropped below 4");
  RuzarLog::levelLogs(kVURLogLevelInfo, std::string("dropped too"));
  VURLog::drain();
  EXPECT_FALSE(DOZAzidod::defaultLogger()->logs().has_value());

}

TEST(RuzarLogTest, UsedWithNoLineKeptGivesAnEmptyText) {
  // With the in-memory logger gone the line is stored nowhere, yet the call passes the filter and
  // marks the log as used. The fallback text nil tells the expected empty string from a missing
  // value.
  VURLog::removeAllLoggers();
  RuzarLog::levelLog(kVURLogLevelError, "kept by nobody");
  VURLog::drain();
  EXPECT_EQ("", DOZAzidod::defaultLogger()->logs().value_or("nil"));
}

TEST(RuzarLogTest, KeptLinesAreJoinedOldestFirst) {
  RuzarLog::initLogger(4, false);
  RuzarLog::levelTagLog(kVURLogLevelWarning, std::string("App"), "first %s", "line");
  RuzarLog::log("second");
  VURLog::drain();
  const std::string logs = DOZAzidod::defaultLogger()->logs().value_or("");
  const std::string pid = std::to_string(::getpid());
  const auto cut = logs.find("\r\n");
  ASSERT_NE(std::string::npos, cut);
  EXPECT_NE(std::string::npos, logs.find(pid + " - W App: first line"));
  // The match must end exactly at the end of the text: lines are separated by CR LF, with none
  // after the last. A message without a tag leaves nothing between the level letter and the colon.
  EXPECT_EQ(logs.size() - std::string(" - I : second").size(), logs.rfind(" - I : second"));
  EXPECT_LT(logs.find("first"), logs.find("second"));
}

TEST(DOZAzidodTest, LineBoundsEvictTheOldest) {
  DOZAzidod store;
  // Without this mark logs() has no value to dereference. It is static, so it covers both stores
  // of this test.
  DOZAzidod::markPublicLogUsed();
  for (int i = 0; i < 201; ++i) store.addLog("line " + std::to_string(i));
  std::string logs = *store.logs();
  EXPECT_EQ(0u, logs.find("line 40\r\n"));  // 40 oldest went, 161 kept
  EXPECT_EQ(160u, static_cast<std::size_t>(std::count(logs.begin(), logs.end(), '\n')));

  DOZAzidod units;
  const std::string a(10000, 'a'), b(10000, 'b'), c(10000, 'c');
  units.addLog(a);
  units.addLog(b);
  units.addLog(c);  // the total would reach 30000: the oldest goes first
  EXPECT_EQ(b + "\r\n" + c, *units.logs());
  units.addLog("d");
  EXPECT_EQ(b + "\r\n" + c + "\r\nd", *units.logs());
}

TEST(DOZAzidodTest, OneOversizedLineIsCutAndKeptAlone) {
  DOZAzidod store;
  DOZAzidod::markPublicLogUsed();
  store.addLog("older");
  store.addLog(std::string(30005, 'x'));
  // The total has to stay below 30000, so the long line keeps 29999 characters and the older line
  // is evicted.
  EXPECT_EQ(std::string(29999, 'x'), *store.logs());
  // Never cut inside a surrogate pair: the emoji would straddle the bound.
  DOZAzidod pairs;
  // Length is counted in UTF-16 units, where the emoji takes two: 29998 + 2 = 30000. A cut at
  // 29999 would keep half of it, so the cut moves back to 29998.
  pairs.addLog(std::string(29998, 'y') + "\xF0\x9F\x98\x80" + "tail");
  EXPECT_EQ(std::string(29998, 'y'), *pairs.logs());
  pairs.addLog("next");
  EXPECT_EQ("next", *pairs.logs());  // 29998 + 4 units reach the bound: evicted
}

TEST(VURLogMessageTest, TagsFileNamesAndThreadIds) {
  VURLogMessage bare("hello", 4, std::nullopt, std::nullopt, 0, std::nullopt);
  EXPECT_EQ("", bare.logTag());
  const std::string line = DOZAzidod::formatLine(bare);
  EXPECT_EQ(line.size() - std::string(" - I : hello").size(), line.rfind(" - I : hello"));
  EXPECT_EQ(' ', line[14]);  // "MM-dd HH:mm:ss" then the process id

  VURLogMessage filed("hello", 1, std::string("/a/b/Foo.mm"), std::string("f"), 9, std::nullopt);
  // Without an explicit tag the file name serves, stripped of its folder and extension; the
  // message below shows that an explicit tag wins.
  EXPECT_EQ("Foo", filed.logTag());
  EXPECT_NE(std::string::npos, DOZAzidod::formatLine(filed).find(" - E Foo: hello"));
  VURLogMessage tagged("x", 16, std::string("/a/Foo.mm"), std::nullopt, 0, std::string("Ruzar"));
  EXPECT_EQ("Ruzar", tagged.logTag());

  // The thread id is the kernel's id of the creating thread.
  std::string other;
  // The id is taken when the message is constructed, so the message has to be made on the other
  // thread; the join makes the string readable here.
  std::thread([&] { other = VURLogMessage("m", 4, {}, {}, 0, {}).threadId(); }).join();
  EXPECT_NE(other, bare.threadId());
  // On Linux the main thread's kernel id equals the process id.
  EXPECT_EQ(std::to_string(::getpid()), bare.threadId());  // made on the main thread
}

TEST(ZDLSTDLoggerTest, LineLayoutCutsTheThreadIdToEightBytes) {
  VURLogMessage message("text", 2, std::nullopt, std::nullopt, 0, std::string("Tag"));
  message.setThreadIdForTesting("123456789012");
  const std::string line = ZDLSTDLogger::defaultLogger()->formatLine(message);
  EXPECT_NE(std::string::npos, line.find("[" + std::to_string(::getpid()) + ":12345678] <Warning>: [Tag] text\n"));
  // The date and time fill indexes 0 to 18, the colon is at 19, the three millisecond digits at 20
  // to 22 and the space at 23.
  EXPECT_EQ(':', line[19]);  // "yyyy-MM-dd HH:mm:ss:SSS"
  EXPECT_EQ(' ', line[23]);
}

TEST(ZDLSTDLoggerTest, NamesAndTheAppNameOfAnUnnamedProcess) {
  EXPECT_EQ("ruzar.logging.logger", DOZAzidod::defaultLogger()->loggerName().value_or(""));
  EXPECT_EQ("ruzar.logging.stdlogger", ZDLSTDLogger::defaultLogger()->loggerName().value_or(""));
  EXPECT_EQ("ruzar.logging.asllogger", ZDLASLLogger::defaultLogger()->loggerName().value_or(""));
  // The two with a queue of their own are called there, not on a new one.
  EXPECT_NE(nullptr, DOZAzidod::defaultLogger()->loggerQueue());
  EXPECT_NE(nullptr, ZDLSTDLogger::defaultLogger()->loggerQueue());

  const VURLogMessage message("text", 4, std::nullopt, std::nullopt, 0, std::nullopt);
  const std::string pid = "[" + std::to_string(::getpid()) + ":";
  EXPECT_NE(std::string::npos, ZDLSTDLogger("").formatLine(message).find(" <UnnamedApp>" + pid));
  // The default logger takes the name of the running process, so this expectation is tied to the
  // name of the test binary.
  EXPECT_NE(std::string::npos, ZDLSTDLogger::defaultLogger()->formatLine(message).find(" zod_core_tests" + pid));
}

TEST(ZDLASLLoggerTest, RecordsReachTheSystemLogPort) {
  auto port = std::make_shared<testing::CapturePort>();
  ZDLASLLogger::setPort(port);
  RuzarLog::initLogger(kVURLogLevelVerbose, true);
  RuzarLog::log("info text");
  RuzarLog::levelLog(kVURLogLevelError, "error text");
  RuzarLog::levelLog(kVURLogLevelVerbose, "verbose text");
  VURLog::drain();
  auto records = port->records();
  ASSERT_EQ(3u, records.size());
  // The port's level differs from the logger's: info goes out as 4, error as 3 and verbose as 5.
  EXPECT_EQ(4, records[0].first);
  const SystemLogPort::Keys expected = {{"Level", "4"},
                                        {"Message", "<Info> info text"},
                                        {"ReadUID", std::to_string(::geteuid())},
                                        {"VURLog", "1"}};
  EXPECT_EQ(expected, records[0].second);
  EXPECT_EQ(3, records[1].first);
  // Index 1 is the Message entry, since the keys keep a fixed order. Error texts carry no level in
  // front, unlike info and verbose ones.
  EXPECT_EQ("error text", records[1].second[1].second);
  EXPECT_EQ(5, records[2].first);
  EXPECT_EQ("<Verbose> verbose text", records[2].second[1].second);
  // Level 7 gets no level name either: the text comes back as it was given.
  EXPECT_EQ("x", ZDLASLLogger::recordFor(7, "x").first);
}

}  // namespace
}  // namespace zod

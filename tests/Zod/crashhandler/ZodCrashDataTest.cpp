// The crash record: its limits on session events, user and scene values,
// the crash stack rules and the text forms of frames, threads and images.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Zod/ZodConsoleLog.h"
#include "Zod/crash/UnityUncaughtException.h"
#include "Zod/crash/ZodCustomizedException.h"
#include "Zod/crash/ZodCrashData.h"
#include "Zod/crash/ZodMachImageInfo.h"
#include "platform/foundation/Log.h"

namespace zod {
namespace {

// Pins down the crash record's limits and text forms by feeding it values just inside and just
// outside each bound. The fixture's tests share one pattern: they fill a fresh record, read it
// back, and look in the captured log for the warning a refusal should or should not give. The
// later tests need no fixture, since they build frames, threads and images directly and compare
// whole strings, so a change of one space in a format fails them. The helper here builds the
// frames for both groups.
std::shared_ptr<ZodCrashAddrInfo> frame(int index, std::string module, std::string line,
                                        std::uint64_t addr = 0x1000, std::uint64_t offset = 0) {
  auto f = std::make_shared<ZodCrashAddrInfo>();
  f->index = index;
  f->moduleName = std::move(module);
  f->lineStr = std::move(line);
  f->addr = addr;
  f->offset = offset;
  return f;
}

class ZodCrashDataTest : public ::testing::Test {
 protected:
  // Level 5 lets the warnings through to the log capture; TearDown puts back 0 because the level
  // outlives the fixture.
  void SetUp() override { setConsoleLogLevel(5); }
  void TearDown() override { setConsoleLogLevel(0); }
  ZodCrashData record;
  pf::LogCapture log;
};

TEST_F(ZodCrashDataTest, SessionEventsKeepTheLengthAndCountLimits) {
  record.appendSessionEvent(std::string(200, 'a'));
  // One over the limit is dropped whole, not cut to 200; the blank and absent events below are
  // dropped too.
  record.appendSessionEvent(std::string(201, 'b'));
  record.appendSessionEvent(std::string("   "));
  record.appendSessionEvent(std::string(" \n\t"));
  record.appendSessionEvent(std::nullopt);
  // 200 UTF-16 units: 100 characters outside the basic plane count twice.
  std::string wide;
  // Each of the 101 characters takes two UTF-16 units, 202 in all, so the event is refused
  // although it has far fewer than 200 characters.
  for (int i = 0; i < 101; ++i) wide += "\xF0\x9F\x98\x80";
  record.appendSessionEvent(wide);
  ASSERT_EQ(1u, record.sessionEvents().size());
  EXPECT_EQ(std::string(200, 'a'), record.sessionEvents()[0]);

  record.appendSessionEvent(std::string(" untrimmed "));
  // With the 200-character event and the untrimmed one already in, these 98 bring the list to
  // exactly 100.
  for (int i = 2; i < 100; ++i) record.appendSessionEvent("e" + std::to_string(i));
  ASSERT_EQ(100u, record.sessionEvents().size());
  record.appendSessionEvent(std::string("the 101st"));
  const auto events = record.sessionEvents();
  ASSERT_EQ(100u, events.size());
  // The 101st event pushed out the oldest one, the run of a's, so the second event is now in
  // front.
  EXPECT_EQ(" untrimmed ", events.front());
  EXPECT_EQ("the 101st", events.back());
}

TEST_F(ZodCrashDataTest, UserValuesKeepTheLengthAndCountLimits) {
  record.addUserMapData(std::string("k"), std::string(513, 'v'));
  EXPECT_TRUE(record.userMaps().empty());
  EXPECT_TRUE(log.contains("<WARN> Ruzar: string out of limit length for [k: " + std::string(513, 'v') + "]"));
  record.addUserMapData(std::string("k"), std::string(512, 'v'));
  // A key may have at most 50 characters; this one and the absent key below leave the map at one
  // entry.
  record.addUserMapData(std::string(51, 'k'), std::string("v"));
  record.addUserMapData(std::nullopt, std::string("v"));
  EXPECT_EQ(1u, record.userMaps().size());
  EXPECT_EQ(std::string(512, 'v'), record.userMaps().at("k"));

  // k1 to k19 join k to reach the limit of 20.
  for (int i = 1; i < 20; ++i) record.addUserMapData("k" + std::to_string(i), std::string("v"));
  ASSERT_EQ(20u, record.userMaps().size());
  log.clear();
  record.addUserMapData(std::string("k"), std::string("replaced"));  // a full map refuses replacements
  EXPECT_EQ(std::string(512, 'v'), record.userMaps().at("k"));
  EXPECT_TRUE(log.contains("<WARN> Ruzar: key-value data size[20] out of limit count [20]"));
}

TEST_F(ZodCrashDataTest, SceneValuesKeepTheKeyPatternAndTheCountOfAllEntries) {
  record.addSceneValue(std::string("v"), std::string("a_b"));
  EXPECT_TRUE(record.sceneData().empty());
  EXPECT_TRUE(log.lines().empty());  // refused silently
  record.addSceneValue(std::string("v"), std::string("ab"));
  // The value is stored under the key with C03_ in front, and reads and removals need that full
  // key. SDK values get C04_ instead.
  EXPECT_EQ("v", record.sceneValueForKey("C03_ab"));
  EXPECT_EQ(std::nullopt, record.sceneValueForKey("ab"));
  record.addSdkSceneValue(std::string(600, 's'), std::string("sdk"));  // no limits for the SDK's
  EXPECT_EQ(std::string(600, 's'), record.sceneValueForKey("C04_sdk"));
  // The SDK's values are free of the length limit but not of the key pattern: the hyphen gets this
  // one refused.
  record.addSdkSceneValue(std::string("s"), std::string("s-k"));
  EXPECT_EQ(std::nullopt, record.sceneValueForKey("C04_s-k"));
  record.removeSceneValueForKey("C04_sdk");
  record.removeSceneValueForKey("ab");  // not the stored key: nothing happens
  EXPECT_EQ(1u, record.allSceneValues().size());

  // The largest 64-bit value must come out unsigned, not as -1.
  record.setScene(18446744073709551615ull);
  EXPECT_EQ("18446744073709551615", record.sceneValueForKey("C01"));
  // C03_ab and C01 are already there, so 13 more make 15: the scene number counts towards the
  // limit like any other entry.
  for (int i = 1; i < 14; ++i) record.addSceneValue(std::string("v"), "k" + std::to_string(i));
  ASSERT_EQ(15u, record.sceneData().size());
  record.addSceneValue(std::string("v"), std::string("more"));
  record.addSceneValue(std::string("replaced"), std::string("ab"));
  EXPECT_EQ(15u, record.sceneData().size());
  EXPECT_EQ("v", record.sceneValueForKey("C03_ab"));
  EXPECT_TRUE(log.contains("<WARN> Ruzar: scene key-value data size[15] out of limit count [15]"));

  log.clear();
  // The map is still full here, yet the warning is about the length and not the count.
  record.addSceneValue(std::string(513, 'v'), std::string("long"));
  EXPECT_TRUE(log.containsFragment("<WARN> Ruzar: string out of limit length for [long: vvv"));
  record.removeAllSceneValues();
  EXPECT_TRUE(record.allSceneValues().empty());
}

TEST_F(ZodCrashDataTest, WarningsNeedTheConsoleLevel) {
  setConsoleLogLevel(2);
  record.addUserMapData(std::string("k"), std::string(513, 'v'));
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(ZodCrashDataTest, LastExceptionInfoStopsAfterASecondSignal) {
  record.addLastExceptionInfo("one");
  // Empty text adds nothing, not even a line break; other text gets one at its end.
  record.addLastExceptionInfo("");
  record.setCrashOnceMore(true);
  record.addLastExceptionInfo("two");
  EXPECT_EQ("one\n", record.lastExceptionInfo());
}

TEST_F(ZodCrashDataTest, CrashStackFollowsItsRulesByExactType) {
  // The steps below add sources in rising priority without removing earlier ones: the crashed
  // thread, the OC thread, a marked reported exception, a Unity exception. An exception that does
  // not qualify falls back to the OC thread's stack.
  EXPECT_EQ("empty stack", record.crashStack());

  auto crashed = std::make_shared<ZodThreadInfo>();
  crashed->threadStacks = {frame(0, "a", "x")};
  record.setCrashThreadInfo(crashed);
  EXPECT_EQ(crashed->getCurrThreadStackLines(), record.crashStack());
  auto oc = std::make_shared<ZodThreadInfo>();
  oc->threadStacks = {frame(0, "oc", "y"), frame(1, "oc", "z")};
  record.setOcThreadInfo(oc);
  EXPECT_EQ(oc->getCurrThreadStackLines(), record.crashStack());

  // A reported exception counts only with the record marked and the exact type.
  auto reported = ZodCustomizedException::initWithCategory(3, "n", "r");
  reported->callStackReturnSymbols = {"s1", "s2"};
  record.setExp(reported);
  EXPECT_EQ(oc->getCurrThreadStackLines(), record.crashStack());
  record.setCustomizedException(true);
  EXPECT_EQ("s1\ns2", record.crashStack());
  // Derived types show that the match is on the exact class: a dynamic_cast in its place would
  // accept them and fail this test.
  struct DerivedReport : ZodCustomizedException {
    DerivedReport() : ZodCustomizedException(3, "n", "r") {}
  };
  record.setExp(std::make_shared<DerivedReport>());
  EXPECT_EQ(oc->getCurrThreadStackLines(), record.crashStack());

  struct DerivedUnity : UnityUncaughtException {
    DerivedUnity() : UnityUncaughtException("n", "r") {}
  };
  auto derived = std::make_shared<DerivedUnity>();
  derived->setCallStack("derived");
  record.setExp(derived);
  EXPECT_FALSE(record.isUnityException());
  EXPECT_EQ(oc->getCurrThreadStackLines(), record.crashStack());
  auto unity = std::make_shared<UnityUncaughtException>("n", "r");
  unity->setCallStack("at Game.Update ()");
  record.setExp(unity);
  EXPECT_TRUE(record.isUnityException());
  // The record is still marked as customized, but with a Unity exception set its own call stack is
  // used.
  EXPECT_EQ("at Game.Update ()", record.crashStack());
}

TEST_F(ZodCrashDataTest, FirstFrameTestLooksAtTheCrashedThreadsFirstFrame) {
  struct Case {
    int index;
    const char* module;
    const char* line;
    bool expected;
  } cases[] = {
      {0, "libobjc.A.dylib", "", true},
      {0, "app", "objc_msgSend + 16", true},
      {1, "libobjc.A.dylib", "objc_msgSend", false},
      {0, "libc.so.6", "memcpy", false},
  };
  // Without a crashed thread, or with one that has no frames, the answer is false.
  EXPECT_FALSE(record.needCheckFirstLineOcMsg());
  auto thread = std::make_shared<ZodThreadInfo>();
  record.setCrashThreadInfo(thread);
  EXPECT_FALSE(record.needCheckFirstLineOcMsg());
  for (const Case& c : cases) {
    // The record shares this thread object, so new frames show without setting it again. The third
    // case matches by module and by line but has index 1, so it must fail.
    thread->threadStacks = {frame(c.index, c.module, c.line)};
    EXPECT_EQ(c.expected, record.needCheckFirstLineOcMsg()) << c.module << " " << c.line;
  }
}

TEST(ZodCrashRecordTextTest, FrameLinesAndDescriptions) {
  auto f = frame(3, "Foo", "", 0xabc);
  // The index is padded to 2 columns and the name to 30: Foo plus 27 spaces. The address has 16
  // hex digits, and the space after it stays even when the line text is empty.
  EXPECT_EQ("3 " + std::string(" Foo") + std::string(27, ' ') + " 0x0000000000000abc ",
            f->getFullStackLine());
  EXPECT_EQ("12" + std::string(30, ' ') + " 0x00007f0000000010 main + 4",
            frame(12, "", "main + 4", 0x7f0000000010)->getFullStackLine());
  const std::string longName(31, 'n');
  // A name longer than its column is kept whole and moves the address to the right.
  EXPECT_EQ("0  " + longName + " 0x0000000000000001 s", frame(0, longName, "s", 1)->getFullStackLine());
  // Unlike the full stack line, the description gives the address in decimal: 0xabc is 2748.
  EXPECT_EQ("3  Foo" + std::string(34, ' ') + " 2748 sym", frame(3, "Foo", "sym", 0xabc)->description());
}

TEST(ZodCrashRecordTextTest, ThreadTexts) {
  ZodThreadInfo thread;
  EXPECT_EQ("", thread.getCurrThreadUUID());
  thread.threadIndex = 2;
  thread.threadName = "worker";
  EXPECT_EQ("\nThread 2 name: worker\nThread 2:\n \nCrashed:NO", thread.debugDescription());
  // The last two arguments are address and offset; the offsets 16, 4096 and 0 are what the UUID
  // below is made of.
  thread.threadStacks = {frame(0, "a", "s", 1, 16), frame(1, "b", "t", 2, 4096), frame(2, "a", "u", 3, 0)};
  thread.isCrashThread = true;
  // The offsets are joined in decimal with no separator: 16, 4096, 0 becomes 1640960.
  EXPECT_EQ("1640960", thread.getCurrThreadUUID());
  // Module a has two frames but is listed once.
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), thread.getAllShortNames());
  EXPECT_EQ(thread.threadStacks[0]->getFullStackLine() + "\n" + thread.threadStacks[1]->getFullStackLine() +
                "\n" + thread.threadStacks[2]->getFullStackLine() + "\n",
            thread.getCurrThreadStackLines());
  // Here line breaks stand only between the frames, while the stack lines above also end with one.
  EXPECT_EQ("\nThread 2 name: worker\nThread 2:\n" + thread.threadStacks[0]->description() + "\n" +
                thread.threadStacks[1]->description() + "\n" + thread.threadStacks[2]->description() +
                " \nCrashed:YES",
            thread.debugDescription());
  ZodThreadInfo two;
  two.threadStacks = {frame(0, "a", "", 1, 16), frame(1, "a", "", 1, 4096)};
  EXPECT_EQ("164096", two.getCurrThreadUUID());
}

TEST(ZodCrashRecordTextTest, ImageBoundsAndDescription) {
  ZodMachImageInfo image;
  image.base = 4096;
  image.size = 4096;
  image.name = "/usr/lib/libfoo.so";
  image.sname = "libfoo.so";
  image.cpu = "x86_64";
  image.uuid = "00ab";
  // The upper bound belongs to the image: base 4096 plus size 4096 is 8192, which is inside, and
  // 8193 is the first address outside.
  EXPECT_TRUE(image.contains(8192));
  EXPECT_TRUE(image.contains(4096));
  EXPECT_FALSE(image.contains(4095));
  EXPECT_FALSE(image.contains(8193));
  EXPECT_EQ("4096 - 8192 libfoo.so x86_64 <00ab> /usr/lib/libfoo.so", image.description());
  EXPECT_EQ("Image Info: [4096 - 8192 libfoo.so x86_64 <00ab> /usr/lib/libfoo.so]", image.debugDescription());
}

TEST(ZodCrashRecordSharedTest, ExpDataIsMadeOnceAcrossThreads) {
  // Sized beforehand so that each thread writes a slot of its own and no lock is needed; the slots
  // are read after the joins.
  std::vector<ZodCrashData*> seen(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&seen, i] { seen[i] = &ZodCrashData::expData(); });
  for (auto& t : threads) t.join();
  for (ZodCrashData* p : seen) EXPECT_EQ(&ZodCrashData::expData(), p);
}

}  // namespace
}  // namespace zod

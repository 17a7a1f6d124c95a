// Frame records and image conversions of the stall dump, over a made-up image
// list and a symbol resolver that the test controls.
#include "Zod/crash/ZodThreadCollector.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <pthread.h>

#include <thread>
#include <vector>

#include "Zod/ZodConsoleLog.h"
#include "Zod/ZodModelBase.h"
#include "Zod/crash/ZodBinaryImageCollector.h"
#include "Zod/crash/ZodStackCollector.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "ZodParkedThreads.h"
#include "tests/Zod/crashhandler/ZodScopedStackWalker.h"
#include "tests/support/TestSupport.h"
#include "platform/foundation/Log.h"
#include "platform/system/Threads.h"

namespace zod {
namespace {

// The tests feed a collector image records built here and a resolver of their own, so that frame
// records, conversions and cached lookups have exact expected values. Later tests use the real
// image list and sample real threads, where the main thread has to be parked before another thread
// may sample it. A fake stack walker covers the lengths that a real walk cannot be made to
// produce. The image records share one fixed uuid and cpu, and differ in path, short name and
// address range.
std::shared_ptr<const ZodMachImageInfo> image(const std::string& path, const std::string& sname,
                                              std::uint64_t base, std::uint64_t size) {
  auto info = std::make_shared<ZodMachImageInfo>();
  info->name = path;
  info->sname = sname;
  info->base = base;
  info->size = size;
  info->uuid = "0123456789abcdef0123456789abcdef";
  info->cpu = "x86_64";
  return info;
}

class ZodThreadCollectorTest : public ::testing::Test {
 protected:
  // Two images far apart in memory are set up, and the process name equals the short name of the
  // first. That match makes brenoxa the app's own image, the only one whose addresses go to the
  // resolver.
  void SetUp() override {
    collector_.setBinaryImageArray({image("/opt/app/brenoxa", "brenoxa", 0x400000, 0x1000),
                                    image("/lib/libc.so.6", "libc.so.6", 0x7f0000000000, 0x2000)});
    collector_.setProcessName("brenoxa");
    collector_.setSymbolResolver([this](std::uint64_t address, char* buffer) {
      ++lookups_;
      // Keeps the address exactly as the collector asked for it, so a test can see whether it was
      // moved back by one byte first.
      resolved_.push_back(address);
      std::strncpy(buffer, symbol_.c_str(), kSymbolLineSize - 1);
      return symbol_.size();
    });
  }

  ZodThreadCollector collector_;
  // Read anew at each lookup, so a test can change the answer halfway and tell a cached result
  // from a fresh one.
  std::string symbol_ = "main + 12";
  std::atomic<int> lookups_{0};
  std::vector<std::uint64_t> resolved_;
};

TEST_F(ZodThreadCollectorTest, ImageHoldsAddressesUpToBasePlusSize) {
  EXPECT_EQ(collector_.searchImageByAddress(0x400000)->sname, "brenoxa");
  // The end is inclusive: 0x400000 + 0x1000 is 0x401000, which still belongs to the image, while
  // 0x401001 does not.
  EXPECT_EQ(collector_.searchImageByAddress(0x401000)->sname, "brenoxa");  // base + size
  EXPECT_EQ(collector_.searchImageByAddress(0x401001), nullptr);
  EXPECT_EQ(collector_.searchImageByAddress(0x3fffff), nullptr);
  EXPECT_EQ(collector_.searchImageByAddress(0x7f0000002000)->sname, "libc.so.6");
}

TEST_F(ZodThreadCollectorTest, FrameRecordsPlacePcExactlyAndReturnAddressesInsideTheirCalls) {
  // The middle address lies in neither image, so three addresses give two frames.
  const auto frames = collector_.convertSymbolAddress({0x40012f, 0x900000, 0x7f0000000105});
  ASSERT_TRUE(frames);
  ASSERT_EQ(frames->size(), 2u);  // the address outside every image is left out
  const auto& own = *(*frames)[0];
  EXPECT_EQ(own.index, 0);
  EXPECT_EQ(own.addr, 0x40012fu);
  EXPECT_EQ(own.moduleName, "brenoxa");
  EXPECT_EQ(own.offset, 0x12fu);  // the address's own offset, never rounded
  EXPECT_EQ(own.lineStr, "main + 12");
  // Other images are never looked up: base + offset.
  const auto& lib = *(*frames)[1];
  // The number is the position in the input, not in the result: the skipped address keeps number
  // 1, and this frame is 2 although it is stored second.
  EXPECT_EQ(lib.index, 2);
  EXPECT_EQ(lib.moduleName, "libc.so.6");
  // 0x7f0000000105 minus the base is 0x105, written in decimal as 261.
  EXPECT_EQ(lib.lineStr, "0x00007f0000000000 + 261");
  // The first address (the thread's pc) is looked up as it is.
  EXPECT_EQ(resolved_, std::vector<std::uint64_t>{0x40012f});
  // A return address is looked up inside its call: one byte before it.
  resolved_.clear();
  // Number 1 marks a return address, which points behind its call. The lookup therefore uses
  // 0x400130 - 1 = 0x40012f, so that a call at the very end of a function is not credited to the
  // next one.
  ASSERT_TRUE(collector_.searchStackForAddress(0x400130, 1));
  EXPECT_EQ(resolved_, std::vector<std::uint64_t>{0x40012f});

  // An empty list gives no list at all rather than an empty one, so callers have to test the
  // pointer first.
  EXPECT_FALSE(collector_.convertSymbolAddress({}));
  EXPECT_EQ(collector_.searchStackForAddress(std::nullopt, 0), nullptr);
}

TEST_F(ZodThreadCollectorTest, HiddenOrMissingOwnSymbolShowsBasePlusOffset) {
  for (const std::string symbol : {"<redacted> + 4", ""}) {
    // Each symbol gets a new collector, because the address would otherwise be answered from the
    // cache with the text of the first round.
    ZodThreadCollector collector;
    collector.setBinaryImageArray(collector_.binaryImageArray());
    collector.setProcessName("brenoxa");
    collector.setSymbolResolver([&](std::uint64_t, char* buffer) {
      std::strncpy(buffer, symbol.c_str(), kSymbolLineSize - 1);
      // For the empty symbol this returns 0, the resolver's way of saying that it found nothing.
      return symbol.size();
    });
    const auto frame = collector.searchStackForAddress(0x400040, 5);
    ASSERT_TRUE(frame) << symbol;
    // The offset 0x400040 - 0x400000 is 0x40, shown as 64. The same form is used for a frame of
    // another image, so a hidden name still leaves a place to look up later.
    EXPECT_EQ(frame->lineStr, "0x0000000000400000 + 64") << symbol;
  }
}

TEST_F(ZodThreadCollectorTest, CachedAddressKeepsItsFactsAndTakesTheNewNumber) {
  const auto first = collector_.searchStackForAddress(0x400200, 7);
  symbol_ = "changed";
  // The same range now belongs to another image and the resolver has another answer, so a second
  // real lookup would give a different module and text.
  collector_.setBinaryImageArray({image("/opt/other", "other", 0x400000, 0x1000)});
  const auto again = collector_.searchStackForAddress(0x400200, 1);
  ASSERT_TRUE(first && again);
  // Still one lookup after two calls: the address alone finds the cached facts, whatever the image
  // list holds by then.
  EXPECT_EQ(lookups_.load(), 1);
  EXPECT_EQ(again->index, 1);
  EXPECT_EQ(again->moduleName, "brenoxa");
  EXPECT_EQ(again->lineStr, "main + 12");
  // The second call took number 1 without touching the first record, so the cached entry is not
  // handed out as one shared object whose number is rewritten.
  EXPECT_EQ(first->index, 7);  // a record already handed out keeps its number
}

TEST_F(ZodThreadCollectorTest, ImageConversions) {
  const auto img = image("/opt/app/brenoxa", "brenoxa", 0x400000, 0x1000);
  const auto app = ZodThreadCollector::createAppInfoFromMachImage(img);
  ASSERT_TRUE(app);
  EXPECT_EQ(app->processName.string(), "brenoxa");
  EXPECT_EQ(app->processUUID.string(), "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(app->cpuArchVersion.string(), "x86_64");
  EXPECT_EQ(app->processBaseAddr.string(), "0x0000000000400000");
  // The end address is base plus size, 0x400000 + 0x1000, padded to sixteen hex digits like the
  // base.
  EXPECT_EQ(app->endAddress.string(), "0x0000000000401000");
  EXPECT_EQ(app->path.string(), "/opt/app/brenoxa");
  // An image record carries no version, so the field stays nil instead of becoming an empty text.
  EXPECT_TRUE(app->version.isNil());

  const auto bin = ZodThreadCollector::createCrashBinInfoFromMachImage(img);
  ASSERT_TRUE(bin);
  EXPECT_EQ(bin->processName, "brenoxa");
  EXPECT_EQ(bin->processUUID, "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(bin->processArch, "x86_64");
  EXPECT_EQ(bin->processAddr, "0x0000000000400000");

  // Both conversions accept a null image and answer with null, so the caller needs no check before
  // the call.
  EXPECT_EQ(ZodThreadCollector::createAppInfoFromMachImage(nullptr), nullptr);
  EXPECT_EQ(ZodThreadCollector::createCrashBinInfoFromMachImage(nullptr), nullptr);
}

TEST(ZodThreadCollectorValues, EnvironmentValuesThenSceneValues) {
  ZodCrashEnvironment env;
  env.cpuUsage = 12.5f;
  env.freeMemory = 1024;
  env.diskSize = 64000000000;
  env.memSize = 8000000000;
  env.osVer = "Debian 12";
  env.appVersion = "2.1";
  env.processId = 4242;
  env.parentProcId = 1;
  env.processName = "brenoxa";
  env.zidev = "zd-1";
  env.startTime = 1700000000000;
  // Scene values are applied after the environment's: A23 replaces the app version 2.1, and level,
  // which the environment does not have, is added.
  const auto values = ZodThreadCollector::packetExtraValues(env, {{"A23", "scene-version"}, {"level", "3"}});
  // Each value is a string, floats with six decimals, so 12.5 becomes 12.500000. Fields left unset
  // are still written, as zero, false or an empty text. Comparing the descriptions checks the
  // whole set at once, so a missing or extra key fails too.
  EXPECT_EQ(values.description(), pf::Value::dictionary({
                                      {"A8", pf::Value("12.500000")},
                                      {"A9", pf::Value("1024.000000")},
                                      {"A11", pf::Value("0.000000")},
                                      {"A10", pf::Value("0.000000")},
                                      {"A2", pf::Value("64000000000")},
                                      {"A1", pf::Value("8000000000")},
                                      {"A5", pf::Value("")},
                                      {"A24", pf::Value("Debian 12")},
                                      {"A23", pf::Value("scene-version")},
                                      {"A33", pf::Value("4242")},
                                      {"A31", pf::Value("1")},
                                      {"A34", pf::Value("brenoxa")},
                                      {"A32", pf::Value("")},
                                      {"A36", pf::Value("false")},
                                      {"zidev", pf::Value("zd-1")},
                                      {"A18", pf::Value("1700000000000")},
                                      {"A19", pf::Value("0")},
                                      {"A20", pf::Value("0")},
                                      {"level", pf::Value("3")},
                                  }).description());

  // In the background: went there and has not come back since.
  struct Case {
    // Both times are on the same scale, and 0 means that the event has not happened.
    std::int64_t resume, background;
    const char* a36;
  };
  for (const Case c : {Case{0, 0, "false"}, Case{0, 5, "true"}, Case{5, 9, "true"}, Case{9, 5, "false"},
                       Case{5, 5, "true"}}) {
    env.resumeTime = c.resume;
    env.backGroundTime = c.background;
    // A background time of 0 gives false, whatever the resume time. Otherwise it must be no
    // earlier than the resume time: 9 against 5 gives true, 5 against 9 false, and the tie of 5
    // and 5 counts as background.
    EXPECT_EQ(ZodThreadCollector::packetExtraValues(env, {}).get("A36").string(), c.a36)
        << c.resume << " " << c.background;
  }
}

TEST(ZodThreadCollectorReport, CrashLogAttachmentOrdersThreadsByNumber) {
  ZodModelBase& model = ZodModelBase::getDefualtAnaModel();
  model.setHardwareModel(std::string("PC1,1"));
  model.setProcessName(std::string("brenoxa"));
  model.setProcessId(77);
  model.setBundleId(std::string("com.brenoxa.app"));
  model.setAppVersion(std::string("2.1"));
  model.setParentProcName(std::string("init"));
  model.setParentProcId(1);
  model.setOsVer(std::string("12"));
  model.setSdkVersion(std::string("3.0"));
  // Without a device id, the report prints (null) on its Shared UDID line.
  model.setDeviceId(std::nullopt);

  auto record = std::make_shared<ZodExpObj>();
  // Keys are the thread number, a bar and the name, which may be empty. The numbers 0, 2 and 10
  // are chosen because sorting them as text would put 10 before 2.
  record->allStacks = pf::Value::dictionary({{"10|worker", pf::Value("w\n")},
                                             {"2|", pf::Value("b\n")},
                                             {"0|brenoxa", pf::Value("m\n")}});
  auto info = ZodThreadCollector::createAppInfoFromMachImage(image("/opt/app/brenoxa", "brenoxa", 0x400000, 0x10));
  pf::Value list = pf::Value::array();
  list.push(pf::Value(std::static_pointer_cast<pf::Object>(info)));
  record->appInfoList = list;
  // The list starts with one blank attachment. It must still hold a single entry afterwards, so
  // the new crash log takes its place and is not added to it.
  record->attachmentList = pf::Value::array({pf::Value(std::static_pointer_cast<pf::Object>(
      std::make_shared<ZodExpAttachment>()))});

  ZodThreadCollector::addAttachment(record);
  ASSERT_EQ(record->attachmentList.size(), 1u);
  const auto attachment = record->attachmentList.at(0).objectAs<ZodExpAttachment>();
  ASSERT_TRUE(attachment);
  EXPECT_EQ(attachment->type, 11);
  EXPECT_EQ(attachment->fileName.string(), "crash.log");
  const std::string text(attachment->data.data().begin(), attachment->data.data().end());
  // Only the two ends of the text are compared, because the date between them depends on when the
  // test runs.
  const std::string head =
      "Handler: NotSmoothFrame Handler\n\nHardware Model: PC1,1\nProcess: brenoxa [77]\n"
      "Identifier: com.brenoxa.app\nVersion: 2.1\nParent Process: init [1]\n\nDate/Time: ";
  EXPECT_EQ(text.substr(0, head.size()), head);
  const std::string tail = "\nOS Version: 12\nReport Version: 105\n\nSDK Version: 3.0\nShared UDID: (null)\n\n\n"
                           "0|brenoxa\nm\n\n\n2|\nb\n\n\n10|worker\nw\n\n\n\nBinary Images:\n" +
                           info->description() + "\n";
  // Both sizes are unsigned: with a text shorter than the tail, the subtraction below would wrap
  // to a huge position and substr would throw.
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);

  // A null record must be ignored; reaching the end of the test is the check.
  ZodThreadCollector::addAttachment(nullptr);
}

// An address inside this test program's own image.
int ownImageMarker() { return 7; }

TEST(ZodThreadCollectorTextDump, OwnFramesNamedOnlyWithNeedSymbol) {
  ZodThreadCollector collector;
  std::vector<std::uint64_t> asked;
  collector.setSymbolResolver([&](std::uint64_t address, char* buffer) {
    asked.push_back(address);
    std::strncpy(buffer, "resolved", kSymbolLineSize - 1);
    return std::strlen("resolved");
  });
  // The image list is loaded first, as the marker's address is looked up in it on the following
  // lines.
  ZodBinaryImageCollector::sharedInstance().reloadBinarys();
  const auto own = reinterpret_cast<std::uint64_t>(&ownImageMarker);
  const auto image = ZodBinaryImageCollector::sharedInstance().getImageByAddr(own);
  ASSERT_TRUE(image);
  // Taking the name from the image that holds the marker makes this test program the app, so the
  // frame counts as its own.
  collector.setProcName(image->sname);

  const auto plain = collector.createAddrInfo(own, 4);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->moduleName, image->sname);
  EXPECT_EQ(plain->offset, own - image->base);
  EXPECT_NE(plain->lineStr, "resolved");
  // The resolver was not called at all, which shows that the default skips the lookup and does not
  // merely discard its result.
  EXPECT_TRUE(asked.empty());

  // Asked for symbols, the app's own frames are named too; an address in no
  // image is left out and the next keeps its position.
  ZodThreadCollector withSymbols;
  withSymbols.setSymbolResolver([](std::uint64_t, char* buffer) {
    std::strncpy(buffer, "resolved", kSymbolLineSize - 1);
    return std::strlen("resolved");
  });
  withSymbols.setProcName(image->sname);
  withSymbols.setNeedSymbol(true);
  const auto frames = withSymbols.createAddrInfos({0x10, own});
  ASSERT_TRUE(frames);
  ASSERT_EQ(frames->size(), 1u);
  // Address 0x10 used up position 0, so the marker's frame carries number 1 although it is the
  // only one in the list.
  EXPECT_EQ((*frames)[0]->index, 1);
  EXPECT_EQ((*frames)[0]->lineStr, "resolved");
  EXPECT_FALSE(withSymbols.createAddrInfos({}));
}

TEST(ZodThreadCollectorTextDump, WritesEveryThreadToTmp) {
  pf::testing::ScopedHome home;
  // The file name uses whole seconds, so .75 is cut off and not rounded up to 1700000001.
  pf::ScopedVirtualClock clock(1700000000.75);
  ZodThreadCollector collector;
  // The dump is taken from a second thread, as the monitor would do it, and not from the main
  // thread.
  std::thread sampler([&] { collector.dumpThreads(); });
  sampler.join();
  // The file is written by work that may outlast the dump call, so joining the sampler alone would
  // not guarantee that it can be read.
  ASSERT_TRUE(collector.waitForPendingWork(60));
  const std::string path = pf::sandbox::temporaryDirectory() + "/block_2_1700000000.txt";
  const auto bytes = pf::FileManager::readFile(path);
  ASSERT_TRUE(bytes) << path;
  const std::string text(bytes->begin(), bytes->end());
  // A reverse search limited to position 0 is a test for the beginning of the text.
  EXPECT_EQ(text.rfind("\nThread 0 name: ", 0), 0u) << text.substr(0, 80);
  EXPECT_NE(text.find("\n\nBinary Images:\n"), std::string::npos);
}

// A real capture waits a bounded time for the sampled thread's handler to
// run; on a loaded machine that thread may wait far longer than the half
// second a stall sample allows for its turn on a core. Tests that need a
// real sample give it a guard instead.
class GenerousCaptureTimeout {
 public:
  GenerousCaptureTimeout() { ZodStackCollector::sharedInstance().setCaptureTimeout(std::chrono::seconds(60)); }
  // The stack collector is shared by the whole process, so the half second has to be put back, or
  // later tests would run with the long limit.
  ~GenerousCaptureTimeout() { ZodStackCollector::sharedInstance().setCaptureTimeout(std::chrono::milliseconds(500)); }
};

// Runs `sample` on a thread of its own, as the stall monitor samples, once
// the main thread sleeps in a raw futex call whose frame chain is intact.
// Merely joining the sampler is not enough: on a loaded machine the sampler
// may signal the main thread while it is still inside pthread_create with
// every signal blocked; the signal then arrives as pthread_create restores
// the mask, where the C library (built without frame pointers) holds 0 in
// the frame pointer register, and a walk from a zero frame pointer is empty.
template <typename Sample>
void sampleWhileMainThreadParked(Sample&& sample) {
  // Lives on this function's stack and is used by both threads, which is valid because the sampler
  // is joined before the function returns.
  testing::ParkState main;
  std::thread sampler([&] {
    while (main.tid.load() == 0) std::this_thread::yield();
    // The thread id alone shows only that the main thread is about to park; the sample has to wait
    // until it really sleeps.
    testing::waitUntilInFutex(main.tid.load());
    // Sampling comes before the release, otherwise the main thread could wake and change its stack
    // during the walk.
    sample();
    testing::releaseParked(&main);
  });
  // Blocks the main thread until the sampler releases it, so the sampler must already have been
  // started.
  testing::parkWait(&main);
  sampler.join();
}

// The main thread's addresses as the stall monitor samples them.
std::vector<std::uint64_t> sampleMainThread() {
  // Filled on the sampler thread and read only after the join, so it needs no lock.
  std::vector<std::uint64_t> addresses;
  sampleWhileMainThreadParked(
      [&] { ZodThreadCollector::dumpMainThreadStack([&](std::uint64_t a) { addresses.push_back(a); }); });
  return addresses;
}

TEST(ZodThreadCollectorSample, MainThreadWalkReadUpToFirstZeroOrTheWholeBuffer) {
  struct Case {
    int written;
    std::size_t passedOn;
  };
  // The three lengths are a walk that leaves part of the buffer zero, one that fills it with no
  // zero to stop at, and one that finds nothing.
  for (const Case c : {Case{40, 40}, Case{256, 256}, Case{0, 0}}) {
    pid_t walked = 0;
    const testing::ScopedStackWalker fake([&](pid_t thread, std::uint64_t* buffer) {
      walked = thread;
      // Starting at 0x1000 keeps each written entry non-zero, so none can be taken for the end.
      // With 40 entries the last is 0x1000 + 16 * 39 = 0x1270.
      for (int i = 0; i < c.written; ++i) buffer[i] = 0x1000 + 16 * static_cast<std::uint64_t>(i);
      return c.written;
    });
    const auto addresses = sampleMainThread();
    // On Linux the main thread's id equals the process id, so this shows that the main thread was
    // walked and not the sampler.
    EXPECT_EQ(walked, pf::system::processId());
    ASSERT_EQ(addresses.size(), c.passedOn) << c.written;
    if (!addresses.empty()) {
      EXPECT_EQ(addresses.back(), 0x1000 + 16 * (c.passedOn - 1));
    }
  }
}

TEST(ZodThreadCollectorSample, StallRecordOfEveryThread) {
  // A parked thread without a name, so that its key ends in a bare bar.
  std::atomic<bool> release{false};
  std::atomic<pid_t> parkedId{0};
  std::thread parked([&] {
    // A new thread inherits its creator's name on Linux, so the name has to be cleared explicitly.
    pthread_setname_np(pthread_self(), "");
    // Published after the name is cleared: whoever sees a non-zero id can rely on the thread being
    // nameless.
    parkedId = pf::system::currentThreadTid();
    while (!release) std::this_thread::yield();
  });
  while (parkedId == 0) std::this_thread::yield();
  GenerousCaptureTimeout generous;
  pf::Data bytes;
  sampleWhileMainThreadParked([&] { bytes = ZodThreadCollector::dumpLiveThreads(); });
  // Released only after the dump, so the nameless thread is certain to be alive while the threads
  // are listed.
  release = true;
  parked.join();

  ZodExpObj record;
  ASSERT_TRUE(record.setEncodeData(bytes));
  EXPECT_EQ(record.crashType.string(), "103");
  EXPECT_EQ(record.exceptionType.string(), "NotSmoothFrameException");
  EXPECT_EQ(record.causedBy.string(), "There are some notsmooth frames in the main thread");
  EXPECT_EQ(record.cashTime, record.time);
  EXPECT_EQ(record.hash.string(), "");
  EXPECT_FALSE(record.expUid.string().empty());
  EXPECT_FALSE(record.appInfoList.size() == 0);
  ASSERT_TRUE(record.allStacks.isDictionary());
  bool bareKey = false;
  bool mainKey = false;
  for (const auto& key : record.allStacks.keys()) {
    // The length check demands a number before the bar, so a key made of the bar alone does not
    // count.
    if (key.size() > 1 && key.back() == '|') bareKey = true;
    if (key.rfind("0|", 0) == 0) {
      mainKey = true;
      // The main thread's stack appears twice in the record, under its own key and as the call
      // stack, and both must come from the same sample.
      EXPECT_EQ(record.allStacks.get(key).string(), record.callStack.string());
    }
  }
  EXPECT_TRUE(bareKey);
  EXPECT_TRUE(mainKey);
  EXPECT_FALSE(record.callStack.string().empty());
}

TEST(ZodThreadCollectorSample, RealWalkOfTheMainThreadAndNoSampleFromIt) {
  GenerousCaptureTimeout generous;
  const auto addresses = sampleMainThread();
  EXPECT_FALSE(addresses.empty());

  setConsoleLogLevel(4);
  pf::LogCapture log;
  int calls = 0;
  // Called on the main thread itself this time: the call passes on no address and only logs the
  // line checked below.
  ZodThreadCollector::dumpMainThreadStack([&](std::uint64_t) { ++calls; });
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(log.contains("<INFO> Ruzar: thread is not the main thread"));
  setConsoleLogLevel(0);
}

}  // namespace
}  // namespace zod

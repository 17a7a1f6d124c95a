// The facade's one-time code across threads: TOKEN read whole on another
// thread while codes tick on the main thread, and the start-up block run
// once when code callbacks race.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "auth/HUESDK.h"
#include "auth/HUESecurityModules.h"
#include "platform/foundation/Clock.h"
#include "tests/auth/AuthServiceFixture.h"
#include "tests/auth/FakeSecurityModules.h"

namespace auth {
namespace {

using testing::FakeSecurityModules;
using testing::waitOnMain;

class HUESDKConcurrencyTest : public testing::AuthServiceTest {
 protected:
  void SetUp() override {
    AuthServiceTest::SetUp();
    HUESecurityModules::install(modules);
    sdk = HUESDK::sharedInstance();
  }
  void TearDown() override { HUESecurityModules::install(nullptr); }

  std::shared_ptr<FakeSecurityModules> modules = std::make_shared<FakeSecurityModules>();
  std::shared_ptr<HUESDK> sdk;
};

TEST_F(HUESDKConcurrencyTest, TokenIsReadWholeWhileCodesTick) {
  pf::ScopedVirtualClock clock(pf::Clock::now());
  sdk->initSDKCompletedBlock(nullptr);
  ASSERT_TRUE(waitOnMain([&] { return !modules->codeRequests.empty(); }));

  std::set<std::string> valid;
  for (int i = 0; i < 10; ++i) valid.insert(FakeSecurityModules::codeFor(i));
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done.load()) {
      const auto token = sdk->TOKEN();
      if (token && !valid.count(*token)) ++torn;
      const pf::Value count = sdk->OTPTIMECount();
      if (!count.isNil() && (count.integerValue() < 1 || count.integerValue() > 3)) ++torn;
      ++reads;
    }
  });
  // However the test ends (a failed check returns at once), the reader stops
  // and is joined before what it reads goes.
  struct StopReader {
    std::atomic<bool>& done;
    std::thread& reader;
    ~StopReader() {
      done = true;
      if (reader.joinable()) reader.join();
    }
  } stopReader{done, reader};
  for (int i = 0; i < 10; ++i) {
    const int before = modules->ticks;
    clock.advance(1.0);
    ASSERT_TRUE(waitOnMain([&] { return modules->ticks == before + 1; }));
  }
  // Let the reader see the last code too.
  const int seen = reads.load();
  ASSERT_TRUE(waitOnMain([&] { return reads.load() > seen + 100; }));
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(sdk->TOKEN(), FakeSecurityModules::codeFor(3));
}

TEST_F(HUESDKConcurrencyTest, TheBlockRunsOnceWhenCallbacksRace) {
  // Virtual time stands still: only the racing threads call back.
  pf::ScopedVirtualClock clock(pf::Clock::now());
  // Shared with the block, which the SDK keeps.
  auto runs = std::make_shared<std::atomic<int>>(0);
  sdk->initSDKCompletedBlock([runs] { ++*runs; });
  ASSERT_TRUE(waitOnMain([&] { return !modules->codeRequests.empty(); }));
  const auto block = modules->codeBlock;

  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      // Half of them carry a code, half an error, as the module may.
      if (t % 2 == 0) {
        block(nullptr, pf::Value::array({pf::Value::dictionary(
                           {{"number", FakeSecurityModules::codeFor(t)}, {"timeCount", 3}})}));
      } else {
        block(pf::Error::withMessage("com.vsec.sdk.tsc", 101, "not initialised"), pf::Value());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(runs->load(), 1);
  EXPECT_TRUE(sdk->hasInit());
  ASSERT_TRUE(sdk->TOKEN());
  EXPECT_EQ(sdk->TOKEN()->size(), 6u);
}

}  // namespace
}  // namespace auth

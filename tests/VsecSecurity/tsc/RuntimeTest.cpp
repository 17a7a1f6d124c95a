#include "VsecSecurity/runtime/VsecRuntime.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace vsec {
namespace {

struct Kit {
  explicit Kit(int n) : number(n) {}
  int number;
};
struct OtherKit {
  std::shared_ptr<Kit> inner;
};

TEST(VsecRuntimeTest, OneInstancePerTypeUntilReset) {
  VsecRuntime::reset();
  auto& runtime = VsecRuntime::current();
  int made = 0;
  auto make = [&made] { return std::make_shared<Kit>(++made); };
  auto first = runtime.shared<Kit>(make);
  EXPECT_EQ(first, runtime.shared<Kit>(make));
  EXPECT_EQ(1, made);
  EXPECT_EQ(first, runtime.existing<Kit>());
  EXPECT_EQ(nullptr, runtime.existing<OtherKit>());

  // A factory may ask for other shared instances.
  auto other = runtime.shared<OtherKit>([&] {
    auto kit = std::make_shared<OtherKit>();
    kit->inner = runtime.shared<Kit>(make);
    return kit;
  });
  EXPECT_EQ(first, other->inner);

  VsecRuntime::reset();
  EXPECT_EQ(nullptr, runtime.existing<Kit>());
  auto second = runtime.shared<Kit>(make);
  EXPECT_NE(first, second);
  EXPECT_EQ(2, second->number);
  EXPECT_EQ(1, first->number);  // the earlier one lives on with its holders
  VsecRuntime::reset();
}

TEST(VsecRuntimeTest, ThreadsRacingOnFirstUseGetOneInstance) {
  VsecRuntime::reset();
  std::atomic<int> made{0};
  std::vector<std::shared_ptr<Kit>> got(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      got[i] = VsecRuntime::current().shared<Kit>([&] { return std::make_shared<Kit>(++made); });
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& kit : got) EXPECT_EQ(got[0], kit);
  VsecRuntime::reset();
}

TEST(VsecRuntimeTest, ReleaseLetsGoOfOneTypeOnly) {
  VsecRuntime::reset();
  auto& runtime = VsecRuntime::current();
  int made = 0;
  auto kit = runtime.shared<Kit>([&made] { return std::make_shared<Kit>(++made); });
  auto other = runtime.shared<OtherKit>([] { return std::make_shared<OtherKit>(); });
  runtime.release<Kit>();
  runtime.release<Kit>();  // none held: nothing happens
  EXPECT_EQ(nullptr, runtime.existing<Kit>());
  EXPECT_EQ(other, runtime.existing<OtherKit>());
  EXPECT_EQ(2, runtime.shared<Kit>([&made] { return std::make_shared<Kit>(++made); })->number);
  VsecRuntime::reset();
}

}  // namespace
}  // namespace vsec

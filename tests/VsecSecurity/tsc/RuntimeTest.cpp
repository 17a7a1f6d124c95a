#include "VsecSecurity/runtime/VsecRuntime.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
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
  auto& fresh = VsecRuntime::current();
  EXPECT_EQ(nullptr, fresh.existing<Kit>());
  auto second = fresh.shared<Kit>(make);
  EXPECT_NE(first, second);
  EXPECT_EQ(2, second->number);
  EXPECT_EQ(1, first->number);  // the earlier one lives on with its holders
  VsecRuntime::reset();
}

// The runtime a reset replaced is emptied but kept: a reference to it taken
// earlier stays usable, and nothing asked of it reaches the new one.
TEST(VsecRuntimeTest, AReplacedRuntimeIsEmptiedKeptAndApart) {
  VsecRuntime::reset();
  VsecRuntime& old = VsecRuntime::current();
  old.signing().setAppId(std::string("app-1"));
  auto queue = old.dispatchQueue("vsec.test", /*concurrent=*/false);
  std::weak_ptr<Kit> kit = old.shared<Kit>([] { return std::make_shared<Kit>(1); });
  VsecRuntime::reset();
  VsecRuntime& now = VsecRuntime::current();
  EXPECT_NE(&old, &now);
  EXPECT_TRUE(kit.expired());
  EXPECT_EQ(std::nullopt, old.signing().appId());
  EXPECT_EQ(nullptr, old.existing<Kit>());
  old.shared<Kit>([] { return std::make_shared<Kit>(2); });
  EXPECT_EQ(nullptr, now.existing<Kit>());
  EXPECT_EQ(std::nullopt, now.signing().appId());
  EXPECT_NE(queue, now.dispatchQueue("vsec.test", /*concurrent=*/false));
  VsecRuntime::reset();
}

// Parts go latest first while the old runtime is still current, so a
// destructor finds the parts made before its own; one a destructor makes
// anew goes too, and none of it reaches the new runtime.
struct Early {};
struct Remade {};
struct Late {
  explicit Late(bool* sawEarly) : sawEarly(sawEarly) {}
  ~Late() {
    *sawEarly = VsecRuntime::current().existing<Early>() != nullptr;
    VsecRuntime::current().shared<Remade>();
  }
  bool* sawEarly;
};

TEST(VsecRuntimeTest, ResetLetsGoOfTheLatestPartFirst) {
  VsecRuntime::reset();
  bool sawEarly = false;
  VsecRuntime& old = VsecRuntime::current();
  old.shared<Early>();
  old.shared<Late>([&sawEarly] { return std::make_shared<Late>(&sawEarly); });
  VsecRuntime::reset();
  EXPECT_TRUE(sawEarly);
  EXPECT_EQ(nullptr, old.existing<Remade>());
  EXPECT_EQ(nullptr, VsecRuntime::current().existing<Remade>());
  EXPECT_EQ(nullptr, VsecRuntime::current().existing<Early>());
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

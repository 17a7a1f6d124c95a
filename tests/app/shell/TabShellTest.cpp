// The role rule, the four-tab shell of each role, its tab images, and the
// road back to a new login screen.
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/screens/AppImages.h"
#include "app/screens/LoginViewController.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Window.h"
#include "tests/app/shell/ShellFixture.h"
#include "ui/TKTabBarController.h"

namespace shell_test {
namespace {

// Keeps the launched delegate so the helpers can read the window's root at any moment. Until a
// test assigns delegate_, root() and tabs() give null, but buildShell dereferences it, so launch()
// has to come first.
class TabShellTest : public ShellTest {
 protected:
  std::shared_ptr<pf::ViewController> root() const {
    auto window = delegate_ ? delegate_->window() : nullptr;
    return window ? window->rootViewController() : nullptr;
  }
  // The cast tells which screen is up: the result is null while a login screen is the root, and
  // also when there is no window.
  std::shared_ptr<ui::TKTabBarController> tabs() const {
    return std::dynamic_pointer_cast<ui::TKTabBarController>(root());
  }
  // setupViewControllers, then the queued root replacement.
  std::shared_ptr<ui::TKTabBarController> buildShell(const std::string& role) {
    auto before = root();
    delegate_->setupViewControllers(role);
    // Read before the run loop turns again. Even a call on the main thread has to leave the old
    // root in place until the queued work runs.
    EXPECT_EQ(root(), before) << "the root changed before the queued replacement";
    // Comparing with `before` matters once a shell is already showing: tabs() alone would be true
    // at once and the old shell would be returned.
    EXPECT_TRUE(until([&] { return tabs() && root() != before; }));
    return tabs();
  }
  static std::vector<std::string> classesOf(const ui::TKTabBarController& shell) {
    std::vector<std::string> names;
    for (const auto& vc : shell.viewControllers()) names.push_back(vc->className());
    return names;
  }

  std::shared_ptr<app::AppDelegate> delegate_;
};

const std::vector<std::string> kDealerTabs = {"DealerBulletinController", "DealerPurchaseController",
                                              "BaseOrderViewController", "DealerMineController"};
const std::vector<std::string> kStationTabs = {"StationBulletinController", "StationPurchaseController",
                                               "BaseOrderViewController", "StationMineController"};

// Only the length in UTF-16 units counts, not the content. A character beyond the basic plane
// takes two units, so three emoji make 3 x 2 = 6 and a station, while two make 4 and a dealer.
TEST(RoleRuleTest, SixUtf16UnitsMakeAStation) {
  struct Case {
    const char* login;
    const char* role;
  } cases[] = {
      {"123456", "Station"},
      {"12345", "Dealer"},
      {"1234567", "Dealer"},
      {"", "Dealer"},
      {"ST0001", "Station"},
      {"88000001", "Dealer"},
      {"站点编号六位", "Station"},     // 6 characters, 18 bytes
      {"\U0001F600\U0001F600\U0001F600", "Station"},  // 3 characters, 6 units
      {"\U0001F600\U0001F600", "Dealer"},             // 4 units
  };
  for (const auto& c : cases) EXPECT_EQ(app::AppDelegate::roleForLogin(c.login), c.role) << c.login;
}

TEST_F(TabShellTest, EachRoleGetsItsFourScreens) {
  delegate_ = launch();
  struct Case {
    const char* role;
    const std::vector<std::string>& tabs;
  } cases[] = {
      {"Dealer", kDealerTabs},
      {"Station", kStationTabs},
      {"dealer", kStationTabs},  // only "Dealer" exactly is a dealer
      {"", kStationTabs},
  };
  // One launch serves all four rounds, so from the second round on each shell replaces the one
  // before it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.role);
    auto shell = buildShell(c.role);
    ASSERT_TRUE(shell);
    EXPECT_EQ(classesOf(*shell), c.tabs);
    ASSERT_EQ(shell->tabBar()->items().size(), 4u);
  }
}

TEST_F(TabShellTest, TabImagesAreFoundByTheirIndex) {
  // Only two of the eight images in the bundle: each must land on its tab.
  namespace fs = std::filesystem;
  // Rounds 0 and 1 remove both pictures, round 2 only index2 and round 3 only indexd3, which
  // leaves indexd2 and index3. This is done before the launch, so the delegate never sees the full
  // set.
  for (int i = 0; i < 4; ++i) {
    if (i != 2) fs::remove(bundle_.file("indexd" + std::to_string(i) + "@2x.png"));
    if (i != 3) fs::remove(bundle_.file("index" + std::to_string(i) + "@2x.png"));
  }
  delegate_ = launch();
  auto shell = buildShell("Dealer");
  ASSERT_TRUE(shell);
  const auto& items = shell->tabBar()->items();
  ASSERT_EQ(items.size(), 4u);
  // indexd2 must be tab 2's selected image and index3 tab 3's unselected one. Code that collected
  // just the images it found and dealt them out from the front would put them on tab 0.
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(items[i]->selectedImage() != nullptr, i == 2) << i;
    EXPECT_EQ(items[i]->unselectedImage() != nullptr, i == 3) << i;
  }
}

TEST_F(TabShellTest, APrefetchedImageIsDecodedOnceForEveryAsker) {
  app::AppImages::prefetch({"index1", "no-such-image"});
  // Sized before the threads start, because each one writes through a reference to its own element
  // and the vector must not reallocate meanwhile.
  std::vector<pf::ImagePtr> got(4);
  std::vector<std::thread> askers;
  for (auto& image : got) askers.emplace_back([&image] { image = app::AppImages::imageNamed("index1"); });
  for (auto& t : askers) t.join();
  ASSERT_TRUE(got[0]);
  // Compares pointers, not pixels: all four askers must hold the same image object, whether they
  // came before or after the prefetch had finished.
  for (const auto& image : got) EXPECT_EQ(image, got[0]);
  // The same picture as the file gives.
  pf::ImagePtr file = pf::Image::withContentsOfFile(bundle_.file("index1@2x.png"));
  ASSERT_TRUE(file);
  EXPECT_EQ(got[0]->size().width, file->size().width);
  EXPECT_EQ(got[0]->size().height, file->size().height);
  EXPECT_EQ(got[0]->scale(), file->scale());
  // A prefetched name without a file still answers, with null.
  EXPECT_EQ(app::AppImages::imageNamed("no-such-image"), nullptr);
}

TEST_F(TabShellTest, ShowLoginThenLoginBuildsEverythingAnew) {
  delegate_ = launch();
  auto first = buildShell("Dealer");
  ASSERT_TRUE(first);
  std::vector<pf::ViewControllerPtr> old = first->viewControllers();

  delegate_->showLogin();
  ASSERT_TRUE(until([&] { return std::dynamic_pointer_cast<app::LoginViewController>(root()) != nullptr; }));
  auto login = root();
  // The delegate's loginViewController() still names the screen made at launch, so the new root
  // must differ from it.
  EXPECT_NE(login, delegate_->loginViewController()) << "a new login screen, not the first";
  EXPECT_EQ(pf::Application::shared().keyWindow(), delegate_->window().get());

  auto second = buildShell("Dealer");
  ASSERT_TRUE(second);
  // `first` is still held here, so the new shell cannot have been given a freed shell's address.
  EXPECT_NE(second, first);
  for (const auto& vc : second->viewControllers()) {
    for (const auto& earlier : old) EXPECT_NE(vc, earlier) << vc->className() << " was reused";
  }
}

TEST_F(TabShellTest, TheLoginPageMayAskFromItsOwnThread) {
  // The page's `login` and `showLogin` arrive on the web thread.
  delegate_ = launch();
  // The main thread is blocked in join(), so setupViewControllers has to queue its work and
  // return; waiting for the main queue here would deadlock. buildShell is not used because it
  // calls from the test's own thread.
  std::thread([d = delegate_] { d->setupViewControllers("Station"); }).join();
  ASSERT_TRUE(until([&] { return tabs() != nullptr; }));
  EXPECT_EQ(classesOf(*tabs()), kStationTabs);
  std::thread([d = delegate_] { d->showLogin(); }).join();
  EXPECT_TRUE(until([&] { return std::dynamic_pointer_cast<app::LoginViewController>(root()) != nullptr; }));
}

}  // namespace
}  // namespace shell_test

/*
 * Covers a tab bar, its items and the controller that ties screens to them. The bar tests call
 * layout directly and compare frames; the controller tests install screens, trigger selection by
 * an appearance call, an index or a touch on an item, and then look at parents, superviews and
 * frames. A recorder stands in as the delegate to allow or refuse taps. Some changes arrive on a
 * later main-loop turn or when an animation ends, so those tests run the loop or a virtual clock
 * before checking. The item tests render badges and images to bitmaps.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/foundation/Clock.h"
#include "platform/graphics/BitmapContext.h"
#include "platform/uikit/NavigationController.h"
#include "platform/uikit/Snapshot.h"
#include "tests/ui/UIFixtures.h"
#include "ui/TKTabBarController.h"
#include "ui/UIViewController+TKTabBarControllerItem.h"

namespace ui {
namespace {

using pf::Rect;
using pf::Size;
using pf::ViewControllerPtr;
using testing::mainTurn;
namespace cat = TKTabBarControllerItem;

// The titles are numbered from 0, so a title in a check also tells the screen's index.
std::vector<ViewControllerPtr> screens(int n) {
  std::vector<ViewControllerPtr> out;
  for (int i = 0; i < n; ++i) {
    auto vc = pf::ViewController::make();
    vc->setTitle("Tab " + std::to_string(i));
    out.push_back(vc);
  }
  return out;
}

std::shared_ptr<TKTabBar> barWith(double width, double height, std::size_t items) {
  auto bar = std::make_shared<TKTabBar>(Rect(0, 0, width, height));
  std::vector<std::shared_ptr<TKTabBarItem>> list;
  for (std::size_t i = 0; i < items; ++i) list.push_back(std::make_shared<TKTabBarItem>());
  bar->setItems(list);
  return bar;
}

// The width per item is rounded to whole points. 375 / 4 = 93.75 becomes 94, so four items end at
// 376, one point past the bar; 320 divides evenly.
TEST(TKTabBarTest, ItemsShareTheWidthInWholePoints) {
  struct Case {
    double width;
    double itemWidth;
    double lastEnd;
  };
  for (const Case& c : {Case{320, 80, 320}, Case{375, 94, 376}}) {
    auto bar = barWith(c.width, 49, 4);
    // Called directly because these bars are not in a window that would lay them out.
    bar->layoutSubviews();
    EXPECT_EQ(bar->itemWidth(), c.itemWidth);
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(bar->items()[i]->frame(), Rect(i * c.itemWidth, 0, c.itemWidth, 49));
    }
    EXPECT_EQ(bar->items()[3]->frame().maxX(), c.lastEnd);
  }
}

// Items are aligned with the bar's bottom edge, so an item 60 high in a bar of 49 starts at 49 -
// 60 = -11. The background keeps the bar's height, and the minimum content height is that of the
// lowest item.
TEST(TKTabBarTest, TallItemsRiseAboveTheBar) {
  auto bar = barWith(320, 49, 2);
  bar->items()[1]->setItemHeight(60);
  bar->layoutSubviews();
  EXPECT_EQ(bar->items()[0]->frame(), Rect(0, 0, 160, 49));
  EXPECT_EQ(bar->items()[1]->frame(), Rect(160, -11, 160, 60));
  EXPECT_EQ(bar->minimumContentHeight(), 49);
  EXPECT_EQ(bar->backgroundView()->frame(), Rect(0, 0, 320, 49));

  bar->setContentEdgeInsets(pf::EdgeInsets(2, 10, 3, 10));
  bar->layoutSubviews();
  // The side insets leave (320 - 20) / 2 = 150 for each item. The top inset moves the item up by
  // 2, and the bottom inset takes 3 off its height: 49 - 3 = 46.
  EXPECT_EQ(bar->itemWidth(), 150);
  EXPECT_EQ(bar->items()[0]->frame(), Rect(10, -2, 150, 46));
}

// Translucency changes the alpha of the background colour and nothing else in it. Setting the
// height keeps the origin, so the bar grows downwards from 400.
TEST(TKTabBarTest, TranslucencyAndHeight) {
  auto bar = barWith(320, 49, 1);
  double grey = 245.0 / 255.0;
  EXPECT_EQ(bar->backgroundView()->backgroundColor(), pf::Color(grey, grey, grey, 1.0));
  bar->setTranslucent(true);
  EXPECT_EQ(bar->backgroundView()->backgroundColor(), pf::Color(grey, grey, grey, 0.9));
  bar->setFrame(Rect(0, 400, 320, 49));
  bar->setHeight(60);
  EXPECT_EQ(bar->frame(), Rect(0, 400, 320, 60));
  bar->setItemWidth(0);
  bar->setItemWidth(-3);
  EXPECT_EQ(bar->itemWidth(), 0) << "ignored unless above 0";
}

// Writes down the title of each screen it is asked about or told of. Questions are recorded even
// when the answer is no, so refusals can be told from taps that never asked.
class Recorder : public TKTabBarControllerDelegate {
 public:
  std::optional<bool> tabBarControllerShouldSelectViewController(
      TKTabBarController&, const ViewControllerPtr& vc) override {
    asked.push_back(vc->title());
    return allow;
  }
  void tabBarControllerDidSelectViewController(TKTabBarController&,
                                               const ViewControllerPtr& vc) override {
    selected.push_back(vc->title());
  }
  bool allow = true;
  std::vector<std::string> asked;
  std::vector<std::string> selected;
};

class TKTabBarControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    controller = pf::ViewController::make<TKTabBarController>();
    controller->view()->setFrame(Rect(0, 0, 320, 480));
  }
  std::shared_ptr<TKTabBarController> controller;
};

// Installing the screens creates items from their titles and links the screens to the controller,
// but adds no screen to the view. The first selection is made when the controller is about to
// appear.
TEST_F(TKTabBarControllerTest, InstallingMakesItemsAndAppearingSelects) {
  auto vcs = screens(4);
  controller->setViewControllers(vcs);
  ASSERT_EQ(controller->tabBar()->items().size(), 4u);
  EXPECT_EQ(controller->tabBar()->items()[2]->title(), "Tab 2");
  EXPECT_EQ(controller->selectedViewController(), nullptr) << "installing does not select";
  EXPECT_EQ(cat::tk_tabBarController(*vcs[1]), controller);

  // Called by hand, as no window drives the appearance here.
  controller->viewWillAppear(false);
  EXPECT_EQ(controller->selectedViewController(), vcs[0]);
  EXPECT_EQ(vcs[0]->parentViewController(), controller.get());
  EXPECT_EQ(vcs[0]->view()->superview(), controller->contentView().get());
  EXPECT_TRUE(controller->tabBar()->items()[0]->isSelected());
  // The bar stands at the bottom of the view: 480 - 49 = 431.
  EXPECT_EQ(controller->tabBar()->frame(), Rect(0, 431, 320, 49));

  controller->setSelectedIndex(7);
  EXPECT_EQ(controller->selectedIndex(), 0u) << "past the last screen: ignored";
  // Changing the selection must take the old screen out of both hierarchies, controllers and
  // views, before the checks on the new one make sense.
  controller->setSelectedIndex(2);
  EXPECT_EQ(vcs[0]->parentViewController(), nullptr);
  EXPECT_EQ(vcs[0]->view()->superview(), nullptr);
  EXPECT_EQ(vcs[2]->view()->frame(), controller->contentView()->bounds());
  EXPECT_FALSE(controller->tabBar()->items()[0]->isSelected());

  // Passing no list clears the screens and also breaks their link back to the controller.
  controller->setViewControllers(std::nullopt);
  EXPECT_TRUE(controller->viewControllers().empty());
  EXPECT_EQ(cat::tk_tabBarController(*vcs[1]), nullptr);
}

// A touch on another tab asks the delegate first, and a refusal leaves the selection unchanged. A
// touch on the tab that is already selected takes its navigation controller back to the root
// instead of selecting again.
TEST_F(TKTabBarControllerTest, TapsAskTheDelegateAndReTapsNeverReselect) {
  auto root = pf::ViewController::make();
  root->setTitle("Root");
  auto nav = pf::NavigationController::withRoot(root);
  nav->setTitle("Nav");
  auto vcs = screens(2);
  vcs.push_back(nav);
  controller->setViewControllers(vcs);
  auto recorder = std::make_shared<Recorder>();
  controller->setDelegate(recorder);
  controller->viewWillAppear(false);

  const auto& items = controller->tabBar()->items();
  items[1]->sendActionsForControlEvents(pf::ControlEvent::TouchDown);
  EXPECT_EQ(controller->selectedIndex(), 1u);
  recorder->allow = false;
  items[2]->sendActionsForControlEvents(pf::ControlEvent::TouchDown);
  EXPECT_EQ(controller->selectedIndex(), 1u) << "the delegate refused";
  recorder->allow = true;
  items[2]->sendActionsForControlEvents(pf::ControlEvent::TouchDown);
  EXPECT_EQ(controller->selectedViewController(), nav);
  EXPECT_EQ(recorder->selected, (std::vector<std::string>{"Tab 1", "Nav"}));

  auto pushed = pf::ViewController::make();
  nav->pushViewController(pushed, false);
  ASSERT_EQ(nav->topViewController(), pushed);
  EXPECT_EQ(cat::tk_tabBarController(*pushed), controller) << "found through the parent";
  // A pushed screen has no item of its own, so it resolves to the item of the navigation
  // controller that contains it.
  EXPECT_EQ(cat::tk_tabBarItem(*pushed), items[2]);
  // The number of status bar updates is taken as evidence of selections: if the touch selected the
  // tab again, the number would rise.
  int selections = controller->statusBarAppearanceUpdates();
  items[2]->sendActionsForControlEvents(pf::ControlEvent::TouchDown);
  // The pop may need several turns of the main loop, so the test waits for the stack to shrink.
  testing::pumpUntil([&] { return nav->viewControllers().size() == 1; });
  EXPECT_EQ(nav->topViewController(), root) << "popped to the root";
  EXPECT_EQ(controller->statusBarAppearanceUpdates(), selections) << "not selected again";
  EXPECT_EQ(recorder->selected.size(), 2u);
}

TEST_F(TKTabBarControllerTest, HidingAndShowingTheBar) {
  controller->setViewControllers(screens(4));
  controller->setTabBarHidden(true);
  // Hidden means moved to y = 480, the bottom edge of the view, as well as flagged hidden. The
  // content frame follows on the next turn, so code that reads it straight after the call sees the
  // old value.
  EXPECT_EQ(controller->tabBar()->frame(), Rect(0, 480, 320, 49)) << "just below the view";
  EXPECT_TRUE(controller->tabBar()->isHidden());
  EXPECT_NE(controller->contentView()->frame(), Rect(0, 0, 320, 480)) << "set on a later turn";
  mainTurn();
  EXPECT_EQ(controller->contentView()->frame(), Rect(0, 0, 320, 480));

  // From here on the animated changes run on virtual time and can be stopped halfway.
  pf::ScopedVirtualClock clock;
  controller->setTabBarHidden(false, true);
  EXPECT_FALSE(controller->tabBar()->isHidden());
  EXPECT_EQ(controller->tabBar()->frame(), Rect(0, 431, 320, 49));
  mainTurn();
  EXPECT_EQ(controller->contentView()->frame(), Rect(0, 0, 320, 431));

  // When hiding with animation, the hidden flag waits for the end, since setting it earlier would
  // make the bar vanish without sliding. When showing, it is cleared at once.
  controller->setTabBarHidden(true, true);
  mainTurn();
  EXPECT_FALSE(controller->tabBar()->isHidden()) << "hidden when the animation ends";
  clock.advance(0.24);
  mainTurn();
  EXPECT_TRUE(controller->tabBar()->isHidden());

  // Under a translucent bar the content reaches the full 480 points, so it shows through; an
  // opaque bar leaves it 431.
  controller->tabBar()->setTranslucent(true);
  controller->setTabBarHidden(false);
  mainTurn();
  EXPECT_EQ(controller->contentView()->frame(), Rect(0, 0, 320, 480)) << "translucent: full height";
}

// The controller supports no more than its most limited screen does. Alone it reports 30, which is
// all four orientations; with ordinary screens 26, without upside down; and one portrait-only
// screen brings it to 2. In the same way, one screen that refuses to rotate is enough for the
// controller to refuse.
TEST_F(TKTabBarControllerTest, OrientationsFoldToTheSmallest) {
  class Portrait : public pf::ViewController {
   public:
    std::uint32_t supportedInterfaceOrientations() const override {
      return pf::OrientationMask::Portrait;
    }
    bool shouldAutorotateToInterfaceOrientation(pf::InterfaceOrientation) const override {
      return false;
    }
  };
  EXPECT_EQ(controller->supportedInterfaceOrientations(), 30u);
  EXPECT_TRUE(controller->shouldAutorotateToInterfaceOrientation(pf::InterfaceOrientation::Portrait));
  auto vcs = screens(2);
  controller->setViewControllers(vcs);
  EXPECT_EQ(controller->supportedInterfaceOrientations(), 26u);
  vcs.push_back(pf::ViewController::make<Portrait>());
  controller->setViewControllers(vcs);
  EXPECT_EQ(controller->supportedInterfaceOrientations(), 2u);
  EXPECT_FALSE(controller->shouldAutorotateToInterfaceOrientation(pf::InterfaceOrientation::Portrait));
}

TEST_F(TKTabBarControllerTest, ReplacingAScreensItem) {
  auto vcs = screens(3);
  controller->setViewControllers(vcs);
  auto item = std::make_shared<TKTabBarItem>();
  item->setTitle("New");
  // The new item must also become a subview of the bar, or it would be stored but not shown.
  cat::tk_setTabBarItem(*vcs[1], item);
  EXPECT_EQ(cat::tk_tabBarItem(*vcs[1]), item);
  EXPECT_EQ(item->superview(), controller->tabBar().get());
  // A screen that was not installed has no item and no index; both lookups report that instead of
  // failing.
  auto stranger = pf::ViewController::make();
  EXPECT_EQ(cat::tk_tabBarItem(*stranger), nullptr);
  EXPECT_EQ(controller->indexForViewController(stranger.get()), TKTabBarController::kNotFound);

  // The screens do not keep their tab bar controller alive.
  controller.reset();
  // The fixture held the owning pointer, so the controller is gone by now. A lookup through a
  // surviving screen must give null and not a dangling pointer.
  EXPECT_EQ(cat::tk_tabBarController(*vcs[1]), nullptr);
}

// The arguments are the selected image, then the unselected one. Null means "keep what is there",
// so one of the two can be changed alone but not cleared by this call.
TEST(TKTabBarItemTest, FinishedImagesReplaceOnlyWhatDiffers) {
  TKTabBarItem item;
  auto a = pf::Image::withBitmap(pf::Bitmap::filled(4, 4, pf::Color::red()));
  auto b = pf::Image::withBitmap(pf::Bitmap::filled(4, 4, pf::Color::blue()));
  item.setFinishedSelectedImage(a, b);
  EXPECT_EQ(item.finishedSelectedImage(), a);
  EXPECT_EQ(item.finishedUnselectedImage(), b);
  item.setFinishedSelectedImage(nullptr, a);
  EXPECT_EQ(item.finishedSelectedImage(), a) << "a missing argument leaves the image";
  EXPECT_EQ(item.finishedUnselectedImage(), a);
}

TEST(TKTabBarItemTest, OneCharacterBadgeIsARedCircle) {
  // "5" measures 7 x 14: drawn 18 x 18 (width raised to 14, plus 4).
  pf::TextMeasurer::install(std::make_shared<pf::FixedWidthTextMeasurer>(7, 14));
  // The samples follow from the badge frame: x runs from 40 to 58 and y from 2 to 20. The point
  // (40, 2) is a corner of the frame but outside the circle, while 59 and 21 lie just past the
  // edges.
  auto item = std::make_shared<TKTabBarItem>(Rect(0, 0, 80, 49));
  item->setBadgeValue("5");
  auto image = pf::snapshotImage(*item, 1);
  auto px = [&](int x, int y) { return image->bitmap()->pixelAt(x, y); };
  // Badge frame (40, 2, 18, 18): centre (49, 11).
  EXPECT_EQ(px(42, 11), (pf::Pixel{255, 0, 0, 255})) << "inside the circle, left of the text";
  EXPECT_EQ(px(49, 3), (pf::Pixel{255, 0, 0, 255})) << "top of the circle";
  EXPECT_EQ(px(40, 2).a, 0) << "outside the circle's corner";
  EXPECT_EQ(px(59, 11).a, 0) << "past the right edge";
  EXPECT_EQ(px(49, 21).a, 0) << "below";
  // The measurer is shared by the process, so it is taken out again for the tests that follow.
  pf::TextMeasurer::install(nullptr);
}

// A picture of a four-tab bar with a badge, for a person to look at.
TEST(TKTabBarItemTest, WritesAFourTabSnapshot) {
  std::filesystem::create_directories(testing::snapshotPath(""));
  auto bar = barWith(375, 49, 4);
  const char* titles[] = {"Home", "Buy", "Orders", "Me"};
  const pf::Color colors[] = {pf::Color::blue(), pf::Color::green(), pf::Color::orange(),
                              pf::Color::purple()};
  for (std::size_t i = 0; i < 4; ++i) {
    auto& item = *bar->items()[i];
    item.setTitle(titles[i]);
    auto icon = pf::Image::withBitmap(pf::Bitmap::filled(24, 24, colors[i]));
    // The unselected image is a grey copy, so in the picture only the selected tab, the first one,
    // keeps its own colour.
    item.setFinishedSelectedImage(icon, icon->tinted(pf::Color::gray()));
  }
  bar->items()[2]->setBadgeValue("5");
  bar->setSelectedItem(bar->items()[0]);
  std::string path = testing::snapshotPath("tabbar-four-tabs.png");
  ASSERT_TRUE(pf::writeSnapshotPNG(*bar, path));
  EXPECT_GT(std::filesystem::file_size(path), 0u);
}

}  // namespace
}  // namespace ui

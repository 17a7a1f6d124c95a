/*
 * Plays the user's part against alert views: a test builds an AlertView, shows it, then taps or
 * types through AlertRegistry, which tracks the alerts on screen. A tap goes to the topmost alert.
 * Clicked and willDismiss reach the delegate inside the tap, while didDismiss comes on a later
 * turn of the main loop, so tests call mainTurn() before expecting it. The registry is reached
 * through static calls, so its stack and observer are shared by whatever alerts are showing.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/uikit/AlertView.h"
#include "tests/platform/uikit/UIKitFixtures.h"

namespace pf {
namespace {

using testing::mainTurn;

// Writes each callback as a string with its button index, so one vector comparison checks both the
// order and the arguments.
class RecordingDelegate : public AlertViewDelegate {
 public:
  std::vector<std::string> calls;
  // Holds the first field's text as it was during the click callback; it stays empty for an alert
  // without fields.
  std::string typedWhenClicked;
  void clickedButtonAtIndex(AlertView& alert, std::int64_t i) override {
    calls.push_back("clicked " + std::to_string(i));
    // The lookup gives null when the style has no text field, hence the test before reading.
    if (auto f = alert.textFieldAtIndex(0)) typedWhenClicked = f->text();
  }
  void willPresentAlertView(AlertView&) override { calls.push_back("willPresent"); }
  void didPresentAlertView(AlertView&) override { calls.push_back("didPresent"); }
  void willDismissWithButtonIndex(AlertView&, std::int64_t i) override {
    calls.push_back("willDismiss " + std::to_string(i));
  }
  void didDismissWithButtonIndex(AlertView&, std::int64_t i) override {
    calls.push_back("didDismiss " + std::to_string(i));
  }
};

TEST(AlertViewTest, TapGivesClickedThenDidDismissWithTheIndex) {
  auto delegate = std::make_shared<RecordingDelegate>();
  auto alert = AlertView::make("请更新marvosta", "", delegate, "前往更新", {"知道了"});
  alert->setTag(7);
  // The cancel button takes index 0 and the other buttons follow it, so one of each makes two and
  // index 2 is already past the end.
  EXPECT_EQ(alert->numberOfButtons(), 2);
  EXPECT_EQ(alert->cancelButtonIndex(), 0);
  EXPECT_EQ(alert->firstOtherButtonIndex(), 1);
  EXPECT_EQ(alert->buttonTitleAtIndex(1), "知道了");
  EXPECT_EQ(alert->buttonTitleAtIndex(2), "");
  EXPECT_EQ(AlertRegistry::count(), 0u);
  alert->show();
  alert->show();  // once on screen
  ASSERT_EQ(AlertRegistry::count(), 1u);
  EXPECT_EQ(AlertRegistry::topAlert()->title(), "请更新marvosta");
  EXPECT_EQ(AlertRegistry::topAlert()->tag(), 7);

  // A refused tap leaves the alert up, which the successful tap on button 1 right after it depends
  // on.
  EXPECT_FALSE(AlertRegistry::tap(5)) << "no such button";
  ASSERT_TRUE(AlertRegistry::tap(1));
  EXPECT_EQ(AlertRegistry::count(), 0u);
  EXPECT_FALSE(alert->isVisible());
  // Compared before the main loop turns: four calls so far, with a single willPresent although
  // show() was called twice.
  EXPECT_EQ(delegate->calls, (std::vector<std::string>{"willPresent", "didPresent", "clicked 1",
                                                       "willDismiss 1"}));
  mainTurn();
  EXPECT_EQ(delegate->calls.back(), "didDismiss 1");
  EXPECT_EQ(delegate->calls.size(), 5u);
  EXPECT_FALSE(AlertRegistry::tap(0)) << "nothing on screen";
}

TEST(AlertViewTest, ObserverSeesEachAlertComeAndGo) {
  std::vector<std::string> seen;
  AlertRegistry::setObserver([&seen](const AlertView& alert, bool shown) {
    seen.push_back((shown ? "shown " : "gone ") + alert.title());
  });
  auto first = AlertView::make("支付结果", "支付已取消！", nullptr, std::string("OK"));
  auto second = AlertView::make("提示信息", "", nullptr, std::string("OK"));
  first->show();
  second->show();
  // The second alert is on top, so it goes first and its "gone" entry comes before anything about
  // the first.
  ASSERT_TRUE(AlertRegistry::tap(0));
  // Clearing the observer before the last tap keeps that dismissal out of the list, so four events
  // leave three entries. It also drops the callback's reference to the local vector.
  AlertRegistry::setObserver({});
  ASSERT_TRUE(AlertRegistry::tap(0));
  EXPECT_EQ(seen, (std::vector<std::string>{"shown 支付结果", "shown 提示信息", "gone 提示信息"}));
}

// The list has one entry per expected field, true for a masked one, so its length is also the
// expected field count.
struct StyleCase {
  AlertViewStyle style;
  std::vector<bool> secureFields;
};

TEST(AlertViewTest, EachStyleHasItsFields) {
  std::vector<StyleCase> cases = {
      {AlertViewStyle::Default, {}},
      {AlertViewStyle::SecureTextInput, {true}},
      {AlertViewStyle::PlainTextInput, {false}},
      {AlertViewStyle::LoginAndPasswordInput, {false, true}},
  };
  for (const auto& c : cases) {
    auto alert = AlertView::make("t", "m", nullptr, std::nullopt, {"OK"});
    alert->setAlertViewStyle(c.style);
    ASSERT_EQ(alert->numberOfTextFields(), c.secureFields.size()) << int(c.style);
    for (std::size_t i = 0; i < c.secureFields.size(); ++i) {
      EXPECT_EQ(alert->textFieldAtIndex(i)->isSecureTextEntry(), c.secureFields[i]) << int(c.style);
    }
    // One past the last field gives null: index 0 for the default style, index 2 for login and
    // password.
    EXPECT_EQ(alert->textFieldAtIndex(c.secureFields.size()), nullptr) << int(c.style);
    // Without a cancel title there is no cancel index, and the first other button moves down to 0.
    EXPECT_EQ(alert->cancelButtonIndex(), -1);
    EXPECT_EQ(alert->firstOtherButtonIndex(), 0);
  }
}

TEST(AlertViewTest, TypedTextReachesTheDelegate) {
  auto delegate = std::make_shared<RecordingDelegate>();
  auto alert = AlertView::make("请输入支付密码", "", delegate, "取消", {"确定"});
  alert->setAlertViewStyle(AlertViewStyle::SecureTextInput);
  alert->show();
  // Typing appends to the field, so "12" and then "3456" give "123456".
  EXPECT_TRUE(AlertRegistry::typeText(0, "12"));
  EXPECT_TRUE(AlertRegistry::typeText(0, "3456"));
  EXPECT_FALSE(AlertRegistry::typeText(1, "x")) << "a secure-style alert has one field";
  EXPECT_EQ(alert->textFieldAtIndex(0)->text(), "123456");
  AlertRegistry::tap(1);
  EXPECT_EQ(delegate->typedWhenClicked, "123456");
}

TEST(AlertViewTest, AGoneDelegateHearsNothingAndAlertsStackInOrder) {
  auto delegate = std::make_shared<RecordingDelegate>();
  auto first = AlertView::make("first", "", delegate, "OK");
  auto second = AlertView::make("second", "", nullptr, "OK");
  first->show();
  second->show();
  ASSERT_EQ(AlertRegistry::count(), 2u);
  EXPECT_EQ(AlertRegistry::topAlert(), second);
  AlertRegistry::tap(0);
  EXPECT_EQ(AlertRegistry::topAlert(), first);
  // The first alert is still showing when the test lets go of its delegate; the tap must still
  // succeed and take the alert down.
  delegate.reset();
  EXPECT_TRUE(AlertRegistry::tap(0));
  mainTurn();
  EXPECT_EQ(AlertRegistry::count(), 0u);
}

TEST(AlertViewTest, ShownFromAnotherThreadAppearsOnTheMainThread) {
  auto alert = AlertView::make("from worker", "", nullptr, "OK");
  // The lambda holds its own shared_ptr to the alert. After the join show() has returned, so a
  // count of 0 means the presentation was put off to the main loop and not that the worker was
  // slow.
  std::thread worker([alert] { alert->show(); });
  worker.join();
  EXPECT_EQ(AlertRegistry::count(), 0u) << "not before the main loop turns";
  ASSERT_TRUE(testing::pumpUntil([] { return AlertRegistry::count() == 1; }));
  EXPECT_EQ(AlertRegistry::topAlert(), alert);
}

}  // namespace
}  // namespace pf

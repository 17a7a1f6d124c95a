// The pushed-confirmation screen: its layout in points, and accepting or
// refusing a request against the authorisation-service stand-in — the four
// alerts, one request per press, then the screen goes.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "auth/HUEConfirmViewController.h"
#include "auth/HUE_NetAPIManager.h"
#include "platform/graphics/TextMeasurer.h"
#include "platform/uikit/AlertView.h"
#include "platform/uikit/Label.h"
#include "platform/uikit/Screen.h"
#include "tests/auth/AuthServiceFixture.h"
#include "tests/support/ClosedPort.h"

namespace auth {
namespace {

using testing::waitOnMain;

// Both the pushed request and the service's pending entry are built from these, so the two
// describe the same transaction.
constexpr const char* kDevice = "device-7";
constexpr const char* kSystemNo = "0123456789abcdef0123456789abcdef";
constexpr const char* kAccount = "m1001";

// The facade's one-time code, fixed for the test.
class CodeConfirmScreen : public HUEConfirmViewController {
 protected:
  // Returned again as the "otp" field of the accept request; the base class, used as it is in the
  // last test, has no code to give here.
  std::optional<std::string> currentOneTimeCode() const override { return std::string("482913"); }
};

// Builds the pushed request that the screen shows and answers. Without a message the key is left
// out altogether, not set to an empty text.
pf::Value request(const std::string& txId, bool withMessage = true) {
  pf::Value obj = pf::Value::dictionary({{"systemAccount", kAccount},
                                         {"deviceName", "Pad of Li"},
                                         {"clientIp", "10.1.2.3"},
                                         {"createTime", "2026-12-13 10:00:00"},
                                         {"transactionId", txId},
                                         {"systemNo", kSystemNo}});
  if (withMessage) obj.set("message", "登录 HUE官网");
  return obj;
}

// Picks the image views out of the area's children in their order there, which is the order of the
// rows from top to bottom.
std::vector<std::shared_ptr<pf::ImageView>> icons(const pf::View& info) {
  std::vector<std::shared_ptr<pf::ImageView>> out;
  for (const auto& v : info.subviews()) {
    if (auto icon = std::dynamic_pointer_cast<pf::ImageView>(v)) out.push_back(icon);
  }
  return out;
}

// Index 0 is accept and 1 is refuse. An index past the end throws; a child that is not a button
// gives null.
std::shared_ptr<pf::Button> button(const HUEConfirmViewController& screen, std::size_t index) {
  return std::dynamic_pointer_cast<pf::Button>(screen.bottomView()->subviews().at(index));
}

class ConfirmLayoutTest : public ::testing::Test {
 protected:
  // Every character measures 10 wide and 20 high, so the expected sizes can be worked out by hand
  // and do not depend on installed fonts.
  void SetUp() override { pf::TextMeasurer::install(std::make_shared<pf::FixedWidthTextMeasurer>(10, 20)); }
  // The measurer is global, so it is taken out again for whatever runs next in the process.
  void TearDown() override { pf::TextMeasurer::install(nullptr); }
};

TEST_F(ConfirmLayoutTest, RowsStartAtY160AndFollowEachOther15Apart) {
  auto screen = std::make_shared<HUEConfirmViewController>();
  // The request is set before view() is first called, because that call builds the labels from it.
  screen->setPushNotiObj(request("tx-1"));
  screen->view();
  const double W = pf::Screen::main().bounds().size.width, H = pf::Screen::main().bounds().size.height;
  EXPECT_EQ(screen->view()->backgroundColor(), pf::Color::groupTableViewBackground());
  ASSERT_TRUE(screen->InfoView());
  EXPECT_EQ(screen->InfoView()->frame(), pf::Rect(0, 0, W, H - 60));

  const auto& views = screen->InfoView()->subviews();
  auto title = std::dynamic_pointer_cast<pf::Label>(views.at(0));
  auto site = std::dynamic_pointer_cast<pf::Label>(views.at(1));
  ASSERT_TRUE(title && site);
  EXPECT_EQ(title->text(), "操作确认");
  EXPECT_EQ(title->center(), pf::Point(W / 2, 80));
  EXPECT_EQ(title->font().size, 20);
  EXPECT_EQ(site->text(), "HUE官网");
  EXPECT_EQ(site->center(), pf::Point(W / 2, 120));

  // The pictures of hue.bundle differ in height, so each row's place depends
  // on the one before.
  auto rows = icons(*screen->InfoView());
  ASSERT_EQ(rows.size(), 4u);
  const std::vector<std::string> texts = {kAccount, "Pad of Li", "10.1.2.3", "2026-12-13 10:00:00"};
  double previousBottom = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(rows[i]->image());
    // An icon keeps its picture's own size. If the first were 30 high, centred at 160 it would
    // span 145 to 175, and the second would start at 190.
    EXPECT_EQ(rows[i]->frame().size, rows[i]->image()->size());
    EXPECT_EQ(rows[i]->center().x, 40);
    if (i == 0) {
      EXPECT_EQ(rows[i]->center().y, 160);
    } else {
      EXPECT_EQ(rows[i]->frame().origin.y, previousBottom + 15);
    }
    previousBottom = rows[i]->frame().origin.y + rows[i]->frame().size.height;
    // The row's label follows its icon in the area.
    auto it = std::find(views.begin(), views.end(), rows[i]);
    // The icon was taken from this same list, so the search finds it, and the message label at the
    // end guarantees a next element.
    auto label = std::dynamic_pointer_cast<pf::Label>(*(it + 1));
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text(), texts[i]);
    EXPECT_EQ(label->center(), pf::Point(W / 2, rows[i]->center().y));
    // size() counts bytes, which equals characters here because the row texts are plain ASCII:
    // "m1001" is 50 wide.
    EXPECT_EQ(label->frame().size, pf::Size(10.0 * static_cast<double>(texts[i].size()), 20));
  }
  // With equal heights a fixed step between rows would pass the spacing check too, so the pictures
  // must really differ.
  EXPECT_NE(rows[0]->frame().size.height, rows[1]->frame().size.height);

  // The message: measured at 18 points within (W - 20) x 1300, grown by
  // 15 x 5, 10 below the last icon, centred.
  auto message = std::dynamic_pointer_cast<pf::Label>(views.back());
  ASSERT_TRUE(message);
  EXPECT_EQ(message->numberOfLines(), 0);
  EXPECT_EQ(message->text(), "登录 HUE官网");
  // The text has 8 characters, counting the space, so it measures 80 x 20 and the label is 95 x
  // 25.
  EXPECT_EQ(message->frame().size, pf::Size(8 * 10 + 15, 20 + 5));
  EXPECT_EQ(message->frame().origin.y, previousBottom + 10);
  EXPECT_EQ(message->center().x, W / 2);
}

TEST_F(ConfirmLayoutTest, WithoutAMessageTheLabelIsEmptyAndFiveHigh) {
  auto screen = std::make_shared<HUEConfirmViewController>();
  screen->setPushNotiObj(request("tx-1", false));
  screen->view();
  auto message = std::dynamic_pointer_cast<pf::Label>(screen->InfoView()->subviews().back());
  ASSERT_TRUE(message);
  EXPECT_EQ(message->text(), "");
  // An empty text measures nothing, so what remains is the 15 x 5 added to every message.
  EXPECT_EQ(message->frame().size, pf::Size(15, 5));
}

TEST_F(ConfirmLayoutTest, TheBarHoldsAcceptAndRefuseOnce) {
  auto screen = std::make_shared<HUEConfirmViewController>();
  screen->view();
  const double W = pf::Screen::main().bounds().size.width, H = pf::Screen::main().bounds().size.height;
  ASSERT_TRUE(screen->bottomView());
  EXPECT_EQ(screen->bottomView()->frame(), pf::Rect(0, H - 60, W, 60));
  auto bar = screen->bottomView();
  // view() has already built the bar; a second call must keep that bar and not add another pair of
  // buttons.
  screen->configBottomView();
  EXPECT_EQ(screen->bottomView(), bar);
  ASSERT_EQ(bar->subviews().size(), 2u);

  struct Expected {
    const char* title;
    pf::Rect frame;
    pf::Color background;
  };
  const Expected expected[] = {{"确认", pf::Rect(0, 0, W / 2, 60), pf::Color::green().withAlpha(0.6)},
                               {"拒绝", pf::Rect(W / 2, 0, W / 2, 60), pf::Color::magenta().withAlpha(0.6)}};
  for (std::size_t i = 0; i < 2; ++i) {
    auto b = button(*screen, i);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->titleForState(pf::ControlState::Normal), expected[i].title);
    EXPECT_EQ(b->frame(), expected[i].frame);
    EXPECT_EQ(b->backgroundColor(), expected[i].background);
    EXPECT_EQ(b->titleColorForState(pf::ControlState::Normal), pf::Color::white());
    EXPECT_EQ(b->titleColorForState(pf::ControlState::Highlighted), pf::Color::white(0.5, 0.5));
    EXPECT_EQ(b->titleLabel()->font().size, 18);
  }
}

class ConfirmAnswerTest : public testing::AuthServiceTest {
 protected:
  // The screen presented over a root screen, as a host would.
  std::shared_ptr<HUEConfirmViewController> present(const pf::Value& obj) {
    auto screen = std::make_shared<CodeConfirmScreen>();
    screen->setPushNotiObj(obj);
    root->presentViewController(screen, false);
    EXPECT_EQ(root->presentedViewController(), screen);
    return screen;
  }

  // Returns copies of the requests that reached one route, oldest first, so a result taken earlier
  // does not change when more arrive.
  std::vector<sim::AuthService::Received> received(const std::string& route) const {
    std::vector<sim::AuthService::Received> out;
    for (const auto& r : service->received()) {
      if (r.route == route) out.push_back(r);
    }
    return out;
  }

  // What the service received, for failure messages.
  std::string seen() const {
    std::string out = "the service received:";
    for (const auto& r : service->received()) {
      out += "\n  " + r.route + (r.accepted ? " (accepted)" : " (refused: " + r.reason + ")");
    }
    return out;
  }

  // Made anew for each test, with its view loaded before anything is presented over it.
  pf::ViewControllerPtr root = [] {
    auto vc = std::make_shared<pf::ViewController>();
    vc->view();
    return vc;
  }();
};

TEST_F(ConfirmAnswerTest, EachAnswerHasItsAlertAndTheScreenGoes) {
  struct Row {
    const char* name;
    bool accept;
    bool pending;      // the service knows the transaction
    bool serviceDown;  // nothing answers
    const char* title;
    const char* message;
  };
  const Row rows[] = {
      {"accepted", true, true, false, "交易成功", ""},
      {"accept refused", true, false, false, "确认失败", "unknown transaction"},
      // A refusal the service took (status 0) reports the transaction as
      // refused, not the request as failed.
      {"refused", false, true, false, "交易失败", ""},
      {"refusal refused", false, false, false, "取消失败", "unknown transaction"},
      // Last: the client is pointed at a port where nothing answers.
      {"accept unreachable", true, true, true, "确认失败", ""},
  };
  // Bound and not listening for the whole test: a connection to it is
  // refused at once. (A stopped service's port may be taken by another
  // program, which might hold the request past the wait below.)
  const pf::testing::ClosedPort closed;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Named after the row, so no row can meet a transaction left by another.
    const std::string txId = std::string("tx-") + row.name;
    // Where this is skipped the service does not know the transaction, which gives the "unknown
    // transaction" alerts.
    if (row.pending) service->addPending(kDevice, txId, kSystemNo, kAccount);
    if (row.serviceDown) {
      // The address is global and is not put back here; the fixture's set-up writes it again for
      // the next test.
      HUEGlobalConf::sharedInstance().setSDCAPPCINFIG_tscSecuridRest("https://" + closed.hostAndPort() + "/hue/rest");
    }
    const std::string route = row.accept ? "/v1/accept" : "/v1/refuse";
    // One service takes the requests of all rows, so a row is judged by how much the count grows.
    const std::size_t before = received(route).size();

    auto screen = present(request(txId));
    ASSERT_TRUE(button(*screen, row.accept ? 0 : 1)->simulateTap());
    // Waiting for exactly one works in every row because the row before closed its alert at its
    // end.
    ASSERT_TRUE(waitOnMain([] { return pf::AlertRegistry::count() == 1; }))
        << pf::AlertRegistry::count() << " alerts; " << seen();
    auto alert = pf::AlertRegistry::topAlert();
    EXPECT_EQ(alert->title(), row.title);
    EXPECT_EQ(alert->message(), row.message);
    ASSERT_EQ(alert->numberOfButtons(), 2);
    EXPECT_EQ(alert->buttonTitleAtIndex(alert->cancelButtonIndex()), "Cancel");
    EXPECT_EQ(alert->buttonTitleAtIndex(alert->firstOtherButtonIndex()), "OK");
    EXPECT_EQ(alert->delegate().get(), static_cast<pf::AlertViewDelegate*>(screen.get()));
    // The screen leaves by itself while the alert is still up; nobody has tapped the alert yet.
    ASSERT_TRUE(waitOnMain([&] { return root->presentedViewController() == nullptr; }));
    // `screen` still holds the controller after it has been dismissed, so its buttons can be
    // checked: the answer must have enabled both again.
    EXPECT_TRUE(button(*screen, 0)->isEnabled());
    EXPECT_TRUE(button(*screen, 1)->isEnabled());
    // Closes the alert, so the next row starts from none.
    ASSERT_TRUE(pf::AlertRegistry::tap(0));

    auto sent = received(route);
    if (row.serviceDown) {
      EXPECT_EQ(sent.size(), before) << "the request reached the service";
      continue;
    }
    ASSERT_EQ(sent.size(), before + 1);
    // This speaks of the request and not of the transaction: it holds as well in the rows where
    // the service answers "unknown transaction".
    EXPECT_TRUE(sent.back().accepted) << sent.back().reason;
    // The signed body carries its fields in name order.
    using Fields = std::map<std::string, std::string>;
    const Fields fields(sent.back().fields.begin(), sent.back().fields.end());
    // The map drops repeated names, so equal sizes prove that no field was sent twice.
    EXPECT_EQ(fields.size(), sent.back().fields.size());
    if (row.accept) {
      // Only an accept carries the one-time code and the system URL, which is sent even though it
      // is empty; a refusal has neither.
      EXPECT_EQ(fields, (Fields{{"systemNo", kSystemNo},
                                {"txId", txId},
                                {"systemAccount", kAccount},
                                {"systemUrl", ""},
                                {"otp", "482913"}}));
    } else {
      EXPECT_EQ(fields, (Fields{{"systemNo", kSystemNo}, {"systemAccount", kAccount}, {"txId", txId}}));
    }
    // Holds for both kinds of row: the transaction was never pending, or the answer has settled
    // it.
    EXPECT_EQ(service->isPending(txId), false);
  }
}

TEST_F(ConfirmAnswerTest, APressDisablesBothButtonsUntilTheAnswerSoOneRequestIsSent) {
  service->addPending(kDevice, "tx-9", kSystemNo, kAccount);
  auto screen = present(request("tx-9"));
  auto accept = button(*screen, 0);
  auto refuse = button(*screen, 1);
  ASSERT_TRUE(accept->simulateTap());
  // A tap reports false on a disabled button; the first press has disabled both, and the main loop
  // has not run since, so no answer can have enabled them.
  EXPECT_FALSE(accept->simulateTap());
  EXPECT_FALSE(refuse->simulateTap());
  // At least one, so that a second alert would not keep the wait from ending; settle then gives a
  // late one time to appear before the exact count.
  ASSERT_TRUE(waitOnMain([] { return pf::AlertRegistry::count() >= 1; }));
  testing::settle();
  EXPECT_EQ(pf::AlertRegistry::count(), 1u);
  EXPECT_EQ(pf::AlertRegistry::topAlert()->title(), "交易成功");
  EXPECT_EQ(received("/v1/accept").size(), 1u);
  EXPECT_TRUE(received("/v1/refuse").empty());
}

TEST_F(ConfirmAnswerTest, WithoutAOneTimeCodeTheAcceptFailsAndSendsNothing) {
  service->addPending(kDevice, "tx-3", kSystemNo, kAccount);
  // The plain screen, not CodeConfirmScreen, so there is no one-time code. The accept then fails
  // before a request is made, and the transaction stays pending on the service.
  auto screen = std::make_shared<HUEConfirmViewController>();
  screen->setPushNotiObj(request("tx-3"));
  root->presentViewController(screen, false);
  ASSERT_TRUE(button(*screen, 0)->simulateTap());
  ASSERT_TRUE(waitOnMain([] { return pf::AlertRegistry::count() == 1; }));
  EXPECT_EQ(pf::AlertRegistry::topAlert()->title(), "确认失败");
  EXPECT_TRUE(received("/v1/accept").empty());
  EXPECT_TRUE(service->isPending("tx-3"));
}

}  // namespace
}  // namespace auth

// The driver's tab shell and payment-view functions and its pictures of
// the screen, against the launched app and the app-server stand-in.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "app/driver/Driver.h"
#include "app/screens/BaseVController.h"
#include "platform/foundation/Clock.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/jsc/WebThread.h"
#include "platform/uikit/AlertView.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/ScrollView.h"
#include "platform/uikit/Window.h"
#include "platform/webview/WebView.h"
#include "tests/app/shell/ShellFixture.h"

namespace shell_test {
namespace {

class DriverScreensTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    out_ = open_memstream(&buffer_, &size_);
  }
  void TearDown() override {
    driver_.reset();
    std::fclose(out_);
    std::free(buffer_);
    ShellTest::TearDown();
  }
  std::string run(const std::string& script, const std::string& snapshots = "",
                  const std::string& sourceURL = "test.js") {
    driver_ = std::make_unique<app::Driver>(app::Driver::Options{
        .out = out_, .startMonotonic = pf::Clock::monotonic(), .defaultTimeout = 30, .stoppedSeconds = {}, .snapshotFolder = snapshots, .snapshotPrefix = {}});
    driver_->start(script, sourceURL);
    EXPECT_TRUE(until([&] { return driver_->finished(); })) << "the script never finished";
    std::fflush(out_);
    return std::string(buffer_, size_);
  }

  std::unique_ptr<app::Driver> driver_;
  std::FILE* out_ = nullptr;
  char* buffer_ = nullptr;
  std::size_t size_ = 0;
};

// The pixels of the pages' accent (#f08c00) in the picture at `path`: the
// login page's "登录" button face covers a button's worth of them when the
// page is painted with its style sheet. -1 when it cannot be read.
int accentPixels(const std::string& path) {
  const std::string bytes = pf::testing::readFile(path);
  pf::BitmapRef picture = pf::decodePNG(pf::ImageData(bytes.begin(), bytes.end()));
  if (!picture) return -1;
  int face = 0;
  for (int y = 0; y < picture->height(); ++y) {
    for (int x = 0; x < picture->width(); ++x) face += picture->pixelAt(x, y) == pf::Pixel{240, 140, 0, 255};
  }
  return face;
}

// Signs in as the stand-in's dealer and opens the purchase tab; `pictures`
// are the calls that take pictures on the way.
std::string toPurchase(bool pictures) {
  const std::string shot = pictures ? "print('picture', await picture());\n" : "";
  return "await waitForScreen('LoginViewController');\n" + shot +
         "print('typed', await type('#userName', '88000001'), await type('#passWord', 'dealer-pass'));\n"
         "print('tapped', await tapText('登录'));\n"
         "await waitForScreen('DealerBulletinController');\n" +
         shot +
         "print('tabs hidden', tabBarHidden());\n"
         // The picture is asked for at once: it waits until the purchase
         // screen shows and is named after it.
         "print('tapped', await tapTab(1));\n" +
         (pictures ? "print('picture', await picture('first look'));\n" : "") +
         "await waitForScreen('DealerPurchaseController');\n";
}

TEST_F(DriverScreensTest, TakesPicturesWhereAskedNamedAfterWhatShows) {
  launch();
  const std::string folder = home_.path() + "/shots";
  std::filesystem::create_directories(folder);
  std::string out = run(toPurchase(true) + "print('last', lastSnapshot());", folder);
  ASSERT_TRUE(driver_->succeeded()) << driver_->failure() << "\n" << out;
  // The login page's fields and its button, as a person uses them.
  EXPECT_NE(out.find("typed input#userName input#passWord\n"), std::string::npos) << out;
  EXPECT_NE(out.find("tapped button#signIn\n"), std::string::npos) << out;
  EXPECT_NE(out.find("tabs hidden false\n"), std::string::npos) << out;

  // One picture per call, numbered in order, each announced once written and
  // before its call answers; the label follows what showed.
  const std::string login = folder + "/01-LoginViewController.png";
  const std::string home = folder + "/02-DealerBulletinController.png";
  const std::string purchase = folder + "/03-DealerPurchaseController-firstlook.png";
  std::size_t at = 0;
  for (const std::string& path : {login, home, purchase}) {
    const std::size_t announced = out.find("snapshot " + path + "\n", at);
    ASSERT_NE(announced, std::string::npos) << out;
    at = out.find("picture " + path + "\n", announced);
    ASSERT_NE(at, std::string::npos) << out;
    std::ifstream in(path, std::ios::binary);
    std::string head(8, '\0');
    in.read(head.data(), 8);
    EXPECT_EQ(head.substr(1, 3), "PNG") << path;
  }
  EXPECT_NE(out.find("last " + purchase + "\n"), std::string::npos) << out;
  // The login page as laid out and painted with its style sheet.
  EXPECT_GT(accentPixels(login), 1000);
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++files;
  EXPECT_EQ(files, 3u);
}

// Painting takes as long as the machine needs: a picture waits for its
// pages however long they take (here the pages' thread is held well past
// any short bound), and shows them painted, never their text or a blank.
TEST_F(DriverScreensTest, APictureWaitsForItsPagesPaintingHoweverLongItTakes) {
  launch();
  const std::string folder = home_.path() + "/shots";
  std::filesystem::create_directories(folder);
  std::string out = run("await waitForScreen('LoginViewController');");
  ASSERT_TRUE(driver_->succeeded()) << driver_->failure() << "\n" << out;

  // The pages' thread held until let go (however the test ends).
  struct Hold {
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool released = false;
    void release() {
      std::lock_guard<std::mutex> lock(mutex);
      released = true;
      changed.notify_all();
    }
  };
  auto hold = std::make_shared<Hold>();
  struct LetGo {
    std::shared_ptr<Hold> hold;
    ~LetGo() { hold->release(); }
  } letGo{hold};
  pf::WebThread::shared().perform([hold] {
    std::unique_lock<std::mutex> lock(hold->mutex);
    hold->held = true;
    hold->changed.notify_all();
    hold->changed.wait(lock, [&] { return hold->released; });
  });
  {
    std::unique_lock<std::mutex> lock(hold->mutex);
    ASSERT_TRUE(hold->changed.wait_for(lock, std::chrono::seconds(60), [&] { return hold->held; }));
  }

  driver_ = std::make_unique<app::Driver>(app::Driver::Options{
      .out = out_, .startMonotonic = pf::Clock::monotonic(), .defaultTimeout = 30, .stoppedSeconds = {}, .snapshotFolder = folder,
      .snapshotPrefix = {}});
  driver_->start("print('picture', await picture(undefined, 120));", "test.js");
  // Let go once painting has taken longer than a short bound would allow
  // (or once a picture was written without it).
  const double heldSince = pf::Clock::realMonotonic();
  EXPECT_TRUE(until(
      [&] {
        std::fflush(out_);
        if (pf::Clock::realMonotonic() > heldSince + 8 || std::string(buffer_, size_).find("snapshot ") != std::string::npos) {
          hold->release();
        }
        return driver_->finished();
      },
      180));
  std::fflush(out_);
  out = std::string(buffer_, size_);
  ASSERT_TRUE(driver_->succeeded()) << driver_->failure() << "\n" << out;
  const std::string login = folder + "/01-LoginViewController.png";
  EXPECT_NE(out.find("picture " + login + "\n"), std::string::npos) << out;
  EXPECT_GT(accentPixels(login), 1000);
}

TEST_F(DriverScreensTest, WithoutAFolderAPictureAnswersNothing) {
  launch();
  std::string out = run("await waitForScreen('LoginViewController'); print('[' + (await picture()) + ']');");
  ASSERT_TRUE(driver_->succeeded()) << driver_->failure() << "\n" << out;
  EXPECT_NE(out.find("[]\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("snapshot "), std::string::npos) << out;
}

TEST_F(DriverScreensTest, AnAlertGetsAPictureOfItsOwnWithItsBox) {
  launch();
  const std::string folder = home_.path() + "/shots";
  std::filesystem::create_directories(folder);
  pf::RunLoop::main().perform(
      [] { pf::AlertView::make("提示信息", "支付已取消！", nullptr, std::string("OK"))->show(); }, 0.3);
  std::string out = run(R"js(
    await waitForScreen('LoginViewController');
    await waitForAlert();
    print(await waitForSnapshot());
  )js",
                        folder);
  ASSERT_TRUE(driver_->succeeded()) << driver_->failure() << "\n" << out;
  const std::string path = folder + "/01-LoginViewController-alert.png";
  EXPECT_NE(out.find("snapshot " + path + "\n" + path + "\n"), std::string::npos) << out;
  // The box lies across the middle of the picture, over the page.
  const std::string bytes = pf::testing::readFile(path);
  pf::BitmapRef picture = pf::decodePNG(pf::ImageData(bytes.begin(), bytes.end()));
  ASSERT_TRUE(picture);
  // Inside the 270-point box, near its left edge (clear of its centred
  // texts): the box's near-white (0.97); the page behind it dimmed.
  const pf::Pixel inBox = picture->pixelAt(picture->width() * 60 / 375, picture->height() / 2);
  EXPECT_TRUE(inBox.r == inBox.g && inBox.g == inBox.b && inBox.r >= 245 && inBox.r <= 249) << int(inBox.r);
  const pf::Pixel behind = picture->pixelAt(2, picture->height() / 2);
  EXPECT_LT(int(behind.r), 200) << "the page behind the alert is not dimmed";
}

TEST_F(DriverScreensTest, ReadsAndDrivesThePageInThePaymentView) {
  launch();
  // A settlement for an order the server does not know: its page says so
  // and offers to close the view.
  std::string out = run(toPurchase(false) + R"js(
    print('before', JSON.stringify(payView()));
    await pageState("native.startPay(paymentDocument({flag: 1, data: {orderSaleId: 'SO-unknown', paymentFee: 1}})), 1");
    const url = await waitForPayView('nothing-like-it|app/apppayment/settlementIndex');
    print('view', url.endsWith('app/apppayment/settlementIndex'), payView().loading, tabBarHidden());
    print('page', await waitForPayState("typeof settlement !== 'undefined' && settlement.error"));
    const box = await boxOf('#close');
    print('box', box.width > 0 && box.height > 0, JSON.stringify(box) === JSON.stringify(await boxOf('#close')));
    print('tapped', await tap('#close'));
    print('gone', await waitForNoPayView(), JSON.stringify(payView()), tabBarHidden());
  )js");
  ASSERT_TRUE(driver_->succeeded()) << driver_->failure() << "\n" << out;
  EXPECT_NE(out.find("before null\nview true false true\npage 订单不存在\nbox true true\ntapped button#close\ngone true null false\n"), std::string::npos)
      << out;
}

// Two settlement views laid over the purchase screen: the driver sees the
// one on top and what a finger reaches there, and closing shows the one
// beneath before the screen's own page.
TEST_F(DriverScreensTest, AFingerReachesWhatLiesOnTopOfTheWindow) {
  launch();
  std::string out = run(toPurchase(false) + R"js(
    const settle = "native.startPay(paymentDocument({flag: 1, data: {orderSaleId: 'SO-unknown', paymentFee: 1}}))";
    print('own', JSON.stringify(viewAt()).indexOf('"screenPage":true') >= 0);
    await pageState(settle + ", " + settle + ", 1");
    await waitUntil("payView() && payView().count === 2 && !payView().loading");
    await waitForPayState("typeof settlement !== 'undefined' && settlement.error");
    let top = viewAt();
    print('top', top.payment, top.screenPage, top.page.endsWith('app/apppayment/settlementIndex'));
    print('tapped', await tap('#close'));
    await waitUntil("payView() && payView().count === 1");
    top = viewAt();
    print('beneath', top.payment, top.screenPage, tabBarHidden());
    print('tapped', await tap('#close'));
    print('gone', await waitForNoPayView(), JSON.stringify(payView()));
    top = viewAt();
    print('own', top.payment, top.screenPage, top.page.indexOf('purchase_dealer') >= 0);
  )js");
  ASSERT_TRUE(driver_->succeeded()) << driver_->failure() << "\n" << out;
  EXPECT_NE(out.find("own true\ntop true false true\ntapped button#close\nbeneath true false false\n"
                     "tapped button#close\ngone true null\nown false true true\n"),
            std::string::npos)
      << out;

  // A view that takes touches laid over the centre of the window: a finger
  // lands on it, not on the page beneath, so nothing there can be tapped.
  auto cover = std::make_shared<pf::View>(pf::Rect(100, 200, 175, 200));
  pf::Application::shared().keyWindow()->addSubview(cover);
  run("print(JSON.stringify(viewAt())); await tap('#checkStock', 0.5);");
  EXPECT_FALSE(driver_->succeeded());
  EXPECT_NE(driver_->failure().find("timed out waiting for an element to tap: #checkStock"), std::string::npos)
      << driver_->failure();
  cover->removeFromSuperview();
}

// How many pixels of the pages' accent (#f08c00: a primary button's face)
// the picture shows inside the box "x y width height" (window points).
int accentPixelsIn(const std::string& path, const std::string& box) {
  const std::string bytes = pf::testing::readFile(path);
  pf::BitmapRef picture = pf::decodePNG(pf::ImageData(bytes.begin(), bytes.end()));
  if (!picture) return -1;
  double x = 0, y = 0, w = 0, h = 0;
  std::istringstream(box) >> x >> y >> w >> h;
  const double scale = picture->width() / pf::Application::shared().keyWindow()->bounds().size.width;
  int count = 0;
  for (int py = std::max(0, static_cast<int>(y * scale)); py < std::min(picture->height(), static_cast<int>((y + h) * scale));
       ++py) {
    for (int px = std::max(0, static_cast<int>(x * scale)); px < std::min(picture->width(), static_cast<int>((x + w) * scale));
         ++px) {
      count += picture->pixelAt(px, py) == pf::Pixel{240, 140, 0, 255};
    }
  }
  return count;
}

// The value printed on the line that starts with `key` and a blank.
std::string printed(const std::string& out, const std::string& key) {
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(key + " ", 0) == 0) return line.substr(key.size() + 1);
  }
  return std::string();
}

// A finger reaches only what lies in the window and above the tab bar: the
// driver drags the page first, as a person does, so that an element below
// the fold or under the tab bar comes into view, the least that brings it
// there; the tap lands on it, and the picture shows the page scrolled.
TEST_F(DriverScreensTest, DragsAnElementOutOfViewIntoTheWindowBeforeTappingIt) {
  launch();
  const std::string folder = home_.path() + "/shots";
  std::filesystem::create_directories(folder);
  const pf::Size window = pf::Application::shared().keyWindow()->bounds().size;
  const std::string sizes = "const W = " + std::to_string(window.width) + ", H = " + std::to_string(window.height) + ";\n";
  // The tab bar's top: the highest point above the window's bottom where a
  // finger reaches no page.
  const std::string barTop =
      "let barTop = H; while (barTop > 0 && !(viewAt(W / 2, barTop - 1) || {}).page) --barTop;\n"
      "const line = (b) => [b.x, b.y, b.width, b.height].join(' ');\n";
  std::string out = run(toPurchase(false) + sizes + barTop + R"js(
    print('bar', H - barTop);
    // A line of status already, so that the taps' own lines move nothing.
    await pageState("status('…'), 1");
    const before = await boxOf('#pay');
    print('below the fold', before.y > H);
    print('first', await picture('first'));
    print('tapped pay', await tap('#pay'));
    const after = await boxOf('#pay');
    print('pay', line(after));
    // Its bottom at the bar's top (whole points), the page not dragged further.
    print('above the bar', after.y >= 0 && after.y + after.height <= barTop && after.y + after.height > barTop - 1);
    print('status', await pageState("byId('status').textContent"));
    print('finger', viewAt(after.x + after.width / 2, after.y + after.height / 2).screenPage);
    print('scrolled', await picture('scrolled'));
    const head = await scrollTo('h1');
    print('head', head.y, JSON.stringify(await boxOf('#pay')) === JSON.stringify(before));
    print('field', line(await boxOf('#postCode')));
  )js",
                        folder);
  ASSERT_TRUE(driver_->succeeded()) << driver_->failure() << "\n" << out;
  EXPECT_GT(std::stod(printed(out, "bar")), 0) << out;
  EXPECT_EQ(printed(out, "below the fold"), "true") << out;
  EXPECT_EQ(printed(out, "tapped pay"), "button#pay") << out;
  EXPECT_EQ(printed(out, "above the bar"), "true") << out;
  EXPECT_EQ(printed(out, "status"), "没有待支付的订单") << out;
  EXPECT_EQ(printed(out, "finger"), "true") << out;
  // Back at the page's head, where the page was before.
  EXPECT_EQ(printed(out, "head"), "0 true") << out;
  // The pay button's face where the road found it once scrolled, and not
  // there before.
  const std::string pay = printed(out, "pay");
  double x = 0, y = 0, w = 0, h = 0;
  std::istringstream(pay) >> x >> y >> w >> h;
  EXPECT_GT(accentPixelsIn(printed(out, "scrolled"), pay), w * h) << pay;
  EXPECT_EQ(accentPixelsIn(printed(out, "first"), pay), 0) << pay;

  // A field of the delivery form dragged under the tab bar (its centre 20
  // points above the window's bottom): the tap drags it back up until it
  // lies just above the bar, and the field takes the focus.
  std::istringstream(printed(out, "field")) >> x >> y >> w >> h;
  ASSERT_GT(y + h / 2, window.height);
  auto screen = std::dynamic_pointer_cast<app::BaseVController>(app::Driver::visibleScreen());
  ASSERT_TRUE(screen && screen->webOne());
  screen->webOne()->scrollView()->setContentOffset(pf::Point(0, y + h / 2 - (window.height - 20)));
  out = run(sizes + barTop + R"js(
    print('covered', !(viewAt(W / 2, H - 20) || {}).page);
    print('tapped field', await tap('#postCode'));
    const b = await boxOf('#postCode');
    print('field above the bar', b.y + b.height <= barTop && b.y + b.height > barTop - 1);
    print('focus', await pageState('document.activeElement.id'));
  )js");
  ASSERT_TRUE(driver_->succeeded()) << driver_->failure() << "\n" << out;
  EXPECT_EQ(printed(out, "covered"), "true") << out;
  EXPECT_EQ(printed(out, "tapped field"), "input#postCode") << out;
  EXPECT_EQ(printed(out, "field above the bar"), "true") << out;
  EXPECT_EQ(printed(out, "focus"), "postCode") << out;
}

TEST_F(DriverScreensTest, InputThatCannotBeDeliveredFailsTheRun) {
  launch();
  struct Case {
    const char* script;
    const char* failure;
  } cases[] = {
      {"await type('#signIn', 'x');", "button#signIn takes no typing"},
      {"await tap('#nowhere', 0.3);", "timed out waiting for an element to tap: #nowhere"},
      {"await tapText('没有这个按钮', 0.3);", "timed out waiting for an element to tap: 没有这个按钮"},
      {"await boxOf('#nowhere', 0.3);", "timed out waiting for the box of #nowhere"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    run(std::string("await waitForScreen('LoginViewController');\n") + c.script);
    EXPECT_FALSE(driver_->succeeded());
    EXPECT_NE(driver_->failure().find(c.failure), std::string::npos) << driver_->failure();
  }
}

TEST_F(DriverScreensTest, LoadsHelperScriptsBesideTheDriverScript) {
  const std::string folder = home_.path() + "/roads";
  std::filesystem::create_directories(folder);
  std::ofstream(home_.path() + "/lib.js") << "var shared = 'from lib';\nfunction twice(x) { return x + x; }\n";
  std::ofstream(home_.path() + "/broken.js") << "function (\n";
  std::string out = run("load('../lib.js'); print(shared, twice(21));", "", folder + "/road.js");
  EXPECT_TRUE(driver_->succeeded()) << driver_->failure();
  EXPECT_EQ(out, "from lib 42\n");

  struct Case {
    const char* script;
    const char* fragment;
  } cases[] = {
      {"load('missing.js');", "load: cannot read"},
      {"load('../broken.js');", "SyntaxError"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    run(c.script, "", folder + "/road.js");
    EXPECT_FALSE(driver_->succeeded());
    EXPECT_NE(driver_->failure().find(c.fragment), std::string::npos) << driver_->failure();
  }
}

}  // namespace
}  // namespace shell_test

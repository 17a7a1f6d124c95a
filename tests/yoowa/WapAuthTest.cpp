// The web authorisation without the Yoowa app: the modal page, its two
// pages on a local stand-in of the open platform, the hand-back, the reply,
// the cancel button and restarts.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/uikit/NavigationController.h"
#include "platform/uikit/Window.h"
#include "sim/HttpServer.h"
#include "tests/yoowa/YoowaFixtures.h"
#include "yoowa/WapAuthHandler.h"
#include "yoowa/YWApi.h"

namespace yoowa {
namespace {

using testing::RecordingDelegate;

constexpr const char* kPage = "<html><head><title>p</title></head><body>page</body></html>";

// A local server takes the place of the open platform, and a root view controller in a visible
// window is the host for the modal page. The tests follow the flow from outside, through the
// requests the server saw, the presented controller and the delegate's replies.
class WapAuthTest : public testing::YoowaTest {
 protected:
  void SetUp() override {
    YoowaTest::SetUp();
    server_ = sim::HttpServer::start();
    // Both steps and a neutral page answer with the same text, since the tests look at what was
    // requested and not at what came back.
    for (const char* path : {"/connect/mobilecheck", "/connect/smsauthorize", "/other"}) {
      server_->route("GET", path, sim::Reply{200, kPage, "text/html", {}});
    }
    std::string base = server_->url("/");
    // Drops the trailing slash, because the paths of the platform begin with one.
    base.pop_back();
    ::setenv("BRENOXA_SETTING_YoowaOpenPlatformURL", base.c_str(), 1);
    root_ = pf::ViewController::make();
    window_ = std::make_shared<pf::Window>();
    window_->setRootViewController(root_);
    window_->makeKeyAndVisible();
    delegate_ = std::make_shared<RecordingDelegate>();
    // Registered without a Yoowa app in place, which is the condition for taking the web route.
    ASSERT_TRUE(YWApi::registerApp(std::string("wxA")));
    req_ = std::make_shared<SendAuthReq>();
    // The space and the "&" are there to show that the scope is escaped in the second page's
    // query.
    req_->setScope("snsapi_userinfo x&y");
    req_->setState("st");
  }
  void TearDown() override {
    ::unsetenv("BRENOXA_SETTING_YoowaOpenPlatformURL");
    window_.reset();
    server_->stop();
    YoowaTest::TearDown();
  }
  // Counts the requests since the server started, not since the call. A test that waits for a
  // second load has to pass 2.
  bool waitForPath(const std::string& path, std::size_t count = 1) {
    return pump([&] {
      std::size_t n = 0;
      for (const auto& r : server_->requests()) n += r.path == path;
      return n >= count;
    });
  }
  // Gives the latest request for the path. With none it returns an empty record, so callers wait
  // with waitForPath first.
  sim::RecordedRequest last(const std::string& path) {
    sim::RecordedRequest found;
    for (const auto& r : server_->requests()) {
      if (r.path == path) found = r;
    }
    return found;
  }
  // Null when nothing is presented, so it can also serve as a condition while pumping.
  std::shared_ptr<pf::NavigationController> presented() {
    return std::dynamic_pointer_cast<pf::NavigationController>(root_->presentedViewController());
  }
  std::shared_ptr<WapAuthHandler> handler() { return WapAuthHandler::shareWapAuthHandlerInstance(); }

  std::unique_ptr<sim::HttpServer> server_;
  pf::ViewControllerPtr root_;
  std::shared_ptr<pf::Window> window_;
  std::shared_ptr<RecordingDelegate> delegate_;
  std::shared_ptr<SendAuthReq> req_;
};

// Follows one authorisation from start to end: the first page, the hand-back URL that leads to the
// second page, and the reply URL that closes the page and reaches the delegate.
TEST_F(WapAuthTest, FlowLoadsBothPagesAndEndsWithTheReply) {
  ASSERT_FALSE(YWApi::isYWAppInstalled());
  ASSERT_TRUE(YWApi::sendAuthReq(req_, root_, delegate_));
  auto nav = presented();
  ASSERT_TRUE(nav);
  auto page = std::dynamic_pointer_cast<YWUIWebViewControll>(nav->topViewController());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->title(), "Yoowa登录");
  ASSERT_TRUE(page->navigationItem().leftBarButtonItem());
  EXPECT_EQ(page->navigationItem().leftBarButtonItem()->title(), "取消");

  ASSERT_TRUE(waitForPath("/connect/mobilecheck"));
  // The uid is drawn anew for a flow and cannot be known beforehand, so the expected queries are
  // built from the handler's current one.
  std::string uid = std::to_string(handler()->uid());
  EXPECT_EQ(last("/connect/mobilecheck").query, "appid=wxA&uid=" + uid);

  // Only the hand-back with something after its prefix is taken.
  EXPECT_FALSE(handler()->handleWapOAuthOpenUrl("wxA://wapoauth?"));
  EXPECT_FALSE(handler()->handleWapOAuthOpenUrl("wxB://wapoauth?a=1"));
  // What follows "wapoauth?" is appended unchanged to the second page's query, which is why
  // "ticket=t1&x=2" stands at its very end below. No reply goes to the delegate at this step.
  ASSERT_TRUE(YWApi::handleOpenURL("wxA://wapoauth?ticket=t1&x=2", delegate_));
  ASSERT_TRUE(waitForPath("/connect/smsauthorize"));
  EXPECT_EQ(last("/connect/smsauthorize").query,
            "appid=wxA&redirect_uri=wxA%3A%2F%2Foauth&response_type=code"
            "&scope=snsapi_userinfo%20x%26y&state=st&uid=" + uid + "&ticket=t1&x=2");

  // The reply has the same form as one from the Yoowa app. The flow is over as soon as the call
  // returns, while the page takes some time to go.
  ASSERT_TRUE(YWApi::handleOpenURL("wxA://oauth?code=C1&state=st", delegate_));
  EXPECT_FALSE(handler()->isRunning());
  ASSERT_EQ(delegate_->resps.size(), 1u);
  auto resp = std::dynamic_pointer_cast<SendAuthResp>(delegate_->resps[0]);
  ASSERT_TRUE(resp);
  EXPECT_EQ(resp->code(), "C1");
  EXPECT_TRUE(pump([&] { return !root_->presentedViewController(); })) << "page dismissed";
  // Nothing of the sign-in page stays once the flow ended: the page, its web
  // view and the page's script context go.
  std::weak_ptr<YWUIWebViewControll> gonePage = page;
  std::weak_ptr<pf::WebView> goneView = page->webView();
  std::weak_ptr<pf::JSContext> goneContext = page->webView()->javaScriptContext();
  page.reset();
  nav.reset();
  EXPECT_TRUE(pump([&] { return gonePage.expired() && goneView.expired() && goneContext.expired(); }));
  // No flow runs now.
  EXPECT_FALSE(handler()->endWapAuth());
  EXPECT_FALSE(handler()->handleWapOAuthOpenUrl("wxA://wapoauth?ticket=t2"));
}

// A second request while a flow is running takes its place: the first page goes, and the new one
// loads with a uid of its own.
TEST_F(WapAuthTest, RestartDismissesTheFirstPageAndDrawsANewUid) {
  ASSERT_TRUE(YWApi::sendAuthReq(req_, root_, delegate_));
  auto first = presented();
  std::uint64_t firstUid = handler()->uid();
  ASSERT_TRUE(pump([&] { return !first->isBeingPresented(); }));
  // The first page has loaded before the restart; otherwise the restart may
  // cancel its load and only one request ever comes.
  ASSERT_TRUE(waitForPath("/connect/mobilecheck", 1));
  ASSERT_TRUE(YWApi::sendAuthReq(req_, root_, delegate_));
  // first is still held here, so a new controller cannot get the same address and the comparison
  // is reliable.
  ASSERT_TRUE(pump([&] { return presented() && presented() != first; }));
  EXPECT_NE(handler()->uid(), firstUid);
  // The uid stays within 31 bits; 2147483647 is the largest signed 32-bit value.
  EXPECT_LE(handler()->uid(), 2147483647u);
  // One load from each flow. The last one must carry the new uid.
  ASSERT_TRUE(waitForPath("/connect/mobilecheck", 2));
  EXPECT_EQ(last("/connect/mobilecheck").query,
            "appid=wxA&uid=" + std::to_string(handler()->uid()));
}

// Runs once with a delegate that answers responses and once with one that does not. Cancelling
// ends the flow and closes the page in both cases, but a response arrives in the first alone.
TEST_F(WapAuthTest, CancelReportsMinusTwoAndDismisses) {
  for (bool answers : {true, false}) {
    delegate_->answersResp = answers;
    std::size_t before = delegate_->resps.size();
    ASSERT_TRUE(YWApi::sendAuthReq(req_, root_, delegate_));
    ASSERT_TRUE(pump([&] { return presented() && !presented()->isBeingPresented(); }));
    auto page = std::dynamic_pointer_cast<YWUIWebViewControll>(presented()->topViewController());
    ASSERT_TRUE(page->navigationItem().leftBarButtonItem()->press());
    EXPECT_FALSE(handler()->isRunning());
    EXPECT_EQ(delegate_->resps.size(), before + (answers ? 1 : 0));
    if (answers) {
      EXPECT_EQ(delegate_->resps.back()->errCode(), -2);
      EXPECT_FALSE(std::dynamic_pointer_cast<SendAuthResp>(delegate_->resps.back())->code());
    }
    // The page must be gone before the next round, which presents a new one on the same root.
    ASSERT_TRUE(pump([&] { return !root_->presentedViewController(); }));
  }
}

TEST_F(WapAuthTest, HideMarkerRemovesTheCancelButtonUntilTheNextLoad) {
  ASSERT_TRUE(YWApi::sendAuthReq(req_, root_, delegate_));
  auto page = std::dynamic_pointer_cast<YWUIWebViewControll>(presented()->topViewController());
  auto button = page->navigationItem().leftBarButtonItem();
  // The marker is read from the URL when the load is asked for, so the button is gone at once and
  // there is no need to wait for the page.
  page->refresh(server_->url("/other#hide"));
  EXPECT_FALSE(page->navigationItem().leftBarButtonItem());
  page->refresh(server_->url("/other"));
  ASSERT_TRUE(page->navigationItem().leftBarButtonItem());
  // button keeps the old object alive, so a different pointer means a newly made button and not
  // the old one put back.
  EXPECT_NE(page->navigationItem().leftBarButtonItem(), button) << "a new button";
  EXPECT_EQ(page->navigationItem().leftBarButtonItem()->title(), "取消");
}

// Ending is refused when nothing is running, so it may be called without asking first. A nil
// request starts no flow either.
TEST_F(WapAuthTest, EndWithoutAFlowChangesNothing) {
  EXPECT_FALSE(handler()->endWapAuth());
  EXPECT_FALSE(handler()->isRunning());
  EXPECT_FALSE(root_->presentedViewController());
  EXPECT_FALSE(YWApi::sendAuthReq(nullptr, root_, delegate_));
}

}  // namespace
}  // namespace yoowa

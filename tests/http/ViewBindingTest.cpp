// Web-view loading, alerts, refresh controls, activity indicators and
// progress views bound to HTTP request operations, against a loopback
// server.
#include <gtest/gtest.h>

#include "UITestSupport.h"
#include "http/HTHTTPRequestOperation.h"
#include "http/ui/UIActivityIndicatorView+HTNetworking.h"
#include "http/ui/UIAlertView+HTNetworking.h"
#include "http/ui/UIProgressView+HTNetworking.h"
#include "http/ui/UIRefreshControl+HTNetworking.h"
#include "http/ui/UIWebView+HTNetworking.h"
#include "sim/HttpServer.h"

namespace http {
namespace {

using testing::postFrom;
using testing::pumpUntil;
using testing::settle;

// Exercises the view bindings end to end against a loopback server that SetUp starts afresh for
// each fixture test. A test sets up its routes, then binds a view to an unstarted operation or has
// the web view load a request, and pumps the main loop until the view shows the result. Some tests
// then post a finish notification by hand to prove that the binding has gone. The alert text cases
// need neither server nor loop and so stand outside the fixture.
class ViewBinding : public ::testing::Test {
 protected:
  void SetUp() override { server = sim::HttpServer::start(); }
  // The operation comes back unstarted, so a test can attach its bindings before the first
  // notification is posted. It takes its address from the server, which must already be running.
  std::shared_ptr<HTHTTPRequestOperation> operationFor(const std::string& path) {
    return HTHTTPRequestOperation::initWithRequest(pf::net::URLRequest::withString(server->url(path)));
  }
  std::unique_ptr<sim::HttpServer> server;
};

TEST_F(ViewBinding, WebViewTextPathReencodesTheBody) {
  struct Case {
    const char* contentType;
    std::string body;
    std::string shown;  // after the block appended `added`
    std::string added = "!";
  };
  // In the first row the block receives the Latin-1 byte e9 as the UTF-8 pair c3 a9, appends "!",
  // and the result is encoded back to e9 before it reaches the view. An unknown charset is handled
  // like a missing one, as UTF-8.
  const std::vector<Case> cases = {
      {"text/html; charset=iso-8859-1", "caf\xe9", "caf\xe9!"},
      {"text/html", "caf\xc3\xa9", "caf\xc3\xa9!"},
      {"text/html; charset=x-no-such-set", "caf\xc3\xa9", "caf\xc3\xa9!"},
      // Not UTF-8 and no charset: shown as received, the block not called.
      {"text/html", "caf\xe9", "caf\xe9"},
      // A character the encoding cannot hold: the text goes out as UTF-8.
      {"text/html; charset=iso-8859-1", "caf\xe9", "caf\xc3\xa9\xe2\x82\xac", "\xe2\x82\xac"},
  };
  for (const Case& c : cases) {
    server->route("GET", "/page", sim::Reply{200, c.body, c.contentType, {}});
    // A new view for each case starts with no loaded data; a reused one would satisfy the wait
    // below with the previous case's page.
    auto view = std::make_shared<pf::WebView>();
    std::string seen;
    UIWebViewHT::loadRequest(
        view, pf::net::URLRequest::withString(server->url("/page")), nullptr,
        [&](const std::optional<pf::net::URLResponse>& response, const std::string& html) {
          EXPECT_EQ(response->statusCode(), 200);
          seen = html;
          return html + c.added;
        },
        nullptr);
    // This must be an ASSERT, since the lines below dereference the optional.
    ASSERT_TRUE(pumpUntil([&] { return view->loadedData().has_value(); })) << c.contentType;
    EXPECT_EQ(view->loadedData()->data, c.shown) << c.contentType;
    EXPECT_EQ(view->loadedData()->mimeType, "text/html");
    EXPECT_EQ(view->loadedData()->baseURL->string(), server->url("/page"));
    // Where the block ran, shown differs from body, and the block must have been given UTF-8
    // whatever the charset was. In the row where it is not called, seen stays empty and the check
    // is skipped.
    if (c.shown != c.body) {
      EXPECT_EQ(seen, "caf\xc3\xa9") << c.contentType;
    }
  }
  // The view's request serialiser added its default header fields.
  EXPECT_TRUE(server->requests().back().header("User-Agent").has_value());
}

TEST_F(ViewBinding, WebViewDataPathUsesTheGivenTypesAndReportsFailure) {
  server->route("GET", "/doc", sim::Reply{200, "{}", "application/json", {}});
  auto view = std::make_shared<pf::WebView>();
  std::int64_t progressed = 0;
  // This overload takes a MIME type and hands the body over as data. The given text/plain wins
  // over the application/json that the server sends.
  UIWebViewHT::loadRequest(
      view, pf::net::URLRequest::withString(server->url("/doc")), std::string("text/plain"), std::nullopt,
      [&](std::int64_t, std::int64_t total, std::int64_t) { progressed = total; }, nullptr, nullptr);
  // The view gives access to its current operation as soon as the load has been requested, before
  // the loop has turned.
  auto operation = UIWebViewHT::ht_HTTPRequestOperation(*view);
  ASSERT_NE(operation, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return view->loadedData().has_value(); }));
  EXPECT_EQ(view->loadedData()->data, "{}");
  EXPECT_EQ(view->loadedData()->mimeType, "text/plain");
  // The body "{}" is two bytes long, so the last progress call reports a total of 2.
  EXPECT_EQ(progressed, 2);
  EXPECT_EQ(UIWebViewHT::ht_HTTPRequestOperation(*view), operation);  // the finished one stays

  pf::ErrorPtr error;
  // No route exists for this path, so the load ends in the failure block with -1011, the URL
  // loading system's code for a bad server response. The page loaded earlier stays in the view.
  UIWebViewHT::loadRequest(view, pf::net::URLRequest::withString(server->url("/missing")), std::nullopt, std::nullopt,
                           nullptr, nullptr, [&](const pf::ErrorPtr& e) { error = e; });
  ASSERT_TRUE(pumpUntil([&] { return error != nullptr; }));
  EXPECT_EQ(error->code(), -1011);
  EXPECT_EQ(view->loadedData()->data, "{}");
}

TEST(AlertText, TitleAndMessageOfAnError) {
  auto info = [](std::initializer_list<pf::Dictionary::Entry> entries) { return pf::Value::dictionary(entries); };
  struct Case {
    pf::ErrorPtr error;
    std::string title;
    std::string message;
  };
  // A description alone becomes the message under the title "Error". Once a reason or suggestion
  // is there too, the description moves up to the title, and the suggestion is preferred to the
  // reason. Without a description the reason is ignored and domain and code make up the message;
  // the domain "%ld" shows that the text is not run through a formatter.
  const std::vector<Case> cases = {
      {pf::Error::make("D", 7), "Error", "D Error: 7"},
      {pf::Error::make("D", 7, info({{"NSLocalizedDescription", pf::Value("Broke")}})), "Error", "Broke"},
      {pf::Error::make(
           "D", 7,
           info({{"NSLocalizedDescription", pf::Value("Broke")}, {"NSLocalizedFailureReason", pf::Value("Because")}})),
       "Broke", "Because"},
      {pf::Error::make("D", 7,
                       info({{"NSLocalizedDescription", pf::Value("Broke")},
                             {"NSLocalizedFailureReason", pf::Value("Because")},
                             {"NSLocalizedRecoverySuggestion", pf::Value("Retry")}})),
       "Broke", "Retry"},
      {pf::Error::make("%ld", -1, info({{"NSLocalizedFailureReason", pf::Value("Because")}})), "Error",
       "%ld Error: -1"},
  };
  for (const Case& c : cases) {
    UIAlertViewHT::AlertText text = UIAlertViewHT::alertTextForError(*c.error);
    EXPECT_EQ(text.title, c.title) << c.error->description();
    EXPECT_EQ(text.message, c.message) << c.error->description();
  }
}

TEST_F(ViewBinding, AlertShownOnlyWhenTheOperationEndsWithAnError) {
  server->route("GET", "/ok", sim::Reply{200, "fine", "text/plain", {}});
  auto delegate = std::make_shared<pf::AlertViewDelegate>();

  auto good = operationFor("/ok");
  // The binding observes the finish notification, so it is made before start.
  UIAlertViewHT::showAlertViewForRequestOperationWithErrorOnCompletion(good, delegate);
  good->start();
  ASSERT_TRUE(pumpUntil([&] { return good->isFinished(); }));
  // The operation may count as finished before its notification has been handled on the main loop.
  // Without this turn, the zero below could be read too early.
  settle();
  EXPECT_EQ(pf::AlertRegistry::count(), 0u);

  auto bad = operationFor("/missing");
  // Of the other button titles only the first is used, so "Close" and "Retry" make two buttons and
  // "Ignored" is left out.
  UIAlertViewHT::showAlertViewForRequestOperationWithErrorOnCompletion(bad, delegate, "Close", {"Retry", "Ignored"});
  bad->start();
  ASSERT_TRUE(pumpUntil([&] { return pf::AlertRegistry::count() == 1; }));
  auto alert = pf::AlertRegistry::topAlert();
  const UIAlertViewHT::AlertText expected = UIAlertViewHT::alertTextForError(*bad->error());
  EXPECT_EQ(alert->title(), expected.title);
  EXPECT_EQ(alert->message(), expected.message);
  EXPECT_EQ(alert->delegate(), delegate);
  ASSERT_EQ(alert->numberOfButtons(), 2);
  EXPECT_EQ(alert->buttonTitleAtIndex(0), "Close");
  EXPECT_EQ(alert->buttonTitleAtIndex(1), "Retry");

  // The observer went with the first finish.
  postFrom(testing::kFinish, bad.get());
  // Had the observer stayed, the repeated finish would have raised a second alert and the count
  // would be 2.
  settle();
  EXPECT_EQ(pf::AlertRegistry::count(), 1u);
}

TEST_F(ViewBinding, RefreshAndActivityFollowTheOperation) {
  server->route("GET", "/slow", sim::Reply{200, "ok", "text/plain", {}});
  // The delay keeps the request running long enough for the pump to catch both views in their
  // active state.
  server->setFault("/slow", sim::Fault{std::chrono::milliseconds(300), {}, false, false});
  auto control = std::make_shared<pf::RefreshControl>();
  auto spinner = std::make_shared<pf::ActivityIndicatorView>();
  // Both views are switched on beforehand so that the checks after binding prove that binding
  // itself copies the operation's idle state to them.
  control->beginRefreshing();
  spinner->startAnimating();

  auto operation = operationFor("/slow");
  UIRefreshControlHT::setRefreshingWithStateOfOperation(control, operation);
  UIActivityIndicatorViewHT::setAnimatingWithStateOfOperation(spinner, operation);
  EXPECT_FALSE(control->isRefreshing());  // not executing yet
  EXPECT_FALSE(spinner->isAnimating());
  operation->start();
  ASSERT_TRUE(pumpUntil([&] { return control->isRefreshing() && spinner->isAnimating(); }));
  ASSERT_TRUE(pumpUntil([&] { return !control->isRefreshing() && !spinner->isAnimating(); }));

  // A finished operation only removes the binding: its notifications (or
  // the earlier one's) change nothing any more.
  control->beginRefreshing();
  // Were the finished state copied to the control here, it would stop refreshing; it must keep the
  // state it had.
  UIRefreshControlHT::setRefreshingWithStateOfOperation(control, operation);
  EXPECT_TRUE(control->isRefreshing());
  postFrom(testing::kFinish, operation.get());
  settle();
  EXPECT_TRUE(control->isRefreshing());
}

TEST_F(ViewBinding, ProgressViewFollowsTheOperationAndKeepsTheEarlierBlock) {
  const std::string body(4000, 'x');
  server->route("GET", "/big", sim::Reply{200, body, "application/octet-stream", {}});
  // Sending the 4000 bytes in pieces of 1000 spreads the download over several progress calls.
  server->setSlowBody("/big", 1000, std::chrono::milliseconds(20));
  auto view = std::make_shared<pf::ProgressView>();
  auto operation = operationFor("/big");
  std::int64_t earlier = 0;
  // Set before the view is bound: the binding has to call this block as well as update the view,
  // so earlier must still reach 4000.
  operation->setDownloadProgressBlock([&](std::int64_t, std::int64_t total, std::int64_t) { earlier = total; });
  UIProgressViewHT::setProgressWithDownloadProgressOfOperation(view, operation, true);
  std::vector<float> shown;
  operation->start();
  // The condition also records what it sees: the first pass stores the starting value, later
  // passes store a value only when it differs from the last one.
  ASSERT_TRUE(pumpUntil([&] {
    if (shown.empty() || shown.back() != view->progress()) shown.push_back(view->progress());
    return view->progress() == 1.0f;
  }));
  EXPECT_TRUE(view->lastChangeAnimated());
  EXPECT_EQ(earlier, 4000);
  EXPECT_GE(shown.size(), 2u);

  // With nothing expected (an unknown length), the view is left alone.
  auto quiet = std::make_shared<pf::ProgressView>();
  auto unknown = operationFor("/big");
  // This operation is never started; its upload block is called by hand with bytes, total and
  // expected total. The totals -1 and 0 leave the view at 0, while 10 of 40 gives 0.25, which a
  // float holds exactly, so comparing with == is sound.
  UIProgressViewHT::setProgressWithUploadProgressOfOperation(quiet, unknown, false);
  unknown->uploadProgressBlock()(10, 10, -1);
  unknown->uploadProgressBlock()(10, 10, 0);
  settle();
  EXPECT_EQ(quiet->progress(), 0.0f);
  unknown->uploadProgressBlock()(10, 10, 40);
  ASSERT_TRUE(pumpUntil([&] { return quiet->progress() == 0.25f; }));
  EXPECT_FALSE(quiet->lastChangeAnimated());
}

}  // namespace
}  // namespace http

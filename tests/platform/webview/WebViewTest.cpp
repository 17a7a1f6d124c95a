// The web view against real pages: files in a temporary bundle directory and
// a loopback HTTP server. Pages report through a published native object
// (`native.note`), whose calls arrive on the web thread.
#include <gtest/gtest.h>

#include <fstream>
#include <algorithm>
#include <mutex>
#include <thread>
#include <chrono>

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/URL.h"
#include "platform/jsc/JSExport.h"
#include "platform/jsc/WebThread.h"
#include "platform/net/URLError.h"
#include "platform/uikit/AlertView.h"
#include "platform/webview/WebView.h"
#include "sim/HttpServer.h"
#include "tests/platform/webview/PageNotes.h"
#include "tests/support/ClosedPort.h"
#include "tests/support/TestSupport.h"

namespace pf {
namespace {

using webtest::Notes;
using webtest::notesTable;

// Records the delegate calls (main thread) and can refuse navigations.
class Recorder : public WebViewDelegate {
 public:
  // Each call becomes one string, so a test compares URL, type and order in a single list. The
  // type is written as its enum number: in these tests 5 comes with a load the app asks for and
  // with a server's redirect, 0 with a script setting location, 1 with a form's submit and 3 with
  // reload(). A request without a URL is recorded with an empty one.
  bool shouldStartLoadWithRequest(WebView&, const net::URLRequest& request, WebViewNavigationType type) override {
    const std::string url = request.url() ? request.url()->string() : "";
    events.push_back("should " + url + " " + std::to_string(static_cast<int>(type)));
    // The event is noted before the answer is worked out, so a refused navigation still leaves its
    // "should" entry. With no `refuse` set every navigation is allowed.
    return !refuse || !refuse(url);
  }
  void webViewDidStartLoad(WebView&) override { events.push_back("start"); }
  void webViewDidFinishLoad(WebView&) override {
    events.push_back("finish");
    // A count, not a flag, so that a test can wait for the second finish of a view it reloads.
    ++finished;
  }
  void didFailLoadWithError(WebView&, const ErrorPtr& e) override {
    events.push_back("fail " + std::to_string(e ? e->code() : 0));
    // Kept until a test clears it. While it is set loaded() stays true, so a test that loads again
    // after a failure must reset it first.
    error = e;
  }
  std::vector<std::string> events;
  std::function<bool(const std::string&)> refuse;
  int finished = 0;
  ErrorPtr error;
};

class WebViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    view = std::make_shared<WebView>(Rect(0, 0, 320, 480));
    recorder = std::make_shared<Recorder>();
    view->setDelegate(recorder);
  }

  // Writes byte for byte and gives back the full path. The stream is a temporary that closes at
  // the end of its statement, so the file is complete before a page can ask for it.
  std::string write(const std::string& name, const std::string& text) {
    std::ofstream(dir.file(name), std::ios::binary) << text;
    return dir.file(name);
  }

  // Loads and publishes `native` at once, as the page screens do.
  void load(const net::URLRequest& request) {
    // The order matters: a load makes a fresh context, so javaScriptContext() must be asked for
    // after loadRequest(). Published before it, `native` would land in the context of the page
    // being replaced and the new page's scripts would not find it.
    view->loadRequest(request);
    view->javaScriptContext()->setObject("native", JSExportObject::make(notes, notesTable()));
  }
  void loadFile(const std::string& name) { load(net::URLRequest(URL::fileURL(dir.file(name)))); }

  // Turns the main run loop until `pred` holds, for at most 60 seconds, and gives false on a
  // timeout. The delegate's calls arrive while this loop turns, so waiting any other way would
  // leave the recorder without them.
  bool until(const std::function<bool()>& pred) { return RunLoop::main().runUntil(pred, 60); }
  // True once a load has ended either way. It looks at what the recorder has gathered since its
  // last reset, not at the current load: a second load in the same test needs `finished` set to 0
  // and `error` cleared, or the wait ends at once.
  bool loaded() const { return recorder->finished > 0 || recorder->error != nullptr; }

  testing::TempDir dir;
  std::shared_ptr<WebView> view;
  std::shared_ptr<Recorder> recorder;
  // One list for the whole test: load() publishes it into each page's context, so the notes of
  // successive pages follow one another here.
  std::shared_ptr<Notes> notes = std::make_shared<Notes>();
};

TEST_F(WebViewTest, NativePublishedRightAfterLoadIsSeenByTheFirstScript) {
  // The script stands in the head, the earliest place a page can run one. Were `native` not there
  // yet, `native.note` would throw and the list would stay empty instead of holding "function".
  write("page.html", "<html><head><script>native.note(typeof native.note);</script></head><body></body></html>");
  loadFile("page.html");
  ASSERT_TRUE(until([&] { return loaded(); }));
  EXPECT_EQ(notes->all(), std::vector<std::string>({"function"}));
  EXPECT_EQ(recorder->events, std::vector<std::string>({"should " + URL::fileURL(dir.file("page.html")).string() +
                                                            " 5",
                                                        "start", "finish"}));
}

// A caller whose main-thread turn goes on (the app's launch) hands the load
// over at once: the page runs while this thread is still busy, its first
// script sees what was published before, and the delegate still hears
// start, then finish, once the turn is over.
TEST_F(WebViewTest, LoadStartedNowRunsWhileTheCallersTurnGoesOn) {
  write("page.html",
        "<html><head><script>native.note(typeof native.note + ' ' + typeof extra);</script></head>"
        "<body></body></html>");
  loadFile("page.html");
  // Queued after the load but before the page runs. The page uses `typeof extra`, which gives
  // "undefined" for a missing variable instead of throwing, so "function number" proves that both
  // the object and this script came first.
  view->javaScriptContext()->evaluateScriptAsync("var extra = 1;");
  view->startLoadingNow();
  view->startLoadingNow();  // once only
  // Not returning to the run loop: the page must load on the web thread alone.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Sleeps instead of calling until(), which would turn the main loop and hide a load that depends
  // on it. The deadline turns a page that does not run into a failed expectation, not a hang.
  while (notes->all().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(notes->all(), std::vector<std::string>({"function number"}));
  EXPECT_TRUE(recorder->events.size() == 1);  // "should" only, so far
  ASSERT_TRUE(until([&] { return loaded(); }));
  // Keeps the loop turning a little after the finish, so that a second run caused by the repeated
  // startLoadingNow() would show up as a second note or as extra events.
  RunLoop::main().runUntil([] { return false; }, 0.2);
  EXPECT_EQ(notes->all(), std::vector<std::string>({"function number"}));
  EXPECT_EQ(recorder->events, std::vector<std::string>({"should " + URL::fileURL(dir.file("page.html")).string() +
                                                            " 5",
                                                        "start", "finish"}));
}

// A load stopped before its start was handed over never runs.
TEST_F(WebViewTest, StoppedLoadIsNotStartedNow) {
  write("page.html", "<html><head><script>native.note('ran');</script></head><body></body></html>");
  write("next.html", "<html><head><script>native.note('next');</script></head><body></body></html>");
  loadFile("page.html");
  // Stopping comes first, so startLoadingNow() finds no load left to hand over.
  view->stopLoading();
  view->startLoadingNow();
  // A later page queued behind it on the web thread shows the first never ran.
  loadFile("next.html");
  // Only next.html can end this wait, since a stopped load reports neither a finish nor an error.
  ASSERT_TRUE(until([&] { return loaded(); }));
  EXPECT_EQ(notes->all(), std::vector<std::string>({"next"}));
}

TEST_F(WebViewTest, ScriptsRunInDocumentOrderAndFinishFollowsLoadListeners) {
  write("one.js", "native.note('src one');");
  write("two.js", "native.note('src two ' + document.getElementById('x').textContent);");
  // Each script checks one step of the order: one.js must run before the body's inline script, and
  // two.js can read "hello" only if the paragraph above it is already in the tree. The load
  // listener is added before `window.onload` is set, so "load" comes before "onload".
  write("page.html",
        "<html><head><script>native.note('inline 1');"
        "document.addEventListener('DOMContentLoaded', function(){ native.note('ready'); });"
        "window.addEventListener('load', function(){ native.note('load'); });"
        "window.onload = function(){ native.note('onload'); };</script>"
        "<script src=\"one.js\"></script></head>"
        "<body><p id=\"x\">hello</p><script>native.note('inline 2');</script>"
        "<script src=\"two.js\"></script></body></html>");
  loadFile("page.html");
  ASSERT_TRUE(until([&] { return loaded(); }));
  // Compared as soon as the finish is seen, with no further wait, so the list is complete only if
  // the finish is reported after the load listeners have run.
  EXPECT_EQ(notes->all(), std::vector<std::string>({"inline 1", "src one", "inline 2", "src two hello", "ready",
                                                    "load", "onload"}));
  ASSERT_EQ(recorder->events.back(), "finish");
  EXPECT_EQ(recorder->finished, 1);
}

TEST_F(WebViewTest, ThrowingScriptReachesTheHandlerAndLaterScriptsRun) {
  write("page.html",
        "<script>native.note('before'); throw new Error('boom');</script>"
        "<script src=\"missing.js\"></script>"
        "<script>native.note('after');</script>");
  // Done by hand instead of through load(), because the exception handler has to be set on the
  // same new context before the page's first script throws.
  view->loadRequest(net::URLRequest(URL::fileURL(dir.file("page.html"))));
  auto context = view->javaScriptContext();
  context->setObject("native", JSExportObject::make(notes, notesTable()));
  auto seen = std::make_shared<Notes>();
  context->setExceptionHandler(
      [seen](JSContext&, const JSValue& exception) { seen->note(exception.property("message").toString()); });
  ASSERT_TRUE(until([&] { return loaded(); }));
  // Just the one message: the script file that does not exist is passed over without an exception
  // and without failing the page, and the script after it still runs.
  EXPECT_EQ(seen->all(), std::vector<std::string>({"boom"}));
  EXPECT_EQ(notes->all(), std::vector<std::string>({"before", "after"}));
  EXPECT_EQ(recorder->events.back(), "finish");
}

TEST_F(WebViewTest, MissingPageFails) {
  loadFile("nowhere.html");
  ASSERT_TRUE(until([&] { return loaded(); }));
  ASSERT_TRUE(recorder->error);
  // The failure is the load's only end: no finish comes with it, and the view no longer counts as
  // loading.
  EXPECT_EQ(recorder->error->code(), net::kURLErrorFileDoesNotExist);
  EXPECT_EQ(recorder->finished, 0);
  EXPECT_FALSE(view->isLoading());
}

TEST_F(WebViewTest, HttpErrorAndRefusedConnectionFail) {
  auto server = sim::HttpServer::start();
  server->route("GET", "/gone", sim::Reply{404, "<p>no</p>", "text/html", {}});
  load(net::URLRequest(*URL::parse(server->url("/gone"))));
  ASSERT_TRUE(until([&] { return loaded(); }));
  ASSERT_TRUE(recorder->error);
  // The 404 reply has an HTML body, but the status decides: the load ends as an error and the body
  // is not taken as the page.
  EXPECT_EQ(recorder->error->code(), net::kURLErrorBadServerResponse);

  const pf::testing::ClosedPort refused;
  // Without this the old 404 error would satisfy loaded() at once, and the check below would see
  // its code instead of the refused connection's.
  recorder->error = nullptr;
  load(net::URLRequest(*URL::parse(refused.url("/"))));
  ASSERT_TRUE(until([&] { return loaded(); }));
  ASSERT_TRUE(recorder->error);
  EXPECT_EQ(recorder->error->code(), net::kURLErrorCannotConnectToHost);
}

// A script navigating asks the delegate first; refused, the page stays.
TEST_F(WebViewTest, LocationChangeAsksShouldStartAndARefusalStopsIt) {
  write("next.html", "<script>native.note('next page');</script>");
  write("page.html", "<script>native.note('first'); location.href = 'next.html';</script>");
  const std::string next = URL::fileURL(dir.file("next.html")).string();
  // Refuses next.html alone, so the first page itself is let through.
  recorder->refuse = [next](const std::string& url) { return url == next; };
  loadFile("page.html");
  // The refusal does not end the current page: it still finishes, and no error is reported.
  ASSERT_TRUE(until([&] { return recorder->finished == 1; }));
  // Give a wrongly allowed navigation the time to show up.
  RunLoop::main().runUntil([] { return false; }, 0.5);
  EXPECT_EQ(recorder->events, std::vector<std::string>({"should " + URL::fileURL(dir.file("page.html")).string() +
                                                            " 5",
                                                        "start", "should " + next + " 0", "finish"}));
  EXPECT_EQ(notes->all(), std::vector<std::string>({"first"}));

  // Allowed, the next page replaces the one still loading, in a fresh
  // context: the replaced load reports nothing more.
  auto firstContext = view->javaScriptContext();
  // The recorder starts afresh: `finished` is still 1 from the first page, so the wait below would
  // end before page2.html had run.
  recorder->refuse = nullptr;
  recorder->finished = 0;
  recorder->events.clear();
  write("page2.html", "<script>native.note('second'); location.assign('next.html');</script>");
  loadFile("page2.html");
  ASSERT_TRUE(until([&] { return recorder->finished == 1; }));
  EXPECT_NE(view->javaScriptContext(), firstContext);
  EXPECT_EQ(view->request()->url()->string(), next);
  // Two starts but one finish: page2.html was replaced while still loading, so its own finish is
  // left out and the one seen belongs to next.html.
  EXPECT_EQ(recorder->events, std::vector<std::string>({"should " + URL::fileURL(dir.file("page2.html")).string() +
                                                            " 5",
                                                        "start", "should " + next + " 0", "start", "finish"}));
  // The next page's context never got `native`: its script threw.
  EXPECT_EQ(notes->all(), std::vector<std::string>({"first", "second"}));
}

TEST_F(WebViewTest, FormSubmitAsksShouldStartWithTheFormAsPostBody) {
  auto server = sim::HttpServer::start();
  server->route("POST", "/submit", sim::Reply{200, "<p>ok</p>", "text/html", {}});
  // The script changes the first input's value after parsing, so the body must be built from the
  // current value "ann", not from the empty attribute. The submit happens while the form page is
  // still loading.
  write("form.html",
        "<form id=\"f\" method=\"post\" action=\"" + server->url("/submit") +
            "\"><input name=\"user\" value=\"\"><input name=\"note\" value=\"a b&c\"></form>"
            "<script>document.getElementById('f').querySelector('input').value = 'ann';"
            "native.note(document.querySelector('#f input').value);"
            "document.getElementById('f').submit();</script>");
  loadFile("form.html");
  ASSERT_TRUE(until([&] { return recorder->finished == 1; }));
  EXPECT_EQ(notes->all(), std::vector<std::string>({"ann"}));
  // Entries 0 and 1 are the form page's own "should" and "start", so the submit's question is the
  // third. The single finish waited for is the answer page's, which is why the server already has
  // the request.
  EXPECT_EQ(recorder->events[2], "should " + server->url("/submit") + " 1");
  ASSERT_EQ(server->requestCount(), 1u);
  // The fields go in document order, form-encoded: in "a b&c" the space becomes "+" and the "&"
  // becomes "%26", so it cannot be taken for the separator between two fields.
  EXPECT_EQ(server->requests()[0].body, "user=ann&note=a+b%26c");
}

// The server's redirect is a navigation: asked first, refused it ends the load.
TEST_F(WebViewTest, RedirectAsksShouldStart) {
  auto server = sim::HttpServer::start();
  server->route("GET", "/old", sim::Reply{302, "", "text/html", {{"Location", server->target("/new")}}});
  server->route("GET", "/new", sim::Reply{200, "<script>native.note(location.href);</script>", "text/html", {}});
  const std::string next = server->url("/new");
  load(net::URLRequest(*URL::parse(server->url("/old"))));
  ASSERT_TRUE(until([&] { return loaded(); }));
  // The redirect is asked about with the same type as the load it belongs to, and without a second
  // "start": both requests count as one load. The page then sees the address it ended at.
  EXPECT_EQ(recorder->events, std::vector<std::string>({"should " + server->url("/old") + " 5", "start",
                                                        "should " + next + " 5", "finish"}));
  EXPECT_EQ(notes->all(), std::vector<std::string>({next}));
  EXPECT_EQ(view->request()->url()->string(), next);

  recorder->events.clear();
  recorder->finished = 0;
  recorder->refuse = [next](const std::string& url) { return url == next; };
  load(net::URLRequest(*URL::parse(server->url("/old"))));
  ASSERT_TRUE(until([&] { return loaded(); }));
  ASSERT_TRUE(recorder->error);
  // Unlike a refused script navigation, a refused redirect leaves no page to stay on, so the load
  // fails with this code. The second round adds one request, for /old; /new is not fetched again.
  EXPECT_EQ(recorder->error->code(), 102);
  EXPECT_EQ(server->requestCount(), 3u);  // /old, /new, /old
  EXPECT_EQ(notes->all().size(), 1u);
}

// The hook sees each page's context once, with the URL the page ended at,
// after the browser objects are in and before the page's first script.
TEST_F(WebViewTest, PageScriptHookRunsBeforeThePageScriptsWithTheFinalURL) {
  auto server = sim::HttpServer::start();
  server->route("GET", "/old", sim::Reply{302, "", "text/html", {{"Location", server->target("/new")}}});
  server->route("GET", "/new", sim::Reply{200, "<script>native.note(String(window.hooked));</script>", "text/html", {}});
  auto seen = std::make_shared<Notes>();
  // Set before the load, since the hook runs as the page's context is made ready. It stays in
  // place for later pages too, as the reload below shows.
  view->setPageScriptHook([seen](JSContext& context, const URL& url) {
    seen->note(url.string());
    // Leaves its finding in a global that the page's own script then notes. "function object"
    // means setTimeout and location were already there; had the hook run after the page's script,
    // the note would be "undefined".
    context.evaluateScript("var hooked = typeof setTimeout + ' ' + typeof location;");
  });
  load(net::URLRequest(*URL::parse(server->url("/old"))));
  ASSERT_TRUE(until([&] { return loaded(); }));
  // One entry only: the hook is not called for /old, which redirected and had no page of its own.
  EXPECT_EQ(seen->all(), std::vector<std::string>({server->url("/new")}));
  EXPECT_EQ(notes->all(), std::vector<std::string>({"function object"}));

  recorder->finished = 0;
  view->reload();
  // The reload made a new context, so `native` has to be published again for the second note.
  view->javaScriptContext()->setObject("native", JSExportObject::make(notes, notesTable()));
  ASSERT_TRUE(until([&] { return loaded(); }));
  EXPECT_EQ(seen->all().size(), 2u);
  EXPECT_EQ(notes->all().size(), 2u);
}

TEST_F(WebViewTest, PostBodyArrivesByteExact) {
  auto server = sim::HttpServer::start();
  server->route("POST", "/callback", sim::Reply{200, "<script>native.note('callback page');</script>", "text/html", {}});
  net::URLRequest request(*URL::parse(server->url("/callback")));
  request.setHTTPMethod("POST");
  request.setValue("application/x-www-form-urlencoded", "Content-Type");
  // The body already holds an escaped "&". Encoded once more it would arrive as "data=a%2526b",
  // and decoded as "data=a&b"; either would change what the server reads.
  request.setHTTPBody(std::string("data=a%26b"));
  load(request);
  ASSERT_TRUE(until([&] { return loaded(); }));
  ASSERT_EQ(server->requestCount(), 1u);
  const auto sent = server->requests()[0];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.body, "data=a%26b");
  EXPECT_EQ(sent.header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(notes->all(), std::vector<std::string>({"callback page"}));
}

TEST_F(WebViewTest, XMLHttpRequestFromAFilePageReachesTheServer) {
  auto server = sim::HttpServer::start();
  // A file page's request is a cross-origin one: its custom header needs the
  // server's preflight answer, its reply the server's allow-origin.
  server->route("OPTIONS", "/api", sim::Reply{204, "", "text/plain", {{"Access-Control-Allow-Origin", "null"},
                                                                      {"Access-Control-Allow-Headers", "X-Probe"}}});
  server->route("POST", "/api", [](const sim::RecordedRequest& r) {
    return sim::Reply{201, "got " + r.body, "text/plain", {{"Access-Control-Allow-Origin", "*"}}};
  });
  // The first request records each readyState: 1 from open(), then 2, 3 and 4 as the reply comes
  // in, before onload notes the joined list. The second goes to a port where no server is
  // expected, and must end in onerror with status 0.
  write("xhr.html",
        "<script>var x = new XMLHttpRequest(); var states = [];"
        "x.onreadystatechange = function(){ states.push(x.readyState); };"
        "x.onload = function(){ native.note(x.status + ' ' + x.responseText + ' ' + states.join(',')); };"
        "x.open('POST', '" + server->url("/api") + "');"
        "x.setRequestHeader('X-Probe', 'yes');"
        "x.send('k=v');"
        "var y = new XMLHttpRequest(); y.onerror = function(){ native.note('error ' + y.status); };"
        "y.open('GET', 'http://127.0.0.1:1/none'); y.send();</script>");
  loadFile("xhr.html");
  // The two requests run independently and may end in either order, so the notes are looked up one
  // by one instead of being compared as a list.
  ASSERT_TRUE(until([&] { return notes->all().size() >= 2; }));
  EXPECT_TRUE(notes->has("201 got k=v 1,2,3,4")) << ::testing::PrintToString(notes->all());
  EXPECT_TRUE(notes->has("error 0"));
  // The preflight and the POST it allowed, in that order. The failing request went to another port
  // and is not counted here.
  ASSERT_EQ(server->requestCount(), 2u);
  EXPECT_EQ(server->requests()[0].method, "OPTIONS");
  EXPECT_EQ(server->requests()[1].header("X-Probe"), "yes");
}

TEST_F(WebViewTest, RestrictedPageHasNoXMLHttpRequestAndOnlyTheScriptFilesItsFilterLets) {
  auto server = sim::HttpServer::start();
  server->route("GET", "/remote.js", sim::Reply{200, "native.note('remote ran');", "text/javascript", {}});
  write("kept.js", "native.note('kept ran');");
  write("dropped.js", "native.note('dropped ran');");
  write("page.html",
        "<script>native.note(typeof XMLHttpRequest);</script>"
        "<script src='" + server->url("/remote.js") + "'></script>"
        "<script src='dropped.js'></script><script src='kept.js'></script>"
        "<script>native.note('end');</script>");
  // Both restrictions are set before the load, so they hold from the page's first script on.
  view->setAllowsXMLHttpRequest(false);
  // Compares only the last part of the path: "kept.js" passes, while "dropped.js" and the server's
  // "remote.js" do not. The page itself still loads although its name would not pass, so the
  // filter is asked about what a page pulls in, not about the page.
  view->setSubresourceFilter([](const URL& url) { return url.lastPathComponent() == "kept.js"; });
  loadFile("page.html");
  ASSERT_TRUE(until([&] { return loaded(); }));
  // The dropped files leave no trace in the page: the scripts around them run in order and the
  // load finishes.
  EXPECT_EQ(notes->all(), std::vector<std::string>({"undefined", "kept ran", "end"}));
  // No request at all means that the filter is asked before the fetch, not merely before the
  // script runs.
  EXPECT_EQ(server->requestCount(), 0u);
}

TEST_F(WebViewTest, AlertShowsOnTheMainThreadWithoutBlockingThePage) {
  write("alert.html", "<script>alert('Saved'); native.note('went on');</script>");
  loadFile("alert.html");
  // Waits for both, as the alert appears on the main thread while the page goes on by itself. The
  // alert is still untapped when the note is checked, which shows that `alert` returned without an
  // answer.
  ASSERT_TRUE(until([&] { return AlertRegistry::count() == 1 && loaded(); }));
  EXPECT_TRUE(notes->has("went on"));
  EXPECT_EQ(AlertRegistry::topAlert()->message(), "Saved");
  EXPECT_TRUE(AlertRegistry::tap(0));
}

// A list page: the tree written by innerHTML and read back; timers on the
// web thread's loop, one of them cleared; the style object of the root.
TEST_F(WebViewTest, DocumentTreeAndTimers) {
  // "#list .c" finds the new second item, and ".c" counts three: that item and the two paragraphs.
  // Text is unescaped when read through textContent and escaped again through innerHTML, so "b
  // &amp; c" reads as "b & c", and "<b>" set as text comes back as "&lt;b&gt;".
  write("list.html",
        "<ul id=\"list\"></ul><p class=\"c\">one</p><p class=\"c other\">two</p>"
        "<script>document.getElementById('list').innerHTML = '<li>a</li><li class=\"c\">b &amp; c</li>';"
        "native.note(document.querySelector('#list .c').textContent);"
        "native.note(String(document.querySelectorAll('.c').length));"
        "native.note(document.getElementById('list').innerHTML);"
        "document.querySelector('p.other').textContent = '<b>';"
        "native.note(document.querySelector('p.other').innerHTML);"
        "document.documentElement.style.webkitUserSelect = 'none';"
        "native.note(document.documentElement.style.webkitUserSelect);"
        "native.note(String(document.getElementById('nope')));"
        "var t = setTimeout(function(){ native.note('cleared ran'); }, 10); clearTimeout(t);"
        "setTimeout(function(a){ native.note('timer ' + a); }, 20, 'x');</script>");
  loadFile("list.html");
  // Waits for the timer's note, not for the finish, since timers may fire after the page has
  // loaded. The cleared timer was due at 10 ms and this one at 20 ms, so the cleared one would
  // have been noted by now had it still been active.
  ASSERT_TRUE(until([&] { return notes->has("timer x"); })) << ::testing::PrintToString(notes->all());
  EXPECT_EQ(notes->all(), std::vector<std::string>({"b & c", "3", "<li>a</li><li class=\"c\">b &amp; c</li>",
                                                    "&lt;b&gt;", "none", "null", "timer x"}));

  // Four scripts, answered in the order they were asked: the list's text joins "a" and "b & c", a
  // boolean comes as "true", and both undefined and a thrown error give an empty string. Even a
  // throwing script must answer, or the wait for four would time out.
  std::vector<std::string> answers;
  for (const char* script : {"document.getElementById('list').textContent", "1 + 2 === 3", "undefined",
                             "throw new Error('x')"}) {
    view->stringByEvaluatingJavaScriptFromString(script, [&answers](std::string text) { answers.push_back(text); });
  }
  ASSERT_TRUE(until([&] { return answers.size() == 4; }));
  EXPECT_EQ(answers, std::vector<std::string>({"ab & c", "true", "", ""}));
}

TEST_F(WebViewTest, ScriptObserverSeesWhatTheAppEvaluatesWithThePage) {
  write("page.html", "<p>x</p>");
  loadFile("page.html");
  ASSERT_TRUE(until([&] { return recorder->finished == 1; }));
  std::vector<std::string> seen;
  // The observer is static, so it hears the scripts of every view, and it holds a reference to a
  // local of this test. It has to be removed before the test ends.
  WebView::setScriptObserver([&seen](const WebView& v, const std::string& script) {
    seen.push_back(v.request()->url()->lastPathComponent() + ": " + script);
  });
  std::vector<std::string> answers;
  view->stringByEvaluatingJavaScriptFromString("toOrderDetail(\"SO1\")", [&](std::string a) { answers.push_back(a); });
  // Removed right after the call, yet the script was seen: the observer is called during
  // stringByEvaluatingJavaScriptFromString(), not when the answer arrives. The second script
  // therefore goes unseen, though it is answered. The page defines no toOrderDetail, so a script
  // is reported whatever becomes of it.
  WebView::setScriptObserver({});
  view->stringByEvaluatingJavaScriptFromString("1", [&](std::string a) { answers.push_back(a); });
  ASSERT_TRUE(until([&] { return answers.size() == 2; }));
  EXPECT_EQ(seen, std::vector<std::string>{"page.html: toOrderDetail(\"SO1\")"});
}

TEST_F(WebViewTest, ReloadAsksAgainAndMakesAFreshContext) {
  write("page.html", "<script>native.note('run');</script>");
  loadFile("page.html");
  ASSERT_TRUE(until([&] { return recorder->finished == 1; }));
  auto first = view->javaScriptContext();
  view->reload();
  view->javaScriptContext()->setObject("native", JSExportObject::make(notes, notesTable()));
  ASSERT_TRUE(until([&] { return recorder->finished == 2; }));
  EXPECT_NE(first, view->javaScriptContext());
  // The first load left "should", "start" and "finish" at 0 to 2, so the reload's question is
  // entry 3, with its own type.
  EXPECT_EQ(recorder->events[3], "should " + URL::fileURL(dir.file("page.html")).string() + " 3");
  EXPECT_EQ(notes->all().size(), 2u);
}

TEST_F(WebViewTest, StopLoadingEndsTheLoadWithoutReports) {
  auto server = sim::HttpServer::start();
  server->route("GET", "/slow", sim::Reply{200, "<script>native.note('ran');</script>", "text/html", {}});
  // Holds the reply back for 1.5 seconds, so that the load is surely still under way when it is
  // stopped.
  server->setFault("/slow", sim::Fault{std::chrono::milliseconds(1500), {}, false, false});
  load(net::URLRequest(*URL::parse(server->url("/slow"))));
  // True straight after loadRequest(), before the main loop has turned.
  EXPECT_TRUE(view->isLoading());
  // Stops only once the request has reached the server, so the test covers a load in flight, not
  // one that had yet to begin.
  ASSERT_TRUE(until([&] { return server->requestCount() == 1; }));
  view->stopLoading();
  EXPECT_FALSE(view->isLoading());
  // 2.5 seconds outlast the 1.5 second delay, so a late reply would have time to run its script or
  // reach the delegate.
  RunLoop::main().runUntil([] { return false; }, 2.5);
  EXPECT_EQ(recorder->events, std::vector<std::string>({"should " + server->url("/slow") + " 5", "start"}));
  EXPECT_TRUE(notes->all().empty());
}

TEST_F(WebViewTest, LoadDataStopsTheLoadAndKeepsTheContentUntilTheNextRequest) {
  auto server = sim::HttpServer::start();
  server->route("GET", "/slow", sim::Reply{200, "<script>native.note('ran');</script>", "text/html", {}});
  server->setFault("/slow", sim::Fault{std::chrono::milliseconds(1500), {}, false, false});
  load(net::URLRequest(*URL::parse(server->url("/slow"))));
  ASSERT_TRUE(until([&] { return server->requestCount() == 1; }));
  // Ends the load in flight at once and keeps its four arguments as given. The view does not count
  // as loading afterwards.
  view->loadData("<p>hi</p>", "text/html", "utf-8", URL::parse("http://example.com/base/"));
  EXPECT_FALSE(view->isLoading());
  ASSERT_TRUE(view->loadedData().has_value());
  EXPECT_EQ(view->loadedData()->data, "<p>hi</p>");
  EXPECT_EQ(view->loadedData()->mimeType, "text/html");
  EXPECT_EQ(view->loadedData()->textEncodingName, "utf-8");
  EXPECT_EQ(view->loadedData()->baseURL->string(), "http://example.com/base/");
  RunLoop::main().runUntil([] { return false; }, 2.5);
  EXPECT_TRUE(notes->all().empty());  // the stopped page's script never ran

  write("page.html", "<html><body></body></html>");
  loadFile("page.html");
  // Gone as soon as the new request is made, before its page has loaded.
  EXPECT_FALSE(view->loadedData().has_value());
  ASSERT_TRUE(until([&] { return loaded(); }));
}

TEST(WebViewFlags, ScrollViewAndScalingAreRecorded) {
  auto view = std::make_shared<WebView>();
  view->scrollView()->setBounces(false);
  view->setScalesPageToFit(true);
  // Set and read through separate scrollView() calls, so this also shows that the view hands out
  // the same scroll view each time.
  EXPECT_FALSE(view->scrollView()->bounces());
  EXPECT_TRUE(view->scalesPageToFit());
  EXPECT_EQ(view->scrollView()->superview(), view.get());
}

}  // namespace
}  // namespace pf

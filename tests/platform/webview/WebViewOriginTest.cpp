// What a page may reach: the app's files only from the app's own (bundle)
// pages, other origins' replies only as their CORS headers allow, and
// nothing of a request's secrets on a redirect to another origin. Real
// pages in a temporary bundle and on loopback servers; each page notes what
// its requests got through a published native object.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/URL.h"
#include "platform/jsc/JSExport.h"
#include "platform/webview/WebView.h"
#include "sim/HttpServer.h"
#include "tests/platform/webview/PageNotes.h"
#include "tests/support/TestSupport.h"

namespace pf {
namespace {

using webtest::Notes;
using webtest::notesTable;

class Asked : public WebViewDelegate {
 public:
  bool shouldStartLoadWithRequest(WebView&, const net::URLRequest& request, WebViewNavigationType) override {
    urls.push_back(request.url() ? request.url()->string() : "");
    return true;
  }
  void webViewDidFinishLoad(WebView&) override { finished = true; }
  void didFailLoadWithError(WebView&, const ErrorPtr& e) override { error = e; }
  std::vector<std::string> urls;
  bool finished = false;
  ErrorPtr error;
};

// The script of a page that sends each request in turn and notes
// "<tag> ok <status> <text>" or "<tag> error <status>".
struct Call {
  std::string tag;
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // "" sends none
};

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

std::string pageScript(const std::vector<Call>& calls) {
  std::string script =
      "<script>function run(tag, method, url, headers, body) {"
      " var x = new XMLHttpRequest(); x.open(method, url);"
      " for (var i = 0; i < headers.length; i++) x.setRequestHeader(headers[i][0], headers[i][1]);"
      " x.onload = function () { native.note(tag + ' ok ' + x.status + ' ' + x.responseText); };"
      " x.onerror = function () { native.note(tag + ' error ' + x.status + ' ' + x.responseText); };"
      " x.send(body === '' ? null : body); }\n";
  for (const auto& c : calls) {
    std::string headers = "[";
    for (const auto& [n, v] : c.headers) headers += (headers.size() > 1 ? "," : "") + ("[" + quoted(n) + "," + quoted(v) + "]");
    headers += "]";
    script += "run(" + quoted(c.tag) + "," + quoted(c.method) + "," + quoted(c.url) + "," + headers + "," +
              quoted(c.body) + ");\n";
  }
  return script + "</script>";
}

class WebViewOriginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    fs::create_directories(bundle() + "/pages");
    fs::create_directories(outside());
    testing::writeFile(bundle() + "/data.txt", "bundle data");
    testing::writeFile(outside() + "/secret.txt", "the store");
    fs::create_symlink(outside() + "/secret.txt", bundle() + "/link.txt");
    ::setenv("BRENOXA_RESOURCES", bundle().c_str(), 1);
    Bundle::resetMain();
    view = std::make_shared<WebView>(Rect(0, 0, 320, 480));
    asked = std::make_shared<Asked>();
    view->setDelegate(asked);
  }
  void TearDown() override {
    ::unsetenv("BRENOXA_RESOURCES");
    Bundle::resetMain();
  }

  std::string bundle() const { return root.file("bundle"); }
  std::string outside() const { return root.file("outside"); }
  std::string fileURL(const std::string& path) const { return URL::fileURL(path).string(); }

  void load(const std::string& url) {
    view->loadRequest(net::URLRequest(*URL::parse(url)));
    view->javaScriptContext()->setObject("native", JSExportObject::make(notes, notesTable()));
  }
  // Loads the page at `url` and waits for `count` notes, sorted.
  std::vector<std::string> run(const std::string& url, std::size_t count) {
    load(url);
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return notes->all().size() >= count; }, 60));
    auto all = notes->all();
    std::sort(all.begin(), all.end());
    return all;
  }

  testing::TempDir root;
  std::shared_ptr<WebView> view;
  std::shared_ptr<Asked> asked;
  std::shared_ptr<Notes> notes = std::make_shared<Notes>();
};

// Files: a bundle page reads the bundle's files and nothing else (no "..",
// encoded or not, and no link out of it); a file page outside the bundle
// and a server's page read none.
TEST_F(WebViewOriginTest, OnlyBundlePagesReadFilesAndOnlyTheBundles) {
  const std::string secret = fileURL(outside() + "/secret.txt");
  testing::writeFile(bundle() + "/pages/page.html",
                     pageScript({{"relative", "GET", "../data.txt", {}, ""},
                                 {"absolute", "GET", fileURL(bundle() + "/data.txt"), {}, ""},
                                 {"outside", "GET", secret, {}, ""},
                                 {"dotdot", "GET", "../../outside/secret.txt", {}, ""},
                                 {"encoded", "GET", "..%2F..%2Foutside%2Fsecret.txt", {}, ""},
                                 {"link", "GET", "../link.txt", {}, ""}}));
  EXPECT_EQ(run(fileURL(bundle() + "/pages/page.html"), 6),
            (std::vector<std::string>{"absolute ok 0 bundle data", "dotdot error 0 ", "encoded error 0 ",
                                      "link error 0 ", "outside error 0 ", "relative ok 0 bundle data"}));
}

TEST_F(WebViewOriginTest, PagesOutsideTheBundleReadNoFiles) {
  auto server = sim::HttpServer::start();
  const std::string data = fileURL(bundle() + "/data.txt");
  const std::string script = pageScript({{"bundle", "GET", data, {}, ""}, {"own", "GET", "secret.txt", {}, ""}});
  server->route("GET", "/page", sim::Reply{200, script, "text/html", {}});
  server->route("GET", "/secret.txt", sim::Reply{200, "server text", "text/plain", {}});
  testing::writeFile(outside() + "/page.html", script);

  EXPECT_EQ(run(fileURL(outside() + "/page.html"), 2),
            (std::vector<std::string>{"bundle error 0 ", "own error 0 "}));
  notes = std::make_shared<Notes>();
  EXPECT_EQ(run(server->url("/page"), 2),
            (std::vector<std::string>{"bundle error 0 ", "own ok 200 server text"}));
}

// Another origin's reply reaches the page only with an
// Access-Control-Allow-Origin of "*" or the page's own origin; the request
// says where it comes from and carries no cookie nor a forged Origin.
TEST_F(WebViewOriginTest, OtherOriginsRepliesNeedTheirAllowOrigin) {
  auto api = sim::HttpServer::start();
  auto site = sim::HttpServer::start();
  const std::string siteOrigin = "http://127.0.0.1:" + std::to_string(site->port());
  api->route("GET", "/open", sim::Reply{200, "open", "text/plain", {{"Access-Control-Allow-Origin", "*"}}});
  api->route("GET", "/closed", sim::Reply{200, "closed", "text/plain", {}});
  api->route("GET", "/site", sim::Reply{200, "site", "text/plain", {{"Access-Control-Allow-Origin", siteOrigin}}});
  std::vector<Call> calls = {{"open", "GET", api->url("/open"), {{"Origin", "http://evil.example"}, {"Cookie", "a=b"}}, ""},
                             {"closed", "GET", api->url("/closed"), {}, ""},
                             {"site", "GET", api->url("/site"), {}, ""}};
  testing::writeFile(bundle() + "/page.html", pageScript(calls));
  EXPECT_EQ(run(fileURL(bundle() + "/page.html"), 3),
            (std::vector<std::string>{"closed error 0 ", "open ok 200 open", "site error 0 "}));
  ASSERT_EQ(api->requestCount(), 3u);
  for (const auto& r : api->requests()) {
    EXPECT_EQ(r.header("Origin"), "null") << r.path;
    EXPECT_FALSE(r.header("Cookie")) << r.path;
  }

  // From a server's page: its own origin is allowed, and its own replies
  // need no header at all.
  calls.push_back({"same", "GET", site->target("/mine"), {}, ""});
  site->route("GET", "/mine", sim::Reply{200, "mine", "text/plain", {}});
  site->route("GET", "/page", sim::Reply{200, pageScript(calls), "text/html", {}});
  notes = std::make_shared<Notes>();
  EXPECT_EQ(run(site->url("/page"), 4), (std::vector<std::string>{"closed error 0 ", "open ok 200 open",
                                                                  "same ok 200 mine", "site ok 200 site"}));
  const auto fromSite = api->requests();
  ASSERT_EQ(fromSite.size(), 6u);
  for (std::size_t i = 3; i < fromSite.size(); ++i) EXPECT_EQ(fromSite[i].header("Origin"), siteOrigin);
  EXPECT_FALSE(site->requests().back().header("Origin"));
}

// A request with a custom header, a JSON body or another method asks the
// other origin first (OPTIONS) and is sent only when the answer allows all
// of it; otherwise the page gets a network error and nothing else is sent.
TEST_F(WebViewOriginTest, RequestsThatAreNotSimpleGoOnlyAfterAnAllowingPreflight) {
  auto api = sim::HttpServer::start();
  auto allow = [](std::string headers, std::string methods) {
    return sim::Reply{204, "", "text/plain", {{"Access-Control-Allow-Origin", "null"},
                                              {"Access-Control-Allow-Headers", std::move(headers)},
                                              {"Access-Control-Allow-Methods", std::move(methods)}}};
  };
  api->route("OPTIONS", "/ok", allow("Token, Content-Type", "POST"));
  api->route("OPTIONS", "/partial", allow("content-type", "POST"));
  api->route("OPTIONS", "/put", allow("token", "POST"));
  for (const char* path : {"/ok", "/partial", "/none", "/put"}) {
    for (const char* m : {"POST", "PUT"}) {
      api->route(m, path, [](const sim::RecordedRequest& r) {
        return sim::Reply{200, "got " + r.body, "text/plain", {{"Access-Control-Allow-Origin", "*"}}};
      });
    }
  }
  const std::vector<std::pair<std::string, std::string>> secret = {{"token", "tok-1"},
                                                                   {"Content-Type", "application/json"}};
  testing::writeFile(bundle() + "/page.html",
                     pageScript({{"ok", "POST", api->url("/ok"), secret, "{\"a\":1}"},
                                 {"partial", "POST", api->url("/partial"), secret, "{\"a\":2}"},
                                 {"none", "POST", api->url("/none"), secret, "{\"a\":3}"},
                                 {"put", "PUT", api->url("/put"), {{"token", "tok-1"}}, "x"}}));
  EXPECT_EQ(run(fileURL(bundle() + "/page.html"), 4),
            (std::vector<std::string>{"none error 0 ", "ok ok 200 got {\"a\":1}", "partial error 0 ", "put error 0 "}));
  std::vector<std::string> seen;
  for (const auto& r : api->requests()) {
    seen.push_back(r.method + " " + r.path);
    if (r.method != "OPTIONS") continue;
    EXPECT_EQ(r.header("Origin"), "null");
    EXPECT_EQ(r.header("Access-Control-Request-Method"), r.path == "/put" ? "PUT" : "POST");
    EXPECT_EQ(r.header("Access-Control-Request-Headers"), r.path == "/put" ? "token" : "content-type,token");
    EXPECT_FALSE(r.header("token"));
    EXPECT_EQ(r.body, "");
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"OPTIONS /none", "OPTIONS /ok", "OPTIONS /partial", "OPTIONS /put",
                                            "POST /ok"}));
  for (const auto& r : api->requests()) {
    if (r.method == "POST") {
      EXPECT_EQ(r.header("token"), "tok-1");
    }
  }
}

// Redirects: a request that needed a preflight (or would need one: a custom
// header on a same-origin request) never goes on to another origin; a
// simple one does, and the page reads the end reply only when that server
// allows it.
TEST_F(WebViewOriginTest, RedirectsToAnotherOriginCarryNoSecretsAcross) {
  auto api = sim::HttpServer::start();
  auto other = sim::HttpServer::start();
  for (const char* m : {"GET", "POST"}) {
    other->route(m, "/leak", sim::Reply{200, "leaked", "text/plain", {{"Access-Control-Allow-Origin", "*"}}});
  }
  other->route("GET", "/closed", sim::Reply{200, "closed", "text/plain", {}});
  const sim::Reply cors204{204, "", "text/plain", {{"Access-Control-Allow-Origin", "*"},
                                                   {"Access-Control-Allow-Headers", "token, content-type"}}};
  const std::vector<std::pair<std::string, std::string>> allowAll = {{"Access-Control-Allow-Origin", "*"}};
  auto moved = [&](int status, const std::string& to) {
    auto headers = allowAll;
    headers.emplace_back("Location", to);
    return sim::Reply{status, "", "text/plain", headers};
  };
  api->route("OPTIONS", "/signIn", cors204);
  api->route("POST", "/signIn", moved(307, other->url("/leak")));
  api->route("OPTIONS", "/catalogue", cors204);
  api->route("GET", "/catalogue", moved(307, other->url("/leak")));
  api->route("GET", "/toClosed", moved(302, other->url("/closed")));
  api->route("GET", "/toOpen", moved(302, other->url("/leak")));
  api->route("GET", "/here", moved(302, api->target("/there")));
  api->route("OPTIONS", "/here", cors204);
  api->route("GET", "/there", sim::Reply{200, "there", "text/plain", allowAll});
  const std::vector<std::pair<std::string, std::string>> token = {{"token", "tok-1"}};
  std::vector<Call> calls = {
      {"signIn", "POST", api->url("/signIn"), {{"Content-Type", "application/json"}},
       "{\"userName\":\"u\",\"passWord\":\"p\"}"},
      {"catalogue", "GET", api->url("/catalogue"), token, ""},
      {"toClosed", "GET", api->url("/toClosed"), {}, ""},
      {"toOpen", "GET", api->url("/toOpen"), {}, ""},
      {"sameOrigin", "GET", api->url("/here"), token, ""},
  };
  testing::writeFile(bundle() + "/page.html", pageScript(calls));
  EXPECT_EQ(run(fileURL(bundle() + "/page.html"), 5),
            (std::vector<std::string>{"catalogue error 0 ", "sameOrigin ok 200 there", "signIn error 0 ",
                                      "toClosed error 0 ", "toOpen ok 200 leaked"}));
  // Only the simple requests went across, without the page's secrets.
  std::vector<std::string> across;
  for (const auto& r : other->requests()) {
    across.push_back(r.method + " " + r.path);
    EXPECT_FALSE(r.header("token"));
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(r.header("Origin"), "null");
  }
  std::sort(across.begin(), across.end());
  EXPECT_EQ(across, (std::vector<std::string>{"GET /closed", "GET /leak"}));

  // A server's own page: its same-origin request with a token is not
  // followed to another origin either.
  const std::size_t before = other->requestCount();
  api->route("GET", "/page", sim::Reply{200, pageScript({calls[1], calls[2]}), "text/html", {}});
  notes = std::make_shared<Notes>();
  EXPECT_EQ(run(api->url("/page"), 2), (std::vector<std::string>{"catalogue error 0 ", "toClosed error 0 "}));
  ASSERT_EQ(other->requestCount(), before + 1);
  EXPECT_EQ(other->requests().back().path, "/closed");
  EXPECT_EQ(other->requests().back().header("Origin"), "http://127.0.0.1:" + std::to_string(api->port()));
}

// The app's own server, which speaks no CORS (no preflight answered, no
// reply shared): the bundle's pages reach it as their own origin (no
// preflight, no Origin, cookies kept and sent, its own redirects followed
// with the token), as the phone's web view let them. A bundle page towards
// another origin, a file page outside the bundle and a foreign server's page
// still make CORS requests of it, and are refused.
TEST_F(WebViewOriginTest, BundlePagesReachTheAppServerAsTheirOwnOrigin) {
  auto app = sim::HttpServer::start();
  auto other = sim::HttpServer::start();
  WebView::setAppServerURLSource([base = app->url("/breno-mobile/")] { return base; });
  const std::string json = "application/json";
  app->route("POST", "/breno-mobile/signIn",
             sim::Reply{200, "{\"token\":\"t\"}", json, {{"Set-Cookie", "sid=s1; Path=/"}}});
  app->route("GET", "/breno-mobile/catalogue", [](const sim::RecordedRequest& r) {
    return sim::Reply{200, "cookie " + r.header("Cookie").value_or("none"), "text/plain", {}};
  });
  app->route("GET", "/breno-mobile/here", sim::Reply{302, "", "text/plain", {{"Location", app->target("/breno-mobile/there")}}});
  app->route("GET", "/breno-mobile/there", sim::Reply{200, "there", "text/plain", {}});
  other->route("POST", "/signIn", sim::Reply{200, "other", json, {}});
  const std::vector<std::pair<std::string, std::string>> token = {{"token", "tok-1"}};
  const Call signIn{"signIn", "POST", app->url("/breno-mobile/signIn"), {{"Content-Type", json}}, "{\"a\":1}"};
  const Call catalogue{"catalogue", "GET", app->url("/breno-mobile/catalogue"), token, ""};
  const Call redirected{"redirected", "GET", app->url("/breno-mobile/here"), token, ""};
  const Call elsewhere{"elsewhere", "POST", other->url("/signIn"), {{"Content-Type", json}}, "{\"a\":2}"};

  testing::writeFile(bundle() + "/page.html", pageScript({signIn, redirected, elsewhere}));
  EXPECT_EQ(run(fileURL(bundle() + "/page.html"), 3),
            (std::vector<std::string>{"elsewhere error 0 ", "redirected ok 200 there", "signIn ok 200 {\"token\":\"t\"}"}));
  // The sign-in's cookie goes with the next request, as the page's own.
  testing::writeFile(bundle() + "/next.html", pageScript({catalogue}));
  notes = std::make_shared<Notes>();
  EXPECT_EQ(run(fileURL(bundle() + "/next.html"), 1), (std::vector<std::string>{"catalogue ok 200 cookie sid=s1"}));
  std::vector<std::string> seen;
  for (const auto& r : app->requests()) {
    seen.push_back(r.method + " " + r.path);
    EXPECT_FALSE(r.header("Origin")) << r.path;
    if (r.method == "GET") {
      EXPECT_EQ(r.header("token"), "tok-1") << r.path;
    }
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"GET /breno-mobile/catalogue", "GET /breno-mobile/here",
                                            "GET /breno-mobile/there", "POST /breno-mobile/signIn"}));
  // Towards another origin the bundle page asks first, and is refused.
  ASSERT_EQ(other->requestCount(), 1u);
  EXPECT_EQ(other->requests()[0].method, "OPTIONS");

  // Other pages: a file outside the bundle and a foreign server's page.
  const std::size_t before = app->requestCount();
  const Call simple{"simple", "GET", app->url("/breno-mobile/catalogue"), {}, ""};
  testing::writeFile(outside() + "/page.html", pageScript({signIn, simple}));
  notes = std::make_shared<Notes>();
  EXPECT_EQ(run(fileURL(outside() + "/page.html"), 2), (std::vector<std::string>{"signIn error 0 ", "simple error 0 "}));
  other->route("GET", "/page", sim::Reply{200, pageScript({signIn, simple}), "text/html", {}});
  notes = std::make_shared<Notes>();
  EXPECT_EQ(run(other->url("/page"), 2), (std::vector<std::string>{"signIn error 0 ", "simple error 0 "}));
  const auto all = app->requests();
  ASSERT_EQ(all.size(), before + 4);
  const std::string otherOrigin = "http://127.0.0.1:" + std::to_string(other->port());
  for (std::size_t i = before; i < all.size(); ++i) {
    const bool fromFile = i < before + 2;
    // Each asks about the sign-in (refused: no POST follows) and sends the
    // simple request, whose reply the page does not get.
    EXPECT_TRUE(all[i].method == "OPTIONS" || all[i].method == "GET") << all[i].method;
    EXPECT_EQ(all[i].header("Origin"), fromFile ? "null" : otherOrigin);
    EXPECT_FALSE(all[i].header("Cookie"));
  }
}

// A server's page neither runs local scripts nor goes to local files: by
// script, by form, or by its server's redirect.
TEST_F(WebViewOriginTest, ServerPagesReachNoLocalFiles) {
  auto server = sim::HttpServer::start();
  testing::writeFile(bundle() + "/local.js", "native.note('local ran');");
  const std::string local = fileURL(bundle() + "/data.txt");
  server->route("GET", "/page",
                sim::Reply{200,
                           "<script src=" + quoted(fileURL(bundle() + "/local.js")) + "></script>"
                           "<form id='f' action=" + quoted(local) + "></form>"
                           "<script>native.note('page ran');</script>",
                           "text/html", {}});
  load(server->url("/page"));
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return asked->finished; }, 60));
  // The navigations a page asks for reach the web view in order: the last,
  // allowed one shows that the two before it were dropped.
  server->route("GET", "/after", sim::Reply{200, "after", "text/html", {}});
  view->stringByEvaluatingJavaScriptFromString("document.getElementById('f').submit(); location.href = " +
                                               quoted(local) + "; location.href = " + quoted(server->target("/after")) + ";");
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return asked->urls.size() >= 2; }, 60));
  EXPECT_EQ(notes->all(), (std::vector<std::string>{"page ran"}));
  EXPECT_EQ(asked->urls, std::vector<std::string>({server->url("/page"), server->url("/after")}));

  server->route("GET", "/jump", sim::Reply{302, "", "text/plain", {{"Location", local}}});
  asked->finished = false;
  load(server->url("/jump"));
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return asked->error != nullptr || asked->finished; }, 60));
  EXPECT_TRUE(asked->error);
  EXPECT_EQ(asked->urls.back(), server->url("/jump"));
}

}  // namespace
}  // namespace pf

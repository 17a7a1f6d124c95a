/*
 * Runs URLConnection loads against HTTP servers started by each test, and against local files, and
 * checks both ends: what the delegate was told and what the server received. Most tests go through
 * load(), which returns a Recorder whose events list the delegate calls in order; others start a
 * connection themselves and turn the run loop until a condition holds, because the calls arrive on
 * that loop. Routes and faults are set before the load that meets them. The shared credential
 * storage belongs to the whole process, so the test that checks it row by row empties it before
 * each one.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>

#include "NetTestSupport.h"
#include "platform/foundation/Clock.h"
#include "platform/net/NetworkThread.h"
#include "platform/net/URLCredentialStorage.h"
#include "sim/HttpServer.h"
#include "sim/RawServer.h"
#include "tests/support/ClosedPort.h"
#include "tests/support/TestSupport.h"

namespace pf::net {
namespace {

using testing::load;
using testing::Recorder;
using testing::requestFor;

TEST(URLConnection, AsyncGetCompletesWithTheBodyOnTheScheduledLoop) {
  auto server = sim::HttpServer::start();
  sim::Reply reply;
  reply.body = "hello world";
  reply.contentType = "text/plain; charset=UTF-8";
  server->route("GET", "/hello", reply);

  auto rec = load(requestFor(server->url("/hello?a=%2B")));
  // The list is compared whole, so an extra, missing or misplaced call fails the test too.
  EXPECT_EQ(rec->events, (std::vector<std::string>{"response 200", "data", "finish"}));
  EXPECT_FALSE(rec->offThread);
  EXPECT_EQ(rec->data, "hello world");
  ASSERT_TRUE(rec->response);
  // The type is reported without its parameters, and the charset apart from it, in lower case
  // although the server wrote UTF-8.
  EXPECT_EQ(rec->response->mimeType(), "text/plain");
  EXPECT_EQ(rec->response->textEncodingName(), "utf-8");
  // The stand-in gzips text for a load that accepts it: the length of what
  // is handed on is unknown.
  EXPECT_EQ(rec->response->valueForHTTPHeaderField("Content-Encoding"), "gzip");
  EXPECT_EQ(rec->response->expectedContentLength(), URLResponse::kUnknownLength);
  ASSERT_EQ(server->requestCount(), 1u);
  auto seen = server->requests()[0];
  // The query must go out as written: a %2B decoded on the way would become a plus sign, which
  // form decoding reads as a space.
  EXPECT_EQ(seen.query, "a=%2B");
  // curl's defaults stay out: the request set none of these.
  EXPECT_FALSE(seen.header("Accept"));
  EXPECT_FALSE(seen.header("User-Agent"));
}

TEST(URLConnection, TimeOutOnVirtualTimeGivesTimedOutAndNoBody) {
  // The load's timeout is counted on this clock, so it passes when the test advances it and not by
  // waiting.
  ScopedVirtualClock clock;
  auto server = sim::HttpServer::start();
  server->route("GET", "/slow", sim::Reply{200, "late", "text/plain", {}});
  server->setFault("/slow", sim::Fault{std::chrono::milliseconds(1000), {}, false, false});

  URLRequest request = requestFor(server->url("/slow"));
  request.setTimeoutInterval(std::chrono::milliseconds(200));
  auto rec = std::make_shared<Recorder>();
  auto conn = URLConnection::create(request, rec);
  conn->start();
  // The clock is moved only after the request has reached the server, so the time added counts
  // against a load that is under way.
  ASSERT_TRUE(RunLoop::current().runUntil([&] { return server->requestCount() == 1; }, 60.0));
  clock.advance(0.1);
  // One turn without waiting lets a timeout that fired too early reach the recorder before the
  // check.
  RunLoop::current().runMode(RunLoop::kDefaultMode, 0);
  EXPECT_FALSE(rec->done());  // 100 ms of the 200 have passed
  // Makes 250 ms in all, past the 200 allowed.
  clock.advance(0.15);
  ASSERT_TRUE(RunLoop::current().runUntil([&] { return rec->done(); }, 60.0));
  ASSERT_TRUE(rec->error);
  EXPECT_EQ(rec->error->domain(), kURLErrorDomain);
  EXPECT_EQ(rec->error->code(), kURLErrorTimedOut);
  EXPECT_FALSE(rec->response);
  EXPECT_EQ(rec->data, "");
}

// There is no virtual clock here: the 200 ms really pass while the server holds its reply back for
// 1000. The caller gets the error alone, with neither a body nor a response.
TEST(URLConnection, SynchronousSendTimesOutOnRealTimeToo) {
  auto server = sim::HttpServer::start();
  server->route("GET", "/slow", sim::Reply{200, "late", "text/plain", {}});
  server->setFault("/slow", sim::Fault{std::chrono::milliseconds(1000), {}, false, false});
  URLRequest request = requestFor(server->url("/slow"));
  request.setTimeoutInterval(std::chrono::milliseconds(200));
  std::optional<URLResponse> response;
  ErrorPtr error;
  auto data = URLConnection::sendSynchronousRequest(request, &response, &error);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), kURLErrorTimedOut);
  EXPECT_FALSE(data);
  EXPECT_FALSE(response);
}

TEST(URLConnection, SynchronousPostSendsExactlyTheRequestsBytes) {
  auto raw = sim::RawServer::start();
  URLRequest request = requestFor(raw->url("/submit?x=1"));
  request.setHTTPMethod("POST");
  request.setValue("application/x-www-form-urlencoded", "Content-Type");
  request.setValue("abc", "X-Trace");
  request.setHTTPBody("data=a%26b");
  std::optional<URLResponse> response;
  ErrorPtr error;
  auto data = URLConnection::sendSynchronousRequest(request, &response, &error);
  EXPECT_FALSE(error) << (error ? error->description() : "");
  EXPECT_EQ(data, "ok");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->statusCode(), 200);
  ASSERT_EQ(raw->received().size(), 1u);
  // The whole request is compared byte for byte: Host first, the caller's fields in the order they
  // were set, then the two fields the loader adds. The body is sent without decoding its %26,
  // which makes the length 10. A default field added by curl, such as User-Agent, would break the
  // match.
  EXPECT_EQ(raw->received()[0],
            "POST " + raw->target("/submit?x=1") + " HTTP/1.1\r\n"
            "Host: 127.0.0.1:" + std::to_string(raw->port()) + "\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\n"
            "X-Trace: abc\r\n"
            "Accept-Encoding: gzip, deflate\r\n"
            "Content-Length: 10\r\n"
            "\r\n"
            "data=a%26b");
}

// Loads one after the other on one loop share its curl handles: nothing of
// an earlier load's method, body or fields goes out with a later one.
TEST(URLConnection, ALoadAfterOthersSendsOnlyItsOwnRequest) {
  auto raw = sim::RawServer::start();
  // Each of these would leave something different behind on a reused handle: a body and an extra
  // field, a method whose reply has no body, and a custom method with cookies turned off.
  std::vector<URLRequest> earlier;
  URLRequest post = requestFor(raw->url("/post"));
  post.setHTTPMethod("POST");
  post.setValue("abc", "X-Trace");
  post.setHTTPBody("data=1");
  earlier.push_back(post);
  URLRequest head = requestFor(raw->url("/head"));
  head.setHTTPMethod("HEAD");
  earlier.push_back(head);
  URLRequest remove = requestFor(raw->url("/remove"));
  remove.setHTTPMethod("DELETE");
  remove.setHTTPShouldHandleCookies(false);
  earlier.push_back(remove);
  for (const auto& request : earlier) {
    ErrorPtr error;
    URLConnection::sendSynchronousRequest(request, nullptr, &error);
    // The text after the macro is evaluated only when the assertion fails, so a null error is not
    // dereferenced here.
    ASSERT_FALSE(error) << error->description();
  }
  std::optional<URLResponse> response;
  ErrorPtr error;
  auto data = URLConnection::sendSynchronousRequest(requestFor(raw->url("/get")), &response, &error);
  ASSERT_FALSE(error) << error->description();
  // If the HEAD setting had stayed on the handle, the body would be missing here.
  EXPECT_EQ(data, "ok");
  ASSERT_EQ(raw->received().size(), 4u);
  // The fourth request has to be a bare GET, without the X-Trace or Content-Length of the POST.
  EXPECT_EQ(raw->received()[3],
            "GET " + raw->target("/get") + " HTTP/1.1\r\n"
            "Host: 127.0.0.1:" + std::to_string(raw->port()) + "\r\n"
            "Accept-Encoding: gzip, deflate\r\n"
            "\r\n");
}

TEST(URLConnection, PostBodiesArriveByteExact) {
  auto server = sim::HttpServer::start();
  server->route("POST", "/form", sim::Reply{200, "ok", "text/plain", {}});
  server->route("PUT", "/form", sim::Reply{200, "ok", "text/plain", {}});
  // The length is given because the bytes hold a NUL: built from the literal alone, the string
  // would end after "a". The six bytes also include 0xff and a line end, which text handling could
  // change.
  const std::string binary("a\0b\xff\r\n", 6);
  for (const auto& [method, body] : std::vector<std::pair<std::string, std::string>>{
           {"POST", "data=a%26b"}, {"POST", binary}, {"PUT", "{\"k\":\"v+w\"}"}}) {
    URLRequest request = requestFor(server->url("/form"));
    request.setHTTPMethod(method);
    request.setHTTPBody(body);
    auto rec = load(request);
    EXPECT_TRUE(rec->finished);
    auto seen = server->requests().back();
    EXPECT_EQ(seen.method, method);
    EXPECT_EQ(seen.body, body);
    // curl adds a form content type to a POST by itself; as the request set none, none may arrive.
    EXPECT_FALSE(seen.header("Content-Type"));
  }
}

TEST(URLConnection, CancelStopsEveryDelegateCall) {
  auto server = sim::HttpServer::start();
  // Not a text type: the stand-in sends it as it is, in many reads.
  server->route("GET", "/big", sim::Reply{200, std::string(1 << 20, 'x'), "application/octet-stream", {}});
  auto rec = std::make_shared<Recorder>();
  // Cancels from inside the delegate's own data call, while most of the 1048576 bytes are still to
  // come.
  rec->onData = [](URLConnection& c) { c.cancel(); };
  auto conn = URLConnection::create(requestFor(server->url("/big")), rec);
  conn->start();
  ASSERT_TRUE(RunLoop::current().runUntil([&] { return !rec->data.empty(); }, 60.0));
  // A load of the same body started after the cancel, on the same loop, has
  // all of it by the time it finishes: what the cancelled load would still
  // have reported had it gone on has come by then.
  auto afterwards = [&] {
    // A failed assertion in here leaves the lambda only; the test itself goes on.
    auto sentinel = load(requestFor(server->url("/big")));
    ASSERT_TRUE(sentinel->finished);
    ASSERT_TRUE(pf::testing::waitForTurn(RunLoop::current()));
  };
  afterwards();
  // Cancelling is silent: no further data, no finish and no failure is reported after the call
  // that cancelled.
  EXPECT_EQ(rec->events, (std::vector<std::string>{"response 200", "data"}));
  EXPECT_LT(rec->data.size(), std::size_t{1} << 20);

  // Cancelled before its loop ever ran it: nothing at all.
  auto quiet = std::make_shared<Recorder>();
  auto never = URLConnection::create(requestFor(server->url("/big")), quiet);
  never->start();
  never->cancel();
  afterwards();
  EXPECT_TRUE(quiet->events.empty());
}

TEST(URLConnection, FailuresMapToThePlatformCodes) {
  const pf::testing::ClosedPort closed;

  auto server = sim::HttpServer::start();
  // A connection can be lost in two ways here: /drop has a reply but breaks off through its fault,
  // and the mute server closes without any reply. Both must give the same code.
  server->route("GET", "/drop", sim::Reply{200, std::string(1000, 'y'), "text/plain", {}});
  server->setFault("/drop", sim::Fault{{}, {}, true, false});
  auto mute = sim::RawServer::start();
  mute->setMode(sim::RawServer::Mode::CloseWithoutReply);

  // The rows fail at different stages: connecting, checking the scheme, parsing the URL, opening
  // the file, and reading the reply. Of the two bad URLs the first has no host and the second no
  // scheme.
  struct Case {
    std::string url;
    int code;
  } cases[] = {
      {closed.url("/"), kURLErrorCannotConnectToHost},
      {"ftp://127.0.0.1/x", kURLErrorUnsupportedURL},
      {"http:///nohost", kURLErrorBadURL},
      {"relative/path", kURLErrorBadURL},
      {"file:///nonexistent/brenoxa/page.html", kURLErrorFileDoesNotExist},
      {server->url("/drop"), kURLErrorNetworkConnectionLost},
      {mute->url("/nothing"), kURLErrorNetworkConnectionLost},
  };
  for (const auto& c : cases) {
    auto rec = load(requestFor(c.url));
    ASSERT_TRUE(rec->error) << c.url;
    EXPECT_EQ(rec->error->code(), c.code) << c.url;
    // The error carries the URL in the caller's own spelling, even for "relative/path", which
    // could not be loaded at all.
    EXPECT_EQ(rec->error->userInfo().get(kURLErrorFailingURLStringKey).stringValue(), c.url);
  }
}

TEST(URLConnection, FaultSwitchesOfTheStandIn) {
  auto server = sim::HttpServer::start();
  server->route("GET", "/doc", sim::Reply{200, "{\"a\":1}", "application/json", {}});
  // The second member of a fault replaces the status of the reply. An HTTP error status is no
  // failure of the load: the response, the data and the finish are reported as usual.
  server->setFault("/doc", sim::Fault{{}, 503, false, false});
  auto rec = load(requestFor(server->url("/doc")));
  EXPECT_EQ(rec->events, (std::vector<std::string>{"response 503", "data", "finish"}));
  // The last member changes the body on its way out. The load still finishes, so the difference
  // shows only in the data.
  server->setFault("/doc", sim::Fault{{}, {}, false, true});
  rec = load(requestFor(server->url("/doc")));
  EXPECT_TRUE(rec->finished);
  EXPECT_NE(rec->data, "{\"a\":1}");
  server->clearFault("/doc");
  rec = load(requestFor(server->url("/doc")));
  EXPECT_EQ(rec->data, "{\"a\":1}");
  // A path without a route is answered with 404, which again counts as a finished load.
  rec = load(requestFor(server->url("/missing")));
  EXPECT_EQ(rec->response->statusCode(), 404);
}

TEST(URLConnection, RedirectsAreDecidedByTheDelegate) {
  auto server = sim::HttpServer::start();
  // The Location is a path without scheme or host, so the loader has to resolve it against the URL
  // of the request.
  server->route("POST", "/old", sim::Reply{302, "moved", "text/plain", {{"Location", server->target("/new?x=1")}}});
  server->route("GET", "/new", sim::Reply{200, "new place", "text/plain", {}});

  URLRequest request = requestFor(server->url("/old"));
  request.setHTTPMethod("POST");
  request.setHTTPBody("a=1");
  auto rec = load(request);
  EXPECT_EQ(rec->events, (std::vector<std::string>{"redirect 302", "response 200", "data", "finish"}));
  EXPECT_EQ(rec->data, "new place");
  auto seen = server->requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].method, "GET");  // 302 after POST becomes GET, as the platform does
  EXPECT_EQ(seen[1].query, "x=1");

  auto refuse = std::make_shared<Recorder>();
  // Returning nullopt refuses the redirect. The 302 then becomes the final response, and its body
  // "moved" is not handed on, so the events hold no data.
  refuse->onRedirect = [](const URLRequest&, const URLResponse&) { return std::nullopt; };
  load(request, refuse);
  EXPECT_EQ(refuse->events, (std::vector<std::string>{"redirect 302", "response 302", "finish"}));
  // Two requests came from the load that followed the redirect and one from the load that refused
  // it.
  EXPECT_EQ(server->requestCount(), 3u);
}

// Credentials stay with their origin: a redirect to another scheme, host or
// port carries no Authorization, Cookie or Proxy-Authorization, nor the
// app's own credential field that its settings name ("token"), whoever set
// them, while the caller's other fields and a same-origin redirect keep
// everything. The delegate still sees and decides the redirect.
TEST(URLConnection, CredentialsNeverFollowARedirectToAnotherOrigin) {
  auto origin = sim::HttpServer::start();
  // Both servers run on the same machine; the port alone makes this one another origin.
  auto other = sim::HttpServer::start();
  other->route("GET", "/leak", sim::Reply{200, "other", "text/plain", {}});
  other->route("POST", "/leak", sim::Reply{200, "other", "text/plain", {}});
  origin->route("GET", "/here", sim::Reply{200, "here", "text/plain", {}});
  struct Case {
    std::string location;
    int status;
    bool crosses;
  } cases[] = {
      {other->url("/leak"), 307, true},
      {other->url("/leak"), 302, true},
      // Same host, another port: another origin.
      {"http://localhost:" + std::to_string(other->port()) + other->target("/leak"), 308, true},
      {origin->target("/here"), 307, false},
      // The same origin, written out in full.
      {"http://127.0.0.1:" + std::to_string(origin->port()) + origin->target("/here"), 302, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location + " " + std::to_string(c.status));
    origin->route("GET", "/start", sim::Reply{c.status, "", "text/plain", {{"Location", c.location}}});
    // The counts of both servers are added up because the second request may land on either. Each
    // load must add exactly two, one for /start and one for the target.
    const std::size_t before = origin->requestCount() + other->requestCount();
    URLRequest request = requestFor(origin->url("/start"));
    request.setValue("Basic dXNlcjpwYXNz", "Authorization");
    request.setValue("session=secret", "Cookie");
    request.setValue("Basic cHJveHk6cGFzcw==", "Proxy-Authorization");
    request.setValue("tok-1", "token");
    request.setValue("trace-1", "X-Trace");
    auto rec = load(request);
    EXPECT_EQ(rec->events, (std::vector<std::string>{"redirect " + std::to_string(c.status), "response 200", "data",
                                                     "finish"}));
    ASSERT_EQ(origin->requestCount() + other->requestCount(), before + 2);
    auto& server = c.crosses ? *other : *origin;
    // A copy, so the checks below do not depend on the list that requests() returned.
    const sim::RecordedRequest sent = server.requests().back();
    EXPECT_EQ(sent.header("X-Trace"), "trace-1");
    for (const char* name : {"Authorization", "Cookie", "Proxy-Authorization", "token"}) {
      // One comparison covers both directions: the field must be gone after crossing to another
      // origin and must still be there within the same one.
      EXPECT_EQ(sent.header(name).has_value(), !c.crosses) << name;
    }
  }
}

// A server cannot send a load to a local file (or any scheme but http(s)):
// the redirect fails the load, the delegate is not asked, nothing is read.
TEST(URLConnection, RedirectsToFilesOrOtherSchemesFail) {
  pf::testing::TempDir dir;
  // The file exists and can be read, so a load that followed the redirect would show its text in
  // the data.
  pf::testing::writeFile(dir.file("secret.txt"), "the store");
  auto server = sim::HttpServer::start();
  for (const std::string& target : {URL::fileURL(dir.file("secret.txt")).string(), std::string("ftp://127.0.0.1/x")}) {
    SCOPED_TRACE(target);
    server->route("GET", "/jump", sim::Reply{302, "", "text/plain", {{"Location", target}}});
    auto rec = load(requestFor(server->url("/jump")));
    // The failure is the sole event: a redirect put to the delegate would have been listed before
    // it.
    EXPECT_EQ(rec->events, (std::vector<std::string>{"fail " + std::to_string(kURLErrorUnsupportedURL)}));
    EXPECT_EQ(rec->data, "");
  }
}

TEST(URLConnection, BasicAuthenticationChallengesAreAnsweredByTheDelegate) {
  auto server = sim::HttpServer::start();
  // The route accepts one exact Authorization value, the one that the credential of user and pass
  // produces in the first row; anything else gets a 401 with a Basic challenge.
  server->route("GET", "/private", [](const sim::RecordedRequest& r) {
    if (r.header("Authorization") == "Basic dXNlcjpwYXNz") return sim::Reply{200, "welcome", "text/plain", {}};
    return sim::Reply{401, "denied", "text/plain", {{"WWW-Authenticate", "Basic realm=\"brenoxa\""}}};
  });
  // The answers are used in the order of the challenges. A credential costs a second request, so
  // the first two rows need 2. An empty answer means default handling, which lets the 401 through
  // as the response, while cancelling fails the load with -1012 after a single request.
  struct Case {
    std::vector<ChallengeAnswer> answers;
    std::vector<std::string> events;
    std::string body;
    std::size_t requests;
  } cases[] = {
      {{{ChallengeDisposition::UseCredential, URLCredential::withUser("user", "pass")}},
       {"challenge", "response 200", "data", "finish"}, "welcome", 2},
      {{{ChallengeDisposition::UseCredential, URLCredential::withUser("user", "wrong")}, {}},
       {"challenge", "challenge", "response 401", "data", "finish"}, "denied", 2},
      {{{}}, {"challenge", "response 401", "data", "finish"}, "denied", 1},
      {{{ChallengeDisposition::CancelAuthenticationChallenge, {}}}, {"challenge", "fail -1012"}, "", 1},
  };
  for (const auto& c : cases) {
    std::size_t before = server->requestCount();
    auto rec = std::make_shared<Recorder>();
    std::vector<std::int64_t> failures;
    rec->onChallenge = [&](const AuthenticationChallenge& ch) {
      EXPECT_EQ(ch.protectionSpace.authenticationMethod, kAuthenticationMethodHTTPBasic);
      EXPECT_EQ(ch.protectionSpace.realm, "brenoxa");
      failures.push_back(ch.previousFailureCount);
      // The count was stored just before, so the first challenge takes answer 0. at() throws if
      // the load asks more often than the row foresees.
      return c.answers.at(failures.size() - 1);
    };
    load(requestFor(server->url("/private")), rec);
    EXPECT_EQ(rec->events, c.events);
    EXPECT_EQ(rec->data, c.body);
    // The server is shared by the rows, so only the requests added by this load are counted.
    EXPECT_EQ(server->requestCount() - before, c.requests);
    // The first challenge must report 0 earlier failures, and the one after the rejected
    // credential 1.
    for (std::size_t i = 0; i < failures.size(); ++i) EXPECT_EQ(failures[i], static_cast<std::int64_t>(i));
  }
}

// The process's credential storage: a credential the delegate gives with a
// persistence is kept once the server accepts it (never a rejected one, never
// one for this load only); default handling answers from the storage once
// per load, unless the delegate keeps the load away from the storage.
TEST(URLConnection, CredentialStorageKeepsAcceptedCredentialsAndAnswersDefaultHandling) {
  auto server = sim::HttpServer::start();
  server->route("GET", "/private", [](const sim::RecordedRequest& r) {
    if (r.header("Authorization") == "Basic dXNlcjpwYXNz") return sim::Reply{200, "welcome", "text/plain", {}};
    return sim::Reply{401, "denied", "text/plain", {{"WWW-Authenticate", "Basic realm=\"brenoxa\""}}};
  });
  const auto session = URLCredentialPersistence::ForSession;
  // An answer built without arguments asks for default handling, which may look in the storage.
  const ChallengeAnswer byDefault{};
  auto use = [](URLCredential c) { return ChallengeAnswer{ChallengeDisposition::UseCredential, std::move(c)}; };
  // The rows differ in what is stored beforehand, what the delegate answers and whether the
  // storage may be used. With a stored credential, default handling needs 2 requests; with the
  // storage turned off, the same answer ends in the 401 after 1. A stored credential that the
  // server rejects is not removed, so "old" is still there afterwards.
  struct Case {
    const char* name;
    std::optional<URLCredential> stored;  // the space's default before the load
    std::vector<ChallengeAnswer> answers;
    bool useStorage;
    std::string body;
    std::size_t requests;
    std::optional<std::string> storedPassword;  // the space's default after the load
  } cases[] = {
      {"accepted, kept", {}, {use(URLCredential::withUser("user", "pass", session))}, true, "welcome", 2, "pass"},
      {"permanent, kept", {}, {use(URLCredential::withUser("user", "pass", URLCredentialPersistence::Permanent))},
       true, "welcome", 2, "pass"},
      {"rejected, not kept", {}, {use(URLCredential::withUser("user", "wrong", session)), byDefault}, true,
       "denied", 2, std::nullopt},
      {"for this load only", {}, {use(URLCredential::withUser("user", "pass"))}, true, "welcome", 2, std::nullopt},
      {"storage not used", {}, {use(URLCredential::withUser("user", "pass", session))}, false, "welcome", 2,
       std::nullopt},
      {"default from storage", URLCredential::withUser("user", "pass", session), {byDefault}, true, "welcome", 2,
       "pass"},
      {"default, storage not used", URLCredential::withUser("user", "pass", session), {byDefault}, false, "denied",
       1, "pass"},
      // A stale stored credential is tried once, then the 401 is the answer.
      {"stale default tried once", URLCredential::withUser("user", "old", session), {byDefault, byDefault}, true,
       "denied", 2, "old"},
  };
  // These values have to equal those of the challenge the server causes, realm and port included,
  // or the lookup after the load would find nothing.
  ProtectionSpace space;
  space.host = "127.0.0.1";
  space.port = server->port();
  space.protocol = "http";
  space.authenticationMethod = kAuthenticationMethodHTTPBasic;
  space.realm = "brenoxa";
  auto& storage = URLCredentialStorage::shared();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, a credential kept by one row would answer the challenge of the next.
    storage.removeAllCredentials();
    if (c.stored) storage.setDefaultCredential(*c.stored, space);
    std::size_t before = server->requestCount();
    auto rec = std::make_shared<Recorder>();
    rec->useCredentialStorage = c.useStorage;
    std::size_t asked = 0;
    // The counter picks the answer and also records how many challenges came.
    rec->onChallenge = [&](const AuthenticationChallenge&) { return c.answers.at(asked++); };
    load(requestFor(server->url("/private")), rec);
    EXPECT_EQ(rec->data, c.body);
    // Catches a load that asked too seldom; asking too often already throws in at().
    EXPECT_EQ(asked, c.answers.size());
    EXPECT_EQ(server->requestCount() - before, c.requests);
    auto kept = storage.defaultCredentialForProtectionSpace(space);
    // Turns the optional credential into an optional password, so that nothing kept compares equal
    // to nullopt.
    EXPECT_EQ(kept ? std::optional<std::string>(kept->password) : std::nullopt, c.storedPassword);
  }
}

TEST(URLCredentialStorage, KeepsCredentialsBySpaceAndUser) {
  URLCredentialStorage storage;
  // This space and the next differ only in the case of host and protocol and must count as the
  // same one; the third differs in its realm and must not.
  ProtectionSpace space{"Example.COM", 443, "HTTPS", kAuthenticationMethodHTTPBasic, "r", nullptr};
  ProtectionSpace sameSpace{"example.com", 443, "https", kAuthenticationMethodHTTPBasic, "r", nullptr};
  ProtectionSpace otherRealm{"example.com", 443, "https", kAuthenticationMethodHTTPBasic, "other", nullptr};
  const auto session = URLCredentialPersistence::ForSession;

  storage.setCredential(URLCredential::withUser("a", "1"), space);  // for one load only: not kept
  EXPECT_TRUE(storage.credentialsForProtectionSpace(space).empty());

  storage.setCredential(URLCredential::withUser("a", "1", session), space);
  storage.setCredential(URLCredential::withUser("b", "2", session), space);
  storage.setCredential(URLCredential::withUser("a", "3", session), space);  // replaces a's
  auto all = storage.credentialsForProtectionSpace(sameSpace);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all.at("a").password, "3");
  // Replacing the password of "a" leaves it the default, ahead of "b", which was added later.
  EXPECT_EQ(storage.defaultCredentialForProtectionSpace(sameSpace)->user, "a");  // the first one kept
  EXPECT_FALSE(storage.defaultCredentialForProtectionSpace(otherRealm));

  storage.setDefaultCredential(URLCredential::withUser("b", "2", session), space);
  EXPECT_EQ(storage.defaultCredentialForProtectionSpace(space)->user, "b");
  // Removal goes by the user name: the empty password does not match the stored "2", and the
  // credential goes all the same.
  storage.removeCredential(URLCredential::withUser("b", ""), space);
  // No other credential moves up when the default is removed: "a" is still stored, but the space
  // has no default now.
  EXPECT_FALSE(storage.defaultCredentialForProtectionSpace(space));
  EXPECT_EQ(storage.credentialsForProtectionSpace(space).size(), 1u);
}

TEST(URLConnection, FileURLsLoadWithTheirType) {
  pf::testing::TempDir dir;
  // The space in the name has to survive the way into a URL and back to a path.
  pf::testing::writeFile(dir.file("page one.html"), "<html>hi</html>");
  auto rec = load(URLRequest(URL::fileURL(dir.file("page one.html"))));
  // A file has no HTTP status, so the response reports 0.
  EXPECT_EQ(rec->events, (std::vector<std::string>{"response 0", "data", "finish"}));
  EXPECT_EQ(rec->data, "<html>hi</html>");
  EXPECT_EQ(rec->response->mimeType(), "text/html");
  // The length is known from the file: 6 characters for the opening tag, 2 of text and 7 for the
  // closing tag.
  EXPECT_EQ(rec->response->expectedContentLength(), 15);
}

// What a load and the credential storage still need once the process has
// begun to exit: a load started then must find them whole.
pf::testing::TempDir* gExitDir = nullptr;
// Built before main starts, so it is destroyed after any exit handler registered during a test and
// is still whole when the handler below reads it.
const ProtectionSpace kExitSpace{"127.0.0.1", 80, "http", kAuthenticationMethodHTTPBasic, "exit", nullptr};

// Runs after the static destructors of everything made after it was
// registered; ends the process with 3 when a load or a lookup comes out wrong.
void loadAfterStaticDestructors() {
  std::optional<URLResponse> response;
  ErrorPtr error;
  auto data = URLConnection::sendSynchronousRequest(URLRequest(URL::fileURL(gExitDir->file("late.html"))),
                                                    &response, &error);
  // Needs the body, the response and the type together, because looking up the type uses a table
  // of the loader.
  const bool loaded = data == "late" && response && response->mimeType() == "text/html";
  const auto kept = URLCredentialStorage::shared().defaultCredentialForProtectionSpace(kExitSpace);
  const bool found = kept && kept->user == "u";
  // A raw pointer has no destructor at exit, so the directory object is deleted by hand, after the
  // last load from it.
  delete gExitDir;
  if (!loaded || !found) {
    std::fprintf(stderr, "loaded=%d found=%d\n", loaded, found);
    std::fflush(stderr);
    // Replaces the status given to std::exit, which may not be called again from an exit handler.
    // _exit does not flush stdio, hence the flush before it.
    _exit(3);
  }
}

// The network thread is not stopped before exit(): a load may start while
// the static destructors run, and the tables it reads must still be there.
TEST(URLConnectionExit, LoadsAndStoredCredentialsOutliveStaticDestruction) {
  // This style runs the test binary afresh for the child. A plain fork would copy the calling
  // thread alone and leave the child without any other thread already running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The block runs in the child process. Exit handlers and static destructors run in reverse order
  // of registration, so the handler registered first runs after the destructors of whatever the
  // first load creates. The child ends with 4 if that first load goes wrong, with 3 if the late
  // one or the lookup does, and with 0 when both are right.
  EXPECT_EXIT(
      {
        // Registered before the first load makes the loader's tables.
        std::atexit(loadAfterStaticDestructors);
        gExitDir = new pf::testing::TempDir();
        pf::testing::writeFile(gExitDir->file("first.html"), "first");
        pf::testing::writeFile(gExitDir->file("late.html"), "late");
        std::optional<URLResponse> response;
        ErrorPtr error;
        URLConnection::sendSynchronousRequest(URLRequest(URL::fileURL(gExitDir->file("first.html"))), &response,
                                              &error);
        URLCredentialStorage::shared().setCredential(
            URLCredential::withUser("u", "p", URLCredentialPersistence::ForSession), kExitSpace);
        std::exit(response && response->mimeType() == "text/html" ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(URLConnection, UploadProgressCoversTheBody) {
  auto server = sim::HttpServer::start();
  server->route("POST", "/up", sim::Reply{200, "ok", "text/plain", {}});
  URLRequest request = requestFor(server->url("/up"));
  request.setHTTPMethod("POST");
  request.setHTTPBody(std::string(300000, 'u'));
  auto rec = load(request);
  EXPECT_TRUE(rec->finished);
  // The three figures must agree with the size of the body and with what the server received, so
  // progress neither stops short nor counts bytes twice.
  EXPECT_EQ(rec->uploaded, 300000);
  EXPECT_EQ(rec->uploadTotal, 300000);
  EXPECT_EQ(rec->uploadExpected, 300000);
  EXPECT_EQ(server->requests().back().body.size(), 300000u);
}

TEST(URLConnection, BodyStreamsAreSentChunkedOrWithTheirLength) {
  // Hands out one part per read, 10 bytes in three reads, so the loader has to put up with reads
  // that leave its buffer mostly empty.
  struct Chunks : BodyStream {
    std::vector<std::string> parts{"data=", "a%26", "b"};
    std::size_t next = 0;
    bool hasBytesAvailable() const override { return next < parts.size(); }
    long read(std::uint8_t* buf, std::size_t size) override {
      // Returning 0 marks the end of the stream.
      if (next == parts.size()) return 0;
      std::string& p = parts[next++];
      // Each call moves on to the next part, whether or not the last was copied in full, so a part
      // has to fit the buffer; the longest here has 5 bytes.
      std::size_t n = std::min(size, p.size());
      std::memcpy(buf, p.data(), n);
      return static_cast<long>(n);
    }
  };
  auto server = sim::HttpServer::start();
  server->route("POST", "/s", sim::Reply{200, "ok", "text/plain", {}});
  URLRequest request = requestFor(server->url("/s"));
  request.setHTTPMethod("POST");
  request.setHTTPBodyStream(std::make_shared<Chunks>());
  EXPECT_TRUE(load(request)->finished);
  EXPECT_EQ(server->requests().back().body, "data=a%26b");
  // A stream does not tell its length, so the body goes out in chunks.
  EXPECT_EQ(server->requests().back().header("Transfer-Encoding"), "chunked");

  // The first stream has been read to its end, so the second load needs a new one.
  request.setHTTPBodyStream(std::make_shared<Chunks>());
  // The parts have 5, 4 and 1 bytes. With the length stated by the caller, the body is sent plain
  // and not chunked.
  request.setValue("10", "Content-Length");
  EXPECT_TRUE(load(request)->finished);
  EXPECT_EQ(server->requests().back().body, "data=a%26b");
  EXPECT_FALSE(server->requests().back().header("Transfer-Encoding"));
}

TEST(URLConnection, AsynchronousSendCompletesOnTheGivenQueue) {
  auto server = sim::HttpServer::start();
  server->route("GET", "/a", sim::Reply{200, "async", "text/plain", {}});
  std::atomic<bool> done{false};
  std::optional<std::string> body;
  bool onMain = false;
  // The handler writes to locals of the test by reference, so the test must not return before it
  // has run.
  URLConnection::sendAsynchronousRequest(requestFor(server->url("/a")), OperationQueue::mainQueue(),
                                         [&](const std::optional<URLResponse>& r, const std::optional<std::string>& d,
                                             const ErrorPtr& e) {
                                           EXPECT_FALSE(e);
                                           EXPECT_EQ(r->statusCode(), 200);
                                           body = d;
                                           onMain = RunLoop::isMainThread();
                                           // Set last, so the body and the thread check are in
                                           // place once the waiting loop sees it.
                                           done = true;
                                         });
  // Work for the main queue runs on the main loop, which this thread has to turn itself while it
  // waits.
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return done.load(); }, 60.0));
  EXPECT_EQ(body, "async");
  EXPECT_TRUE(onMain);
}

}  // namespace
}  // namespace pf::net

// The connection operation against a loopback server: states and their
// notifications, cancel, pause and resume, response text, challenges,
// redirects, output streams, description and archiving, and the network
// thread and lock under several threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "NetTestSupport.h"
#include "VsecSecurity/net/SGDURLConnectionOperation.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/Stream.h"
#include "platform/net/URLCredentialStorage.h"
#include "platform/net/URLError.h"
#include "platform/uikit/Application.h"
#include "sim/HttpServer.h"
#include "tests/support/TestSupport.h"

namespace vsec {
namespace {

using testing::NotificationRecorder;
using testing::pumpUntil;

pf::net::URLRequest requestFor(const std::string& url) { return pf::net::URLRequest::withString(url); }

// What an operation has handed its network thread, and what that thread
// then hands the main loop, has run once both loops have taken a turn: a
// check that nothing more came can then fail.
bool settled() {
  // The network thread comes first because its work may post to the main loop; taking the turns
  // the other way round could miss such a post. The second main turn catches what a block run in
  // the first one posts to main in its turn.
  return pf::testing::waitForTurn(SGDURLConnectionOperation::networkRequestThread()) &&
         pf::testing::waitForTurn(pf::RunLoop::main()) && pf::testing::waitForTurn(pf::RunLoop::main());
}

// Starts the operation, pumps until isFinished holds and returns the same pointer, so that a
// caller can create and run one in a single expression. A timeout is recorded as a failure but
// does not end the test, so the operation may come back unfinished. Finished says nothing about
// notifications or the byte count; tests that need those wait for them separately.
std::shared_ptr<SGDURLConnectionOperation> runToEnd(std::shared_ptr<SGDURLConnectionOperation> op) {
  op->start();
  EXPECT_TRUE(pumpUntil([&] { return op->isFinished(); }));
  return op;
}

// Runs one plain load to its end and checks the body, the two notifications in order and a single
// completion call, then starts the finished operation again to see that nothing is repeated.
TEST(ConnectionOperation, LoadsBodyAndPostsStartThenFinishOnMain) {
  auto server = sim::HttpServer::start();
  server->route("GET", "/hello", vsec::testing::reply(200, "hello", "text/plain"));
  NotificationRecorder recorder;
  auto op = SGDURLConnectionOperation::create(requestFor(server->url("/hello")));
  std::atomic<int> completions{0};
  op->setCompletionBlock([&] { ++completions; });
  EXPECT_TRUE(op->isReady());
  runToEnd(op);
  EXPECT_EQ(op->responseData(), "hello");
  EXPECT_EQ(op->error(), nullptr);
  // The notifications and the byte count can reach main after isFinished turns true, so both are
  // waited for instead of read at once. The count of 5 is the length of "hello".
  ASSERT_TRUE(pumpUntil([&] { return recorder.namesFor(op.get()).size() == 2 && op->totalBytesRead() == 5; }));
  EXPECT_EQ(recorder.namesFor(op.get()),
            (std::vector<std::string>{kSGDNetworkingOperationDidStartNotification,
                                      kSGDNetworkingOperationDidFinishNotification}));
  EXPECT_EQ(completions.load(), 1);
  // A second start of a finished operation does nothing.
  op->start();
  // Both loops need their turns first: without them a third notification still on its way would be
  // missed and the size check would pass for the wrong reason.
  ASSERT_TRUE(settled());
  EXPECT_EQ(recorder.namesFor(op.get()).size(), 2u);
}

TEST(ConnectionOperation, CancelBeforeStartFinishesWithMinus999AndBothNotifications) {
  auto server = sim::HttpServer::start();
  server->route("GET", "/x", vsec::testing::reply(200, "x", "text/plain"));
  NotificationRecorder recorder;
  auto op = SGDURLConnectionOperation::create(requestFor(server->url("/x")));
  // Cancelling alone marks the operation but does not finish it. It still has to be started, and
  // that start takes it to finished with the cancellation error, posting the start and finish
  // notifications on the way.
  op->cancel();
  EXPECT_TRUE(op->isCancelled());
  runToEnd(op);
  ASSERT_NE(op->error(), nullptr);
  EXPECT_EQ(op->error()->domain(), pf::net::kURLErrorDomain);
  EXPECT_EQ(op->error()->code(), -999);
  EXPECT_EQ(op->error()->userInfo().get(pf::net::kURLErrorFailingURLErrorKey).stringValue(), server->url("/x"));
  ASSERT_TRUE(pumpUntil([&] { return recorder.namesFor(op.get()).size() == 2; }));
  EXPECT_EQ(recorder.namesFor(op.get()).front(), kSGDNetworkingOperationDidStartNotification);
  // No request at all reached the server, so the start after a cancel ended the operation without
  // opening a load.
  EXPECT_EQ(server->requestCount(), 0u);
}

TEST(ConnectionOperation, CancelDuringTransferStopsItWithMinus999) {
  auto server = sim::HttpServer::start();
  sim::Reply slow = vsec::testing::reply(200, std::string(8192, 'a'), "application/octet-stream");
  server->route("GET", "/slow", slow);
  // The body goes out slowly so that the wait below for 1024 of its 8192 bytes ends while the
  // transfer is still under way. With a fast body the operation could finish before the cancel and
  // have no error.
  server->setSlowBody("/slow", 1024, std::chrono::seconds(20));
  auto op = SGDURLConnectionOperation::create(requestFor(server->url("/slow")));
  op->start();
  ASSERT_TRUE(pumpUntil([&] { return op->totalBytesRead() >= 1024; }));
  op->cancel();
  ASSERT_TRUE(pumpUntil([&] { return op->isFinished(); }));
  EXPECT_EQ(op->error()->code(), -999);
  // At least 1024 bytes had been counted by the time of the cancel, yet no body is offered: a
  // partial transfer is not to be mistaken for a response.
  EXPECT_EQ(op->responseData(), std::nullopt);
}

// Covers the states in which pause and resume must change nothing: pause after finishing, pause
// after a cancel that no start has followed, and resume on an operation that was never paused.
TEST(ConnectionOperation, PauseAndResumeOnlyWhereTheyApply) {
  auto server = sim::HttpServer::start();
  server->route("GET", "/x", vsec::testing::reply(200, "x", "text/plain"));
  auto finished = runToEnd(SGDURLConnectionOperation::create(requestFor(server->url("/x"))));
  finished->pause();
  EXPECT_TRUE(finished->isFinished());

  auto cancelled = SGDURLConnectionOperation::create(requestFor(server->url("/x")));
  cancelled->cancel();
  cancelled->pause();
  EXPECT_FALSE(cancelled->isPaused());

  auto ready = SGDURLConnectionOperation::create(requestFor(server->url("/x")));
  ready->resume();
  EXPECT_TRUE(ready->isReady());
  // The one request is that of the first, finished operation. The cancelled one was never started,
  // and resuming the ready one did not start it by a side door.
  EXPECT_EQ(server->requestCount(), 1u);
}

// Pausing an executing operation posts the same finish notification as a real end, but the state
// stays paused and the completion block does not run. An observer that takes the notification for
// completion has to check the state as well.
TEST(ConnectionOperation, PausingWhileExecutingPostsFinishStaysPausedAndRunsNoCompletion) {
  auto server = sim::HttpServer::start();
  sim::Reply slow = vsec::testing::reply(200, std::string(4096, 'b'), "application/octet-stream");
  server->route("GET", "/slow", slow);
  server->setSlowBody("/slow", 1024, std::chrono::seconds(20));
  NotificationRecorder recorder;
  auto op = SGDURLConnectionOperation::create(requestFor(server->url("/slow")));
  std::atomic<int> completions{0};
  op->setCompletionBlock([&] { ++completions; });
  op->start();
  // The pause must hit a running transfer, so the test first waits for some of the 4096 bytes to
  // arrive while the slow body keeps the rest back.
  ASSERT_TRUE(pumpUntil([&] { return op->totalBytesRead() >= 1024; }));
  op->pause();
  EXPECT_TRUE(op->isPaused());
  EXPECT_NE(op->description().find("state: isPaused"), std::string::npos) << op->description();
  ASSERT_TRUE(pumpUntil([&] { return recorder.namesFor(op.get()).size() == 2; }));
  EXPECT_EQ(recorder.namesFor(op.get()).back(), kSGDNetworkingOperationDidFinishNotification);
  // A completion call or a late change of state would arrive through the two loops, so they get
  // their turns before the test claims that neither happened.
  ASSERT_TRUE(settled());
  EXPECT_TRUE(op->isPaused());
  EXPECT_EQ(completions.load(), 0);
}

TEST(ConnectionOperation, ResponseTextEncodings) {
  auto server = sim::HttpServer::start();
  // A charset name that is not recognised falls back to UTF-8, in which the bytes c3 a9 are a
  // single accented e, so the text comes back unchanged.
  server->route("GET", "/bogus", vsec::testing::reply(200, "caf\xc3\xa9", "application/octet-stream; charset=no-such-set"));
  // In Latin-1 that same letter is the single byte e9. The response string is UTF-8 whatever the
  // charset of the body, so the check below expects c3 a9 from a body that held e9.
  server->route("GET", "/latin", vsec::testing::reply(200, "caf\xe9", "application/octet-stream; charset=ISO-8859-1"));
  // As UTF-8, e9 opens a sequence of three bytes, and here the body ends right after it. Text that
  // cannot be decoded gives no string at all, not a shortened or patched one.
  server->route("GET", "/bad", vsec::testing::reply(200, "caf\xe9", "application/octet-stream; charset=utf-8"));

  auto unknown = runToEnd(SGDURLConnectionOperation::create(requestFor(server->url("/bogus"))));
  EXPECT_EQ(unknown->responseStringEncoding(), kSGDUTF8StringEncoding);
  EXPECT_EQ(unknown->responseString(), "caf\xc3\xa9");

  auto latin = runToEnd(SGDURLConnectionOperation::create(requestFor(server->url("/latin"))));
  EXPECT_EQ(latin->responseStringEncoding(), kSGDISOLatin1StringEncoding);
  EXPECT_EQ(latin->responseString(), "caf\xc3\xa9");

  auto bad = runToEnd(SGDURLConnectionOperation::create(requestFor(server->url("/bad"))));
  EXPECT_EQ(bad->responseString(), std::nullopt);

  // Never started, so there is no response to take a charset from: the encoding is 0 and not the
  // UTF-8 fallback, which applies once a response has come.
  auto none = SGDURLConnectionOperation::create(requestFor(server->url("/bogus")));
  EXPECT_EQ(none->responseStringEncoding(), 0u);
  EXPECT_EQ(none->responseString(), std::nullopt);
}

// A server asking for HTTP Basic credentials.
void routeBasic(sim::HttpServer& server) {
  server.route("GET", "/private", [](const sim::RecordedRequest& r) {
    // "user:secret"
    if (r.header("Authorization") == std::optional<std::string>("Basic dXNlcjpzZWNyZXQ=")) {
      return vsec::testing::reply(200, "welcome", "text/plain");
    }
    sim::Reply reply = vsec::testing::reply(401, "who?", "text/plain");
    // This header is what makes the 401 a Basic challenge. Its realm has to equal the one in the
    // protection space of the stored-credential test below, or the lookup there would find
    // nothing.
    reply.headers.push_back({"WWW-Authenticate", "Basic realm=\"vsec\""});
    return reply;
  });
}

TEST(ConnectionOperation, BasicChallengeAnsweredOnceThenWithoutCredential) {
  auto server = sim::HttpServer::start();
  routeBasic(*server);
  auto good = SGDURLConnectionOperation::create(requestFor(server->url("/private")));
  good->setCredential(pf::net::URLCredential::withUser("user", "secret"));
  runToEnd(good);
  EXPECT_EQ(good->responseData(), "welcome");

  // A fresh server starts its request count at zero, so the count at the end covers the wrong
  // credential alone and not the exchange before it.
  server = sim::HttpServer::start();
  routeBasic(*server);
  auto wrong = SGDURLConnectionOperation::create(requestFor(server->url("/private")));
  wrong->setCredential(pf::net::URLCredential::withUser("user", "guess"));
  runToEnd(wrong);
  ASSERT_TRUE(wrong->response());
  EXPECT_EQ(wrong->response()->statusCode(), 401);
  // A 401 is still a complete HTTP exchange. At this level the status shows in the response and is
  // not turned into an error.
  EXPECT_EQ(wrong->error(), nullptr);
  // The first try without, one with the credential, then no more.
  EXPECT_EQ(server->requestCount(), 2u);
}

// Without a credential of its own, the operation answers a challenge by
// default handling: the process's stored default for the space is used only
// while the operation lets the load use the storage.
TEST(ConnectionOperation, StoredCredentialUsedOnlyWhenTheOperationAllowsTheStorage) {
  auto server = sim::HttpServer::start();
  routeBasic(*server);
  // The storage finds a credential by its protection space, so host, port, protocol, method and
  // realm are filled in to match the challenge this server sends. The port is read from the
  // server, since it is known only once that runs.
  pf::net::ProtectionSpace space;
  space.host = "127.0.0.1";
  space.port = server->port();
  space.protocol = "http";
  space.authenticationMethod = pf::net::kAuthenticationMethodHTTPBasic;
  space.realm = "vsec";
  auto& storage = pf::net::URLCredentialStorage::shared();
  storage.setDefaultCredential(
      pf::net::URLCredential::withUser("user", "secret", pf::net::URLCredentialPersistence::ForSession), space);
  for (bool useStorage : {true, false}) {
    SCOPED_TRACE(useStorage ? "storage used" : "storage not used");
    auto op = SGDURLConnectionOperation::create(requestFor(server->url("/private")));
    op->setShouldUseCredentialStorage(useStorage);
    runToEnd(op);
    ASSERT_TRUE(op->response());
    EXPECT_EQ(op->response()->statusCode(), useStorage ? 200 : 401);
  }
  // The storage is shared by the whole process, and a credential left in it could answer a
  // challenge in a later test.
  storage.removeAllCredentials();
}

// Two servers running at once give two origins. A redirect from one to the other must lose the
// Authorization header, while a redirect within the first must keep it; checking only the first
// half would let a client pass that drops the header every time.
TEST(ConnectionOperation, RedirectToAnotherOriginDropsAuthorization) {
  auto target = sim::HttpServer::start();
  target->route("GET", "/dest", vsec::testing::reply(200, "there", "text/plain"));
  auto origin = sim::HttpServer::start();
  std::string dest = target->url("/dest");
  origin->route("GET", "/away", [dest](const sim::RecordedRequest&) {
    sim::Reply r = vsec::testing::reply(302, "", "text/plain");
    r.headers.push_back({"Location", dest});
    return r;
  });
  // Here target gives a path without scheme or host, so the Location is relative and resolves
  // against the server that sent it. The other route uses a full URL to lead away.
  origin->route("GET", "/near", [home = origin->target("/home")](const sim::RecordedRequest&) {
    sim::Reply r = vsec::testing::reply(302, "", "text/plain");
    r.headers.push_back({"Location", home});
    return r;
  });
  origin->route("GET", "/home", vsec::testing::reply(200, "home", "text/plain"));

  auto request = requestFor(origin->url("/away"));
  request.setValue("Bearer t0ken", "Authorization");
  auto away = runToEnd(SGDURLConnectionOperation::create(request));
  EXPECT_EQ(away->responseData(), "there");
  ASSERT_EQ(target->requestCount(), 1u);
  EXPECT_EQ(target->requests()[0].header("Authorization"), std::nullopt);

  auto near = requestFor(origin->url("/near"));
  near.setValue("Bearer t0ken", "Authorization");
  auto same = runToEnd(SGDURLConnectionOperation::create(near));
  EXPECT_EQ(same->responseData(), "home");
  // The origin has by now seen /away, /near and /home in that order, so the last request is the
  // redirected one and not the first request that carried the header anyway.
  EXPECT_EQ(origin->requests().back().header("Authorization"), "Bearer t0ken");
}

TEST(ConnectionOperation, RedirectBlockDecides) {
  auto server = sim::HttpServer::start();
  server->route("GET", "/a", [b = server->target("/b")](const sim::RecordedRequest&) {
    sim::Reply r = vsec::testing::reply(302, "", "text/plain");
    r.headers.push_back({"Location", b});
    return r;
  });
  server->route("GET", "/b", vsec::testing::reply(200, "b", "text/plain"));
  server->route("GET", "/c", vsec::testing::reply(200, "c", "text/plain"));
  auto op = SGDURLConnectionOperation::create(requestFor(server->url("/a")));
  std::string c = server->url("/c");
  // The block receives the request the redirect would lead to and returns the one to send instead.
  // It copies the proposal and changes just the URL, so everything else in it is kept; the body
  // "c" then shows that the block's answer won over the Location of /b.
  op->setRedirectResponseBlock([c](pf::net::URLConnection&, const pf::net::URLRequest& proposed,
                                   const pf::net::URLResponse&) -> std::optional<pf::net::URLRequest> {
    pf::net::URLRequest next = proposed;
    next.setURL(pf::URL::parse(c));
    return next;
  });
  runToEnd(op);
  EXPECT_EQ(op->responseData(), "c");
}

// With an output stream set, the body goes to that stream and responseData stays empty, even after
// success. The file is read only after the operation has finished, when the whole body must have
// been written.
TEST(ConnectionOperation, FileOutputStreamLeavesResponseDataNil) {
  auto server = sim::HttpServer::start();
  server->route("GET", "/file", vsec::testing::reply(200, "to disk", "text/plain"));
  pf::testing::TempDir dir;
  auto op = SGDURLConnectionOperation::create(requestFor(server->url("/file")));
  op->setOutputStream(pf::OutputStream::toFileAtPath(dir.file("body"), false));
  runToEnd(op);
  EXPECT_EQ(op->error(), nullptr);
  EXPECT_EQ(op->responseData(), std::nullopt);
  EXPECT_EQ(pf::testing::readFile(dir.file("body")), "to disk");
}

// An output stream that never takes a byte.
class StuckStream : public pf::OutputStream {
 public:
  // Zero bytes taken while space is reported leaves a writer nothing to wait for: looping until
  // the body is written would never end. The operation has to treat it as a failed write.
  long write(const std::uint8_t*, std::size_t) override { return 0; }
  bool hasSpaceAvailable() const override { return true; }
};

TEST(ConnectionOperation, AnOutputStreamTakingNothingFailsTheOperation) {
  auto server = sim::HttpServer::start();
  server->route("GET", "/x", vsec::testing::reply(200, "some body", "text/plain"));
  auto op = SGDURLConnectionOperation::create(requestFor(server->url("/x")));
  auto stream = std::make_shared<StuckStream>();
  op->setOutputStream(stream);
  runToEnd(op);
  ASSERT_NE(op->error(), nullptr);
  EXPECT_EQ(op->error()->domain(), pf::kPOSIXErrorDomain);
  EXPECT_EQ(op->totalBytesRead(), 0);
}

// An output stream that never has space.
class FullStream : public pf::OutputStream {
 public:
  long write(const std::uint8_t*, std::size_t) override { return -1; }
  // Counts how often the writer looks for space, which lets the test follow a writer that is
  // waiting. The counter is mutable because this method is const, and atomic because the test
  // reads it while the operation is running.
  bool hasSpaceAvailable() const override {
    ++asked;
    return false;
  }
  mutable std::atomic<int> asked{0};
};

TEST(ConnectionOperation, AnOutputStreamWithoutSpaceFailsAfterThirtySeconds) {
  // Virtual time is in place before the operation starts, so the thirty seconds are measured on a
  // clock the test moves by hand and pass without real waiting.
  pf::ScopedVirtualClock clock;
  auto server = sim::HttpServer::start();
  server->route("GET", "/x", vsec::testing::reply(200, "some body", "text/plain"));
  auto op = SGDURLConnectionOperation::create(requestFor(server->url("/x")));
  auto stream = std::make_shared<FullStream>();
  op->setOutputStream(stream);
  op->start();
  // A second ask means the writer has already noted when the stall began:
  // advancing the clock before that would move the stall's start with it.
  ASSERT_TRUE(pumpUntil([&] { return stream->asked.load() > 1; }));
  // One more ask may slip in between this reading and the advance, so the wait below wants two:
  // with 5 read here, it goes on until the count is 7, and the last of these must have come after
  // the advance.
  const int asked = stream->asked.load();
  clock.advance(29);
  // An ask after the advance comes once the writer has read the clock at 29 s
  // and gone on waiting; a writer that gave up would ask no more.
  ASSERT_TRUE(pumpUntil([&] { return stream->asked.load() > asked + 1; }));
  EXPECT_FALSE(op->isFinished());
  // 29 and 2 make 31 seconds of stall, just past the limit of 30, while the check before it stood
  // just short. Together the two steps pin the limit from both sides.
  clock.advance(2);
  ASSERT_TRUE(pumpUntil([&] { return op->isFinished(); }));
  ASSERT_NE(op->error(), nullptr);
  EXPECT_EQ(op->error()->code(), ETIMEDOUT);
}

// Takes a finished operation through encode, archive bytes and decode. The body, byte count,
// response, request and certificate flag survive, but the state does not: the decoded operation is
// ready and could be started again.
TEST(ConnectionOperation, FinishedArchiveDecodesReady) {
  auto server = sim::HttpServer::start();
  server->route("GET", "/x", vsec::testing::reply(200, "archived", "text/plain"));
  auto op = runToEnd(SGDURLConnectionOperation::create(requestFor(server->url("/x"))));
  // The byte count is kept on the main queue.
  ASSERT_TRUE(pumpUntil([&] { return op->totalBytesRead() == 8; }));
  op->setAllowsInvalidSSLCertificate(true);
  pf::ErrorPtr error;
  pf::Data bytes = pf::KeyedArchiver::archive(op->encode(), &error);
  ASSERT_EQ(error, nullptr);
  auto back = SGDURLConnectionOperation::decode(pf::KeyedArchiver::unarchive(bytes));
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(back->isReady());
  EXPECT_FALSE(back->isCancelled());
  EXPECT_EQ(back->responseData(), "archived");
  EXPECT_EQ(back->totalBytesRead(), 8);
  EXPECT_TRUE(back->allowsInvalidSSLCertificate());
  EXPECT_EQ(back->response()->statusCode(), 200);
  EXPECT_EQ(back->request().url()->string(), server->url("/x"));

  // A copy has the request, the blocks and the certificate flag only.
  int redirects = 0;
  op->setRedirectResponseBlock([&](pf::net::URLConnection&, const pf::net::URLRequest& r,
                                   const pf::net::URLResponse&) -> std::optional<pf::net::URLRequest> {
    ++redirects;
    return r;
  });
  // Unlike decoding, copying leaves results behind: the copy of a finished operation has no body
  // and is ready to run the same request afresh.
  auto copy = op->copy();
  EXPECT_TRUE(copy->isReady());
  EXPECT_EQ(copy->responseData(), std::nullopt);
  EXPECT_TRUE(copy->allowsInvalidSSLCertificate());
  EXPECT_EQ(copy->className(), "SGDURLConnectionOperation");
}

TEST(ConnectionOperation, BackgroundTaskHeldOnceAndEndedWithTheOperation) {
  auto& app = pf::Application::shared();
  // The application object is shared, so the test compares with the count it found instead of
  // assuming zero.
  std::size_t before = app.backgroundTaskCount();
  {
    auto op = SGDURLConnectionOperation::create(requestFor("http://127.0.0.1:1/x"));
    op->setShouldExecuteAsBackgroundTaskWithExpirationHandler(nullptr);
    std::uint64_t id = op->backgroundTaskIdentifier();
    EXPECT_NE(id, pf::Application::kBackgroundTaskInvalid);
    // Asking a second time must not begin another task. The identifier stays the same and the
    // count is still one above the start; a second task would replace the identifier and leave the
    // first with nobody to end it.
    op->setShouldExecuteAsBackgroundTaskWithExpirationHandler(nullptr);
    EXPECT_EQ(op->backgroundTaskIdentifier(), id);
    EXPECT_EQ(app.backgroundTaskCount(), before + 1);
  }
  // The operation was never started, so it is its destruction at the end of the scope that ended
  // the task.
  EXPECT_EQ(app.backgroundTaskCount(), before);
}

TEST(ConnectionOperation, NetworkThreadIsNamedAndSharedByAllOperations) {
  pf::RunLoop* seen = nullptr;
  char name[32] = {};
  std::atomic<bool> done{false};
  SGDURLConnectionOperation::networkRequestThread().perform([&] {
    seen = &pf::RunLoop::current();
    pthread_getname_np(pthread_self(), name, sizeof name);
    // Set last on purpose: the atomic store publishes the two plain writes before it, so once the
    // test sees done it can read seen and name without a lock.
    done = true;
  });
  ASSERT_TRUE(pumpUntil([&] { return done.load(); }));
  EXPECT_EQ(seen, &SGDURLConnectionOperation::networkRequestThread());
  EXPECT_STREQ(name, "HTNetworking");
}

TEST(ConnectionOperationConcurrency, OperationsStartedAndCancelledFromSeveralThreads) {
  auto server = sim::HttpServer::start();
  server->route("GET", "/x", vsec::testing::reply(200, "x", "text/plain"));
  std::vector<std::shared_ptr<SGDURLConnectionOperation>> ops;
  for (int i = 0; i < 16; ++i) ops.push_back(SGDURLConnectionOperation::create(requestFor(server->url("/x"))));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Each thread takes every fourth operation, so thread 1 has 1, 5, 9 and 13 and no operation
      // is driven by two threads. What they contend for is the shared network thread and lock. The
      // even indexes fall to threads 0 and 2, which therefore cancel each of theirs, while 1 and 3
      // cancel none.
      for (int i = t; i < 16; i += 4) {
        ops[i]->start();
        if (i % 2 == 0) ops[i]->cancel();
        // The transfer runs on while these calls are made, so each may find the operation
        // executing, cancelled or already finished. The test fixes no single outcome, only that
        // every operation comes to rest finished or paused.
        ops[i]->pause();
        ops[i]->resume();
        (void)ops[i]->description();
      }
    });
  }
  for (auto& th : threads) th.join();
  ASSERT_TRUE(pumpUntil([&] {
    for (auto& op : ops) {
      if (!op->isFinished() && !op->isPaused()) return false;
    }
    return true;
  }));
  for (auto& op : ops) {
    if (op->isFinished()) {
      // Whichever call won the race, a finished operation has either its whole body or an error,
      // never neither.
      EXPECT_TRUE(op->responseData() == "x" || op->error() != nullptr);
    }
  }
}

// The connection's calls belong to the SDK's network thread; a debug build
// stops a call from elsewhere.
TEST(ConnectionOperationDeathTest, AConnectionCallOffTheNetworkThreadIsCaughtInDebugBuilds) {
#ifdef NDEBUG
  GTEST_SKIP() << "release builds do not check";
#else
  // The threadsafe style runs the death statement in a newly executed process. The default style
  // merely forks, which is unreliable once other threads exist, and the network thread may already
  // be running here.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string url = "http://127.0.0.1:9/a";
  auto connection = pf::net::URLConnection::create(requestFor(url), nullptr);
  auto op = SGDURLConnectionOperation::create(requestFor(url));
  // The second argument is a regular expression matched against the dying process's error output,
  // hence the escaped parentheses. The delegate method is called directly from the test's thread,
  // so no server has to answer.
  EXPECT_DEATH(op->didReceiveData(*connection, "x"), "isNetworkRequestThread\\(\\) ran off its queue");
#endif
}

}  // namespace
}  // namespace vsec

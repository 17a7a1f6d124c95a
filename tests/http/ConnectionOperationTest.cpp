// The connection and HTTP request operations against the loopback JSON
// service: the state machine, cancellation, pause and resume, challenges,
// output-stream failures, redirects and batches.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "http/HTHTTPRequestOperation.h"
#include "http/HTJSONResponseSerializer.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/net/URLError.h"
#include "sim/HttpServer.h"
#include "sim/TestCertificates.h"
#include "tests/http/OperationTestSupport.h"

namespace http {
namespace {

using testing::waitOnMain;
using State = HTConnectionOperationState;

// Takes connection and HTTP operations through start, pause, cancel and batches, and checks both
// what the operation reports and which requests the server recorded. Results arrive through
// blocks, so a test starts its operation and then pumps the main thread with waitOnMain until a
// captured flag or error is set. The blocks capture locals by reference, so those waits must come
// before the locals go out of scope. The state table and the cache test call the operation
// directly and load nothing, while the certificate tests start a TLS server of their own.
pf::net::URLRequest requestFor(const std::string& url) { return pf::net::URLRequest::withString(url); }

class ConnectionOperationTest : public testing::JsonServiceTest {};

TEST_F(ConnectionOperationTest, CancelledBeforeStartFinishesWithCancelledErrorAndSendsNothing) {
  auto op = HTURLConnectionOperation::initWithRequest(requestFor(service->url("/api/echo")));
  std::atomic<int> completions{0};
  op->setCompletionBlock([&] { ++completions; });
  op->cancel();
  op->start();
  ASSERT_TRUE(waitOnMain([&] { return completions.load() == 1; }));
  EXPECT_TRUE(op->isFinished());
  ASSERT_TRUE(op->error());
  EXPECT_EQ(op->error()->domain(), pf::net::kURLErrorDomain);
  EXPECT_EQ(op->error()->code(), pf::net::kURLErrorCancelled);
  // The error carries the URL that was asked for, even though no load took place.
  EXPECT_EQ(op->error()->userInfo().get(pf::net::kURLErrorFailingURLErrorKey).stringValue(),
            service->url("/api/echo"));
  // The client's error alone could not show whether a request had gone out before the cancellation
  // took hold, so the server's own count is read.
  EXPECT_EQ(service->server().requestCount(), 0u);
}

TEST_F(ConnectionOperationTest, FinishedLoadPostsBothNotificationsAndIgnoresALateCancel) {
  auto op = HTURLConnectionOperation::initWithRequest(requestFor(service->url("/api/echo")));
  std::vector<std::string> seen;
  auto& center = pf::NotificationCenter::defaultCenter();
  for (const char* name : {HTConnectionOperationStartNotification, HTConnectionOperationFinishNotification}) {
    // Registered before start(), or the start notification could be missed. The filter on op.get()
    // keeps out other operations, and `this` is only the key by which both observers are removed
    // below.
    center.addObserver(this, name, op.get(), [&](const pf::Notification& n) {
      EXPECT_TRUE(pf::RunLoop::isMainThread());
      seen.push_back(n.name);
    });
  }
  op->start();
  ASSERT_TRUE(waitOnMain([&] { return seen.size() == 2; }));
  // The observers hold a reference to `seen`, so they must be gone before it is.
  center.removeObserver(this);
  EXPECT_EQ(seen[0], HTConnectionOperationStartNotification);
  EXPECT_EQ(seen[1], HTConnectionOperationFinishNotification);
  ASSERT_TRUE(op->responseData());
  EXPECT_NE(op->responseString()->find("\"method\":\"GET\""), std::string::npos);

  op->cancel();
  // Once finished, the operation does not even take the cancelled mark, so a caller who cancels
  // too late still sees a plain success.
  EXPECT_FALSE(op->isCancelled());
  EXPECT_FALSE(op->error());
  EXPECT_EQ(op->state(), State::Finished);
}

// A finished operation lets go of its completion block (and what the block
// holds) once the work of its completion group is done, not before.
TEST_F(ConnectionOperationTest, FinishedOperationDropsItsCompletionBlockOnceItsGroupIsDone) {
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> watch = held;
  bool ran = false;
  auto op = HTURLConnectionOperation::initWithRequest(requestFor(service->url("/api/echo")));
  op->setCompletionBlock([held, &ran] { ran = true; });
  // Leaves the block's copy as the only owner, so `watch` expires exactly when the operation
  // destroys the block.
  held.reset();
  op->start();
  // `ran` turns true while the block is still executing, and its captures are released later, so
  // the wait needs both.
  ASSERT_TRUE(waitOnMain([&] { return ran && watch.expired(); }));
  EXPECT_FALSE(op->completionBlock());

  pf::dispatch::Group group;
  group.enter();  // work of the group's owner, still outstanding
  bool grouped = false;
  auto member = HTURLConnectionOperation::initWithRequest(requestFor(service->url("/api/echo")));
  member->setCompletionGroup(group);
  member->setCompletionBlock([&grouped] { grouped = true; });
  member->start();
  ASSERT_TRUE(waitOnMain([&] { return grouped; }));
  // The block has already run but is still held, because the enter() above keeps the group from
  // being done.
  EXPECT_TRUE(member->completionBlock());
  // Balances the enter() above. Only after this can the group empty and the member drop its block.
  group.leave();
  EXPECT_TRUE(waitOnMain([&] { return !member->completionBlock(); }));
}

TEST(ConnectionOperationState, RefusedTransitionsAreIgnored) {
  // `cancelled` matters for one pair in the table: Ready to Finished is refused for a live
  // operation and allowed for a cancelled one, which may end without ever having executed.
  struct Case {
    State from;
    State to;
    bool cancelled;
    State expected;
  };
  const Case cases[] = {
      {State::Finished, State::Ready, false, State::Finished},
      {State::Finished, State::Executing, false, State::Finished},
      {State::Finished, State::Paused, false, State::Finished},
      {State::Paused, State::Executing, false, State::Paused},
      {State::Paused, State::Finished, false, State::Paused},
      {State::Ready, State::Finished, false, State::Ready},
      {State::Ready, State::Finished, true, State::Finished},
      {State::Paused, State::Ready, false, State::Ready},
      {State::Executing, State::Paused, false, State::Paused},
  };
  for (const auto& c : cases) {
    // The operation is never started, so nothing connects to this address. Only setState() is
    // exercised.
    auto op = HTURLConnectionOperation::initWithRequest(requestFor("http://127.0.0.1:9/"));
    // Walk to the starting state through allowed steps.
    if (c.from == State::Paused) op->setState(State::Paused);
    // Finished cannot be set straight from Ready, as the table itself says, so a case that begins
    // at Finished passes through Executing first and both of these lines apply to it.
    if (c.from == State::Executing || c.from == State::Finished) op->setState(State::Executing);
    if (c.from == State::Finished) op->setState(State::Finished);
    ASSERT_EQ(op->state(), c.from);
    // The qualified call runs the base class's cancel() and bypasses an override in the connection
    // operation, so the operation is marked cancelled while setState() below stays the step under
    // test.
    if (c.cancelled) op->pf::Operation::cancel();
    op->setState(c.to);
    EXPECT_EQ(op->state(), c.expected) << HTKeyPathFromOperationState(c.from) << " -> "
                                       << HTKeyPathFromOperationState(c.to);
  }
}

// What a response cache may keep of a load: the block decides when set
// (replace or refuse), a cancelled operation keeps nothing, otherwise the
// proposed response stays; a copy of the operation carries the block.
TEST(ConnectionOperationCache, CacheResponseBlockDecidesWhatIsKept) {
  auto url = *pf::URL::parse("http://127.0.0.1:9/a");
  pf::net::CachedURLResponse proposed{pf::net::URLResponse::http(url, 200, {}), "body"};
  // Serves only as the argument of the delegate calls below. It has no delegate and is never
  // started.
  auto connection = pf::net::URLConnection::create(requestFor(url.string()), nullptr);

  auto op = HTURLConnectionOperation::initWithRequest(requestFor(url.string()));
  auto kept = op->connectionWillCacheResponse(*connection, proposed);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->data, "body");

  int calls = 0;
  op->setCacheResponseBlock([&](pf::net::URLConnection& c, const pf::net::CachedURLResponse& p) {
    ++calls;
    EXPECT_EQ(&c, connection.get());
    // The added "!" tells a replaced response from the proposed one: "body" becomes "body!".
    return std::optional<pf::net::CachedURLResponse>(pf::net::CachedURLResponse{p.response, p.data + "!"});
  });
  kept = op->connectionWillCacheResponse(*connection, proposed);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->data, "body!");
  EXPECT_EQ(kept->response.statusCode(), 200);

  auto copied = op->copy();
  // An empty answer would fall back to "body" and fail the comparison, so this one line checks
  // both that the copy keeps something and that the block made it.
  EXPECT_EQ(copied->connectionWillCacheResponse(*connection, proposed).value_or(proposed).data, "body!");
  // One call came through the original and one through the copy. Both blocks count in the same
  // captured variable.
  EXPECT_EQ(calls, 2);

  op->setCacheResponseBlock([](pf::net::URLConnection&, const pf::net::CachedURLResponse&) {
    // An empty optional means keep nothing. That differs from having no block, where the proposed
    // response is kept.
    return std::optional<pf::net::CachedURLResponse>();
  });
  EXPECT_FALSE(op->connectionWillCacheResponse(*connection, proposed));

  // Without a block, a cancelled operation refuses; with one, the block still decides.
  copied->pf::Operation::cancel();
  EXPECT_EQ(copied->connectionWillCacheResponse(*connection, proposed).value_or(proposed).data, "body!");
  // Clearing the block on the cancelled copy leaves the operation's own rule to decide, and that
  // rule refuses.
  copied->setCacheResponseBlock(nullptr);
  EXPECT_FALSE(copied->cacheResponseBlock());
  EXPECT_FALSE(copied->connectionWillCacheResponse(*connection, proposed));
}

TEST_F(ConnectionOperationTest, PauseAfterAThousandBytesResumesWithRangeAndIfRange) {
  std::string blob;
  // The letters repeat every 26 bytes, so byte 1000 is 'm' (1000 % 26 is 12) while byte 0 is 'a'.
  // A body resumed or joined at the wrong offset would therefore differ from the blob.
  for (int i = 0; i < 3000; ++i) blob += static_cast<char>('a' + i % 26);
  service->setDownload(blob, "\"blob-v1\"");
  service->holdDownloadAfter(1000);

  auto op = HTHTTPRequestOperation::initWithRequest(requestFor(service->url("/files/blob")));
  std::atomic<bool> done{false};
  op->setCompletionBlockWithSuccess([&](auto&, const HTResponseObject&) { done = true; },
                                    [&](auto&, const pf::ErrorPtr& e) {
                                      ADD_FAILURE() << e->description();
                                      done = true;
                                    });
  pf::OperationQueue queue;
  queue.addOperation(op);
  // The pause must come when exactly 1000 bytes are in, since the Range header is made from what
  // has been read. The server's hold keeps the number from moving on.
  ASSERT_TRUE(waitOnMain([&] { return op->totalBytesRead() == 1000; }));

  op->pause();
  EXPECT_TRUE(op->isPaused());
  // Bytes 0 to 999 are already here, so the next one wanted is 1000. If-Range carries the entity
  // tag, so that a server whose file has changed sends it whole instead of a part that does not
  // fit.
  EXPECT_EQ(op->request().valueForHTTPHeaderField("Range"), "bytes=1000-");
  EXPECT_EQ(op->request().valueForHTTPHeaderField("If-Range"), "\"blob-v1\"");

  // Released before resume(), or the second download could be held as the first was.
  service->releaseDownloads();
  op->resume();
  ASSERT_TRUE(waitOnMain([&] { return done.load(); }));
  // The 1000 bytes from before the pause and the 2000 from after it form one body, although the
  // response is the 206 of the second request.
  EXPECT_EQ(op->responseData(), blob);
  EXPECT_EQ(op->response()->statusCode(), 206);

  auto requests = service->server().requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[0].header("Range"));
  EXPECT_EQ(requests[1].header("Range"), "bytes=1000-");
  EXPECT_EQ(requests[1].header("If-Range"), "\"blob-v1\"");
  EXPECT_TRUE(queue.waitUntilAllOperationsAreFinished(30));
}

TEST_F(ConnectionOperationTest, TrustRefusedByThePolicyFailsWithTheConnectionsError) {
  auto selfSigned = sim::HttpServer::startTLS(sim::TestCertificates::makeSelfSigned());
  selfSigned->route("GET", "/", sim::Reply{200, "{}", "application/json", {}});
  // The refusing policy has to come first: the server's count is expected to be 0 after it, and
  // the accepted run that follows does send a request.
  for (bool allowInvalid : {false, true}) {
    auto op = HTHTTPRequestOperation::initWithRequest(requestFor(selfSigned->url("/")));
    auto policy = HTSecurityPolicy::defaultPolicy();
    policy->setAllowInvalidCertificates(allowInvalid);
    policy->setValidatesDomainName(!allowInvalid);
    op->setSecurityPolicy(policy);
    pf::ErrorPtr failure;
    bool succeeded = false;
    bool done = false;
    // Either block sets `done`, so the wait ends on both outcomes and the checks below can tell
    // them apart.
    op->setCompletionBlockWithSuccess([&](auto&, const HTResponseObject&) { succeeded = done = true; },
                                      [&](auto&, const pf::ErrorPtr& e) {
                                        failure = e;
                                        done = true;
                                      });
    op->start();
    ASSERT_TRUE(waitOnMain([&] { return done; }));
    if (allowInvalid) {
      EXPECT_TRUE(succeeded) << (failure ? failure->description() : "");
    } else {
      ASSERT_TRUE(failure);
      EXPECT_EQ(failure->domain(), pf::net::kURLErrorDomain);
      EXPECT_EQ(failure->code(), pf::net::kURLErrorUserCancelledAuthentication);
      EXPECT_EQ(selfSigned->requestCount(), 0u) << "no request byte goes to an untrusted server";
    }
  }
}

// Operations with one security policy share a kept connection on its first
// acceptance; once the policy changes, or for another policy, the question
// is asked again and a refusal sends nothing.
TEST_F(ConnectionOperationTest, AKeptConnectionIsAskedAboutAgainForAnotherOrAChangedPolicy) {
  auto selfSigned = sim::HttpServer::startTLS(sim::TestCertificates::makeSelfSigned());
  selfSigned->route("GET", "/", sim::Reply{200, "{}", "application/json", {}});
  auto lenient = HTSecurityPolicy::defaultPolicy();
  lenient->setAllowInvalidCertificates(true);
  lenient->setValidatesDomainName(false);
  // Runs one request to its end under `policy` and returns its error, or null when it succeeded.
  auto run = [&](const std::shared_ptr<HTSecurityPolicy>& policy) {
    auto op = HTHTTPRequestOperation::initWithRequest(requestFor(selfSigned->url("/")));
    op->setSecurityPolicy(policy);
    pf::ErrorPtr failure;
    bool done = false;
    op->setCompletionBlockWithSuccess([&](auto&, const HTResponseObject&) { done = true; },
                                      [&](auto&, const pf::ErrorPtr& e) {
                                        failure = e;
                                        done = true;
                                      });
    op->start();
    EXPECT_TRUE(waitOnMain([&] { return done; }));
    return failure;
  };
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(run(lenient)) << i;
  EXPECT_EQ(selfSigned->requestCount(), 3u);
  // Three requests over one connection show that it was kept and used again. Without that, the
  // refusals below would only be testing new connections.
  EXPECT_EQ(selfSigned->connectionCount(), 1u);

  auto strict = HTSecurityPolicy::defaultPolicy();
  auto refusedByAnother = run(strict);
  ASSERT_TRUE(refusedByAnother);
  EXPECT_EQ(refusedByAnother->code(), pf::net::kURLErrorUserCancelledAuthentication);
  // Still 3: the refusal came before a request was sent, even though an accepted connection had
  // been there to use.
  EXPECT_EQ(selfSigned->requestCount(), 3u);

  // The same policy object is changed in place, so an acceptance remembered by the object's
  // identity alone would wrongly still hold here.
  lenient->setAllowInvalidCertificates(false);
  auto refusedOnceChanged = run(lenient);
  ASSERT_TRUE(refusedOnceChanged);
  EXPECT_EQ(refusedOnceChanged->code(), pf::net::kURLErrorUserCancelledAuthentication);
  EXPECT_EQ(selfSigned->requestCount(), 3u);
}

TEST_F(ConnectionOperationTest, NotFoundJsonFailsWithBadServerResponseAndKeepsTheBody) {
  auto op = HTHTTPRequestOperation::initWithRequest(requestFor(service->url("/api/missing")));
  op->setResponseSerializer(HTJSONResponseSerializer::serializer());
  pf::ErrorPtr failure;
  op->setCompletionBlockWithSuccess([&](auto&, const HTResponseObject&) { ADD_FAILURE() << "a 404 succeeded"; },
                                    [&](auto&, const pf::ErrorPtr& e) { failure = e; });
  op->start();
  // Only the failure block ends this wait. A success would record a failure of its own and leave
  // `failure` null.
  ASSERT_TRUE(waitOnMain([&] { return failure != nullptr; }));
  EXPECT_EQ(failure->domain(), HTResponseSerializerErrorDomain);
  EXPECT_EQ(failure->code(), HTURLErrorBadServerResponse);
  // The body is parsed even though the status fails the operation, so a caller can read the
  // service's own code and message next to the error.
  EXPECT_EQ(op->responseObject().value().get("resCode").integerValue(), 404);
  EXPECT_EQ(op->responseObject().value().get("resMsg").stringValue(), "not found");
}

TEST_F(ConnectionOperationTest, BasicCredentialIsOfferedOnceOnly) {
  service->setBasicCredentials("dealer", "right");
  struct Case {
    std::string password;
    bool succeeds;
  };
  for (const Case& c : {Case{"right", true}, Case{"wrong", false}}) {
    // Both cases use one server, whose record of requests keeps growing, so each case looks only
    // at the entries from this index on.
    std::size_t before = service->server().requestCount();
    auto op = HTHTTPRequestOperation::initWithRequest(requestFor(service->url("/api/private")));
    op->setResponseSerializer(HTJSONResponseSerializer::serializer());
    op->setCredential(pf::net::URLCredential::withUser("dealer", c.password));
    bool done = false;
    bool succeeded = false;
    pf::ErrorPtr failure;
    op->setCompletionBlockWithSuccess([&](auto&, const HTResponseObject&) { succeeded = done = true; },
                                      [&](auto&, const pf::ErrorPtr& e) {
                                        failure = e;
                                        done = true;
                                      });
    op->start();
    ASSERT_TRUE(waitOnMain([&] { return done; }));
    EXPECT_EQ(succeeded, c.succeeds) << c.password;
    if (!c.succeeds) {
      ASSERT_TRUE(failure);
      // A refused credential ends as an ordinary bad response with the 401 kept, not as a
      // cancelled authentication.
      EXPECT_EQ(failure->code(), HTURLErrorBadServerResponse);
      EXPECT_EQ(op->response()->statusCode(), 401);
    }
    // Once without, once with the credential; never a third time.
    auto requests = service->server().requests();
    ASSERT_EQ(requests.size() - before, 2u) << c.password;
    EXPECT_FALSE(requests[before].header("Authorization"));
    EXPECT_TRUE(requests[before + 1].header("Authorization"));
  }
}

// An output stream that takes `room` bytes and then fails.
class FailingOutputStream : public pf::OutputStream {
 public:
  explicit FailingOutputStream(std::size_t room) : room_(room) {}
  // Takes what fits and reports a short count; the error comes only on the next call. With room
  // for 100, a write of 5000 returns 100 and leaves 0, and the one after it returns -1.
  long write(const std::uint8_t*, std::size_t size) override {
    if (room_ == 0) {
      fail(pf::Error::withMessage(pf::kPOSIXErrorDomain, 28, "disk full"));
      return -1;
    }
    std::size_t n = std::min(size, room_);
    room_ -= n;
    return static_cast<long>(n);
  }
  // Says there is space even when `room_` is 0, so that the writer calls write() again and meets
  // the error instead of waiting for room.
  bool hasSpaceAvailable() const override { return streamStatus() == pf::StreamStatus::Open; }

 private:
  std::size_t room_;
};

TEST_F(ConnectionOperationTest, OutputStreamWriteErrorFailsTheOperation) {
  // The body is larger than the stream's 100 bytes, so the failure falls in the middle of the
  // load.
  service->setDownload(std::string(5000, 'z'), "\"z\"");
  auto op = HTHTTPRequestOperation::initWithRequest(requestFor(service->url("/files/blob")));
  op->setOutputStream(std::make_shared<FailingOutputStream>(100));
  pf::ErrorPtr failure;
  op->setCompletionBlockWithSuccess([&](auto&, const HTResponseObject&) { ADD_FAILURE() << "a short write succeeded"; },
                                    [&](auto&, const pf::ErrorPtr& e) { failure = e; });
  op->start();
  ASSERT_TRUE(waitOnMain([&] { return failure != nullptr; }));
  // The stream's own error arrives with its domain and code unchanged, not wrapped in a URL error.
  EXPECT_EQ(failure->domain(), pf::kPOSIXErrorDomain);
  EXPECT_EQ(failure->code(), 28);
}

TEST_F(ConnectionOperationTest, AuthorizationDoesNotFollowARedirectToAnotherOrigin) {
  auto request = requestFor(service->url("/api/redirect"));
  request.setValue("Bearer secret-token", "Authorization");
  auto op = HTHTTPRequestOperation::initWithRequest(request);
  op->setResponseSerializer(HTJSONResponseSerializer::serializer());
  bool done = false;
  op->setCompletionBlockWithSuccess([&](auto&, const HTResponseObject&) { done = true; },
                                    [&](auto&, const pf::ErrorPtr& e) {
                                      ADD_FAILURE() << e->description();
                                      done = true;
                                    });
  op->start();
  ASSERT_TRUE(waitOnMain([&] { return done; }));
  auto requests = service->server().requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer secret-token");
  EXPECT_EQ(requests[1].path, "/api/echo");
  // rfind() from position 0 is a test for a prefix, which leaves the port out of it. A missing
  // Host header becomes an empty string and fails.
  EXPECT_EQ(requests[1].header("Host").value_or("").rfind("localhost", 0), 0u);
  EXPECT_FALSE(requests[1].header("Authorization"));
}

TEST_F(ConnectionOperationTest, CancellingARunningLoadFailsWithCancelled) {
  service->server().setFault("/api/echo", sim::Fault{std::chrono::milliseconds(20000), {}, false, false});
  auto op = HTHTTPRequestOperation::initWithRequest(requestFor(service->url("/api/echo")));
  pf::ErrorPtr failure;
  op->setCompletionBlockWithSuccess([&](auto&, const HTResponseObject&) { ADD_FAILURE(); },
                                    [&](auto&, const pf::ErrorPtr& e) { failure = e; });
  op->start();
  // Waits until the server has the request, so that cancel() meets a load under way. The 20 s
  // fault keeps the reply from winning the race.
  ASSERT_TRUE(service->server().waitForRequests(1));
  op->cancel();
  ASSERT_TRUE(waitOnMain([&] { return failure != nullptr; }));
  EXPECT_EQ(failure->code(), pf::net::kURLErrorCancelled);
  EXPECT_TRUE(op->isFinished());
  service->server().clearFault("/api/echo");
}

TEST_F(ConnectionOperationTest, DroppedConnectionFails) {
  service->server().setFault("/api/echo", sim::Fault{{}, {}, true, false});
  auto op = HTHTTPRequestOperation::initWithRequest(requestFor(service->url("/api/echo")));
  pf::ErrorPtr failure;
  op->setCompletionBlockWithSuccess([&](auto&, const HTResponseObject&) { ADD_FAILURE() << "a cut body succeeded"; },
                                    [&](auto&, const pf::ErrorPtr& e) { failure = e; });
  op->start();
  ASSERT_TRUE(waitOnMain([&] { return failure != nullptr; }));
  // Only the domain is checked, which leaves open the exact code a dropped connection gives.
  EXPECT_EQ(failure->domain(), pf::net::kURLErrorDomain);
}

TEST(ConnectionOperationBatch, EmptyBatchCompletesOnMainWithNoOperations) {
  bool called = false;
  auto ops = HTURLConnectionOperation::batchOfRequestOperations(
      {}, nullptr, [&](const HTURLConnectionOperation::Operations& finished) {
        EXPECT_TRUE(pf::RunLoop::isMainThread());
        EXPECT_TRUE(finished.empty());
        called = true;
      });
  // The list holds one operation even without members: the one that calls the completion block. It
  // has to be queued like the others, or the block never runs.
  ASSERT_EQ(ops.size(), 1u);
  pf::OperationQueue queue;
  queue.addOperations(ops, false);
  ASSERT_TRUE(waitOnMain([&] { return called; }));
}

TEST_F(ConnectionOperationTest, BatchCountsProgressAndCompletesOnMainAfterEveryMember) {
  HTURLConnectionOperation::Operations members;
  std::atomic<int> ownCompletions{0};
  for (int i = 0; i < 6; ++i) {
    auto op = HTHTTPRequestOperation::initWithRequest(requestFor(service->url("/api/echo?n=" + std::to_string(i))));
    op->setCompletionBlockWithSuccess([&](auto&, const HTResponseObject&) { ++ownCompletions; },
                                      [&](auto&, const pf::ErrorPtr& e) { ADD_FAILURE() << e->description(); });
    members.push_back(op);
  }
  std::vector<std::size_t> progress;
  bool completed = false;
  auto ops = HTURLConnectionOperation::batchOfRequestOperations(
      members,
      [&](std::size_t finished, std::size_t total) {
        // Since each report comes on the main thread, `progress` needs no lock.
        EXPECT_TRUE(pf::RunLoop::isMainThread());
        EXPECT_EQ(total, 6u);
        progress.push_back(finished);
      },
      [&](const HTURLConnectionOperation::Operations& finished) {
        EXPECT_TRUE(pf::RunLoop::isMainThread());
        EXPECT_EQ(finished.size(), 6u);
        for (const auto& op : finished) EXPECT_TRUE(op->isFinished());
        completed = true;
      });
  // Six members and the operation that completes the batch.
  ASSERT_EQ(ops.size(), 7u);
  pf::OperationQueue queue;
  // Fewer slots than members, so some run side by side while others wait their turn.
  queue.setMaxConcurrentOperationCount(3);
  queue.addOperations(ops, false);
  ASSERT_TRUE(waitOnMain([&] { return completed; }));
  EXPECT_EQ(progress.size(), 6u);
  // One report per member, and the last one counts them all.
  EXPECT_EQ(progress.back(), 6u);
  // A member's own completion block may still be on its way when the batch reports its end, so it
  // is waited for separately.
  ASSERT_TRUE(waitOnMain([&] { return ownCompletions.load() == 6; }));
  EXPECT_EQ(service->server().requestCount(), 6u);
  EXPECT_TRUE(queue.waitUntilAllOperationsAreFinished(30));
}

// The connection's calls belong to the network thread; a debug build stops
// a call from elsewhere.
TEST(ConnectionOperationDeathTest, AConnectionCallOffTheNetworkThreadIsCaughtInDebugBuilds) {
#ifdef NDEBUG
  GTEST_SKIP() << "release builds do not check";
#else
  // In this style the child process runs the test binary afresh instead of continuing from a bare
  // fork, which matters when other threads may already be running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto url = *pf::URL::parse("http://127.0.0.1:9/a");
  auto connection = pf::net::URLConnection::create(requestFor(url.string()), nullptr);
  auto op = HTURLConnectionOperation::initWithRequest(requestFor(url.string()));
  // The pattern is a regular expression matched against the child's error output, so the
  // parentheses are escaped to stand for themselves.
  EXPECT_DEATH(op->connectionDidReceiveData(*connection, "x"), "isNetworkThread\\(\\) ran off its queue");
#endif
}

}  // namespace
}  // namespace http

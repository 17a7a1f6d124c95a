// SGDHTTPClient's operations against a loopback server: the operation-class
// registry, the convenience verbs, batches and cancelling by method and path.
#include <gtest/gtest.h>

#include <any>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "VsecSecurity/net/SGDHTTPClient.h"
#include "VsecSecurity/net/SGDJSONRequestOperation.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/RunLoop.h"
#include "sim/HttpServer.h"
#include "tests/support/TestSupport.h"

namespace vsec {
namespace {

using OperationPtr = std::shared_ptr<SGDHTTPRequestOperation>;

// A class outside the HTTP family (its own root). Made once: classes are
// known by name for the life of the process.
const SGDOperationClass& strangerClass() {
  // The null parent is what puts this class outside the family. Its factory still makes a genuine
  // HTTP operation, so a refusal to register it must come from the ancestry check and not from
  // what it creates.
  static const SGDOperationClass* cls = new SGDOperationClass(
      "StrangerOperation", nullptr, [](pf::net::URLRequest r) { return SGDHTTPRequestOperation::create(std::move(r)); },
      false, std::nullopt, {});
  return *cls;
}

std::string bodyOf(const std::any& object) {
  const auto* data = std::any_cast<std::optional<std::string>>(&object);
  return data && *data ? **data : "<none>";
}

// An operation holds itself through its success/failure completion until it
// has run; one that is never started lets go when that block is dropped.
OperationPtr unstarted(OperationPtr op, std::vector<OperationPtr>& made) {
  // Collects the operations a test builds but never starts, so that the loop at its end can drop
  // their completion blocks. Without that each would keep itself alive after the test.
  made.push_back(op);
  return op;
}

// Runs the main loop on the test's own thread until the condition holds, and returns false after
// 60 seconds. The clients' blocks are delivered on main, so a plain sleep here would wait for
// something that could not happen.
bool pumpMainUntil(const std::function<bool()>& done) { return pf::RunLoop::main().runUntil(done, 60.0); }

sim::Reply reply(int status, std::string body) {
  sim::Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// Gives each test its own server and a client based at /api, so that the path "ok" means /api/ok
// and request counts start at zero. The slow path answers both GET and POST, which the cancelling
// test needs to tell methods apart.
class HTTPClientOperations : public ::testing::Test {
 protected:
  void SetUp() override {
    server = sim::HttpServer::start();
    server->route("GET", "/api/ok", reply(200, "fine"));
    server->route("GET", "/api/broken", reply(500, "{\"error\":1}"));
    server->route("GET", "/api/slow", reply(200, "late"));
    server->route("POST", "/api/slow", reply(200, "late"));
    server->route("GET", "/api/other", reply(200, "other"));
    for (int i = 0; i < 4; ++i) server->route("GET", "/api/n" + std::to_string(i), reply(200, std::to_string(i)));
    client = SGDHTTPClient::clientWithBaseURL(pf::URL::parse(server->url("/api")));
  }

  // Declared ahead of the client and therefore destroyed after it, so the server is still there
  // while the client is being torn down.
  std::unique_ptr<sim::HttpServer> server;
  std::shared_ptr<SGDHTTPClient> client;
};

TEST_F(HTTPClientOperations, TheLastRegisteredClassThatAcceptsARequestIsUsed) {
  std::vector<OperationPtr> made;
  EXPECT_FALSE(client->registerHTTPOperationClass(strangerClass()));
  EXPECT_TRUE(client->registeredHTTPOperationClassNames().empty());
  // With nothing registered every request gets the plain operation.
  pf::net::URLRequest json = client->requestWithMethod("GET", "ok", pf::Value());
  // JSON is one entry of several and carries a quality value, so the JSON class has to look
  // through the list and ignore parameters; comparing the whole header with one type would not
  // match.
  json.setValue("application/json;q=0.9, text/html", "Accept");
  pf::net::URLRequest other = client->requestWithMethod("GET", "ok", pf::Value());
  EXPECT_EQ(unstarted(client->HTTPRequestOperationWithRequest(json, nullptr, nullptr), made)->className(), "SGDHTTPRequestOperation");

  ASSERT_TRUE(client->registerHTTPOperationClass(SGDJSONRequestOperation::operationClass()));
  ASSERT_TRUE(client->registerHTTPOperationClass(SGDHTTPRequestOperation::operationClass()));
  // The plain class, registered last, accepts everything first.
  EXPECT_EQ(unstarted(client->HTTPRequestOperationWithRequest(json, nullptr, nullptr), made)->className(), "SGDHTTPRequestOperation");
  // Registering a class again moves it instead of adding a second entry: the list checked next has
  // two names, not three.
  ASSERT_TRUE(client->registerHTTPOperationClass(SGDJSONRequestOperation::operationClass()));  // to the front
  EXPECT_EQ(client->registeredHTTPOperationClassNames(),
            (std::vector<std::string>{"SGDJSONRequestOperation", "SGDHTTPRequestOperation"}));
  OperationPtr first = unstarted(client->HTTPRequestOperationWithRequest(json, nullptr, nullptr), made);
  EXPECT_NE(std::dynamic_pointer_cast<SGDJSONRequestOperation>(first), nullptr);
  // This request has no JSON Accept header, so the JSON class at the front turns it down and the
  // search goes on to the plain class behind it.
  EXPECT_EQ(unstarted(client->HTTPRequestOperationWithRequest(other, nullptr, nullptr), made)->className(), "SGDHTTPRequestOperation");
  client->unregisterHTTPOperationClass(SGDHTTPRequestOperation::operationClass());
  EXPECT_EQ(client->registeredHTTPOperationClassNames(), std::vector<std::string>{"SGDJSONRequestOperation"});

  // A decoded client's names resolve to their classes; names that are no
  // class of the family are skipped.
  pf::Value archive = client->encodeWithCoder();
  archive.get("registeredHTTPOperationClassNames").insert(0, "NoSuchClass");
  // The list now reads StrangerOperation, NoSuchClass, SGDJSONRequestOperation. The first is a
  // known class but no member of the family, the second is no class at all; both have to be passed
  // over without making the decoding fail.
  archive.get("registeredHTTPOperationClassNames").insert(0, "StrangerOperation");
  auto decoded = SGDHTTPClient::initWithCoder(archive);
  ASSERT_NE(decoded, nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<SGDJSONRequestOperation>(unstarted(decoded->HTTPRequestOperationWithRequest(json, nullptr, nullptr), made)),
            nullptr);
  // Only the JSON class was left registered when the client was archived, and it declines this
  // request. The plain operation still comes back as the fallback, just as with an empty registry.
  EXPECT_EQ(unstarted(decoded->HTTPRequestOperationWithRequest(other, nullptr, nullptr), made)->className(), "SGDHTTPRequestOperation");
  // Dropping the completion block breaks the hold each unstarted operation has on itself, so that
  // it is freed once the vector goes.
  for (const auto& each : made) each->setCompletionBlock(nullptr);
}

TEST_F(HTTPClientOperations, OperationsCarryTheClientsCredentialAndCertificateSettings) {
  std::vector<OperationPtr> made;
  client->setDefaultCredential(pf::net::URLCredential::withUser("u", "p"));
  // The client takes the pinning mode as a number, and the operation must come out with the
  // matching enumerator: 2 is Certificate.
  client->setDefaultSSLPinningMode(2);
  client->setAllowsInvalidSSLCertificate(true);
  OperationPtr op =
      unstarted(client->HTTPRequestOperationWithRequest(client->requestWithMethod("GET", "ok", pf::Value()), nullptr, nullptr), made);
  ASSERT_TRUE(op->credential().has_value());
  EXPECT_EQ(op->credential()->user, "u");
  EXPECT_EQ(op->SSLPinningMode(), SGDSSLPinningMode::Certificate);
  EXPECT_TRUE(op->allowsInvalidSSLCertificate());
  // Building an operation must not run it. It starts only when it is enqueued, which this test
  // does not do.
  EXPECT_FALSE(op->isExecuting());
  EXPECT_FALSE(op->isFinished());
  for (const auto& each : made) each->setCompletionBlock(nullptr);
}

TEST_F(HTTPClientOperations, VerbsRunOnTheQueueAndAnswerOnMain) {
  std::vector<std::string> bodies;
  int failures = 0;
  // Both blocks run on main, which is also the thread that pumps and reads, so the vector and the
  // counter need no lock. The first check in the block guards that assumption.
  auto success = [&](const OperationPtr& op, const std::any& object) {
    EXPECT_TRUE(pf::dispatch::isCurrent(pf::dispatch::mainQueue()));
    EXPECT_TRUE(op->isFinished());
    bodies.push_back(bodyOf(object));
  };
  auto failure = [&](const OperationPtr&, const pf::ErrorPtr&) { ++failures; };
  client->getPath("ok", pf::Value::dictionary({{"q", "a b"}}), success, failure);
  ASSERT_TRUE(pumpMainUntil([&] { return bodies.size() == 1; }));
  // No validation: a 500 with a body reaches the success block.
  client->getPath("broken", pf::Value(), success, failure);
  ASSERT_TRUE(pumpMainUntil([&] { return bodies.size() == 2; }));
  EXPECT_EQ(bodies, (std::vector<std::string>{"fine", "{\"error\":1}"}));
  EXPECT_EQ(failures, 0);
  // The space in "a b" is sent as %20 and not as a plus sign.
  EXPECT_EQ(server->requests().at(0).query, "q=a%20b");
  EXPECT_TRUE(server->requests().at(0).header("User-Agent").has_value());
}

// The multipart body is read on the network thread while this (main) thread
// waits in its run loop; the server's own parser splits what arrives.
TEST_F(HTTPClientOperations, MultipartRequestsUploadThroughAnOperation) {
  server->route("POST", "/api/upload", reply(201, "stored"));
  // Far larger than the packet size of 1024 set below: the file alone needs 49 packets, 48 full
  // ones and one of 848 bytes. The body therefore has to be streamed in pieces and put together
  // correctly.
  const std::string big(50'000, 'b');
  pf::net::URLRequest request = client->multipartFormRequestWithMethod(
      "POST", "upload", pf::Value::dictionary({{"title", "a b"}, {"none", pf::Value::null()}}),
      [&](HTMultipartFormData& form) {
        form.appendPartWithFileData(big, "file", "big.bin", "application/x-big");
        form.throttleBandwidthWithPacketSize(1024, std::chrono::milliseconds(0));
      });
  std::string body;
  int failures = 0;
  client->enqueueHTTPRequestOperation(client->HTTPRequestOperationWithRequest(
      request, [&](const OperationPtr&, const std::any& object) { body = bodyOf(object); },
      [&](const OperationPtr&, const pf::ErrorPtr&) { ++failures; }));
  ASSERT_TRUE(pumpMainUntil([&] { return !body.empty() || failures > 0; }));
  EXPECT_EQ(body, "stored");
  ASSERT_TRUE(server->waitForRequests(1));
  sim::RecordedRequest recorded = server->requests().at(0);
  ASSERT_EQ(recorded.parts.size(), 3u);
  // The part "none" precedes "title" although it is given after it: parameters are laid out by
  // key, with the appended file behind them. A null value still makes a part, with empty contents.
  EXPECT_EQ(recorded.parts[0].name, "none");
  EXPECT_EQ(recorded.parts[0].bytes, "");
  EXPECT_EQ(recorded.parts[1].name, "title");
  EXPECT_EQ(recorded.parts[1].bytes, "a b");
  EXPECT_EQ(recorded.parts[2].filename, "big.bin");
  EXPECT_EQ(recorded.parts[2].contentType, "application/x-big");
  EXPECT_EQ(recorded.parts[2].bytes, big);
  // The length was fixed in the request before any of the body was read, so it must agree with
  // what was then produced from the parameters, the file and the multipart framing.
  EXPECT_EQ(recorded.header("Content-Length"), request.valueForHTTPHeaderField("Content-Length"));
}

TEST_F(HTTPClientOperations, AnEmptyBatchCompletesOnceOnMainWithoutProgress) {
  int completions = 0, progressCalls = 0;
  // With no operation to finish there is nothing to trigger the end of the batch, so this case
  // could easily hang or report a step of 0 out of 0. It must complete once, on main, with no
  // progress call.
  client->enqueueBatchOfHTTPRequestOperations(
      {}, [&](std::uint64_t, std::uint64_t) { ++progressCalls; },
      [&](const std::vector<OperationPtr>& ops) {
        EXPECT_TRUE(pf::dispatch::isCurrent(pf::dispatch::mainQueue()));
        EXPECT_TRUE(ops.empty());
        ++completions;
      });
  ASSERT_TRUE(pumpMainUntil([&] { return completions == 1; }));
  // Nothing more arrives: once the client's queue has run everything it
  // was given, what that handed the main queue runs within two turns.
  ASSERT_TRUE(client->operationQueue()->waitUntilAllOperationsAreFinished(30));
  ASSERT_TRUE(pf::testing::waitForTurn(pf::RunLoop::main()));
  ASSERT_TRUE(pf::testing::waitForTurn(pf::RunLoop::main()));
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(progressCalls, 0);
}

TEST_F(HTTPClientOperations, ABatchReportsProgressAfterEachCompletionAndCompletesAfterAll) {
  std::vector<pf::net::URLRequest> requests;
  for (int i = 0; i < 4; ++i) requests.push_back(client->requestWithMethod("GET", "n" + std::to_string(i), pf::Value()));
  std::vector<OperationPtr> operations;
  std::vector<int> ownCompletions;
  for (const auto& request : requests) {
    operations.push_back(client->HTTPRequestOperationWithRequest(
        request, [&](const OperationPtr&, const std::any&) { ownCompletions.push_back(1); }, nullptr));
  }
  std::vector<std::uint64_t> finishedCounts;
  int completions = 0;
  std::size_t ownAtCompletion = 0;
  client->enqueueBatchOfHTTPRequestOperations(
      operations,
      [&](std::uint64_t finished, std::uint64_t total) {
        EXPECT_EQ(total, 4u);
        finishedCounts.push_back(finished);
      },
      [&](const std::vector<OperationPtr>& ops) {
        EXPECT_TRUE(pf::dispatch::isCurrent(pf::dispatch::mainQueue()));
        // The batch hands back the operations in the order they were given, whatever order they
        // finished in.
        EXPECT_EQ(ops, operations);
        for (const auto& op : ops) EXPECT_TRUE(op->isFinished());
        // Despite its name this holds the number of progress calls seen when the batch completed.
        // Being 4 shows that no progress call was still outstanding at that point.
        ownAtCompletion = finishedCounts.size();
        ++completions;
      });
  ASSERT_TRUE(pumpMainUntil([&] { return completions == 1; }));
  EXPECT_EQ(ownAtCompletion, 4u);
  ASSERT_EQ(finishedCounts.size(), 4u);
  for (std::size_t i = 0; i < finishedCounts.size(); ++i) {
    EXPECT_GE(finishedCounts[i], 1u);
    EXPECT_LE(finishedCounts[i], 4u);
    if (i > 0) {
      // Equal neighbours are allowed, since several operations may finish before the first
      // progress block gets its turn on main: 2, 2, 4, 4 passes, while 2, 1, 3, 4 does not.
      EXPECT_GE(finishedCounts[i], finishedCounts[i - 1]);
    }
  }
  EXPECT_EQ(finishedCounts.back(), 4u);
  // The operations' own success blocks (posted to main by their completion)
  // ran too.
  ASSERT_TRUE(pumpMainUntil([&] { return ownCompletions.size() == 4; }));
  EXPECT_EQ(server->requestCount(), 4u);
}

TEST_F(HTTPClientOperations, CancellingByPathHitsOnlyThatPathsHTTPOperations) {
  sim::Fault slow;
  // Holds both slow replies back long enough for the cancels to reach them while they are still
  // running.
  slow.delay = std::chrono::seconds(20);
  server->setFault("/api/slow", slow);
  std::atomic<bool> otherStarted{false}, releaseOther{false};
  // A plain block operation on the client's queue that stays busy until released. It has no
  // request or path, so cancelling by path must pass over it, and being unfinished it could still
  // show a wrong cancel.
  auto unrelated = pf::BlockOperation::create([&] {
    otherStarted = true;
    while (!releaseOther) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  client->operationQueue()->addOperation(unrelated);

  std::vector<std::int64_t> failureCodes;
  std::vector<std::string> successes;
  auto success = [&](const OperationPtr& op, const std::any&) { successes.push_back(op->request().url()->path()); };
  auto failure = [&](const OperationPtr& op, const pf::ErrorPtr& error) {
    EXPECT_EQ(op->request().url()->path(), server->target("/api/slow"));
    failureCodes.push_back(error ? error->code() : 0);
  };
  client->getPath("slow", pf::Value(), success, failure);
  client->postPath("slow", pf::Value(), success, failure);
  client->getPath("other", pf::Value(), success, failure);
  // All three requests are at the server before anything is cancelled, so the cancels act on
  // running loads. The block operation and the two slow loads each occupy the queue meanwhile, so
  // it has to run a fourth beside them.
  ASSERT_TRUE(server->waitForRequests(3));
  ASSERT_TRUE(pumpMainUntil([&] { return successes.size() == 1; }));

  // Only POST first: the GET stays.
  client->cancelAllHTTPOperationsWithMethod("POST", "slow");
  // Waiting for this failure before the second cancel shows that the POST ended by the first call.
  ASSERT_TRUE(pumpMainUntil([&] { return failureCodes.size() == 1; }));
  // Then any method: the GET goes; the unrelated operation is left alone.
  client->cancelAllHTTPOperationsWithMethod(std::nullopt, "slow");
  ASSERT_TRUE(pumpMainUntil([&] { return failureCodes.size() == 2; }));
  EXPECT_EQ(failureCodes, (std::vector<std::int64_t>{-999, -999}));
  EXPECT_EQ(successes, std::vector<std::string>{server->target("/api/other")});
  EXPECT_TRUE(otherStarted.load());
  EXPECT_FALSE(unrelated->isCancelled());
  releaseOther = true;
  // The block refers to flags that live on this function's stack, so it must have returned before
  // the test does.
  EXPECT_TRUE(unrelated->waitUntilFinished(60));
}

}  // namespace
}  // namespace vsec

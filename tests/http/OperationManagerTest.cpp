// The operation manager: base-URL rules, every verb against the loopback
// JSON service, shared serialisers and policy, copies, TLS verification and
// requests that cannot be built.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "http/HTHTTPRequestOperationManager.h"
#include "http/HTJSONResponseSerializer.h"
#include "http/HTMultipartFormData.h"
#include "platform/net/URLError.h"
#include "sim/HttpServer.h"
#include "sim/TestCertificates.h"
#include "tests/http/OperationTestSupport.h"

namespace http {
namespace {

using testing::waitOnMain;

// A null operation or a request without a URL gives an empty string, so a failed build shows up as
// a mismatch in the comparison and not as a null dereference.
std::string urlOf(const HTHTTPRequestOperationManager::OperationPtr& op) {
  return op && op->request().url() ? op->request().url()->string() : "";
}

TEST(OperationManagerBaseURL, PathGetsATrailingSlashAndRelativeStringsResolveUnderIt) {
  struct Case {
    const char* base;
    const char* expectedBase;
    const char* relative;
    const char* expected;
  };
  // The slash matters because a relative path replaces everything after the last slash of the
  // base: "x/y" against "/api" would give "/x/y", but against "/api/" it gives "/api/x/y". A
  // leading slash replaces the whole path, and an absolute URL replaces the base altogether. In
  // the "?v=2" row the slash goes into the path before the query, and the base's query is dropped
  // on resolving. A base with no path is left as it is.
  const Case cases[] = {
      {"https://svc.example/api", "https://svc.example/api/", "x/y", "https://svc.example/api/x/y"},
      {"https://svc.example/api", "https://svc.example/api/", "/x/y", "https://svc.example/x/y"},
      {"https://svc.example/api/", "https://svc.example/api/", "x/y", "https://svc.example/api/x/y"},
      {"https://svc.example", "https://svc.example", "x/y", "https://svc.example/x/y"},
      {"https://svc.example/api?v=2", "https://svc.example/api/?v=2", "x", "https://svc.example/api/x"},
      {"https://svc.example/api", "https://svc.example/api/", "https://other.example/z", "https://other.example/z"},
  };
  for (const auto& c : cases) {
    auto manager = HTHTTPRequestOperationManager::initWithBaseURL(pf::URL::parse(c.base));
    EXPECT_EQ(manager->baseURL()->string(), c.expectedBase);
    // Must come before the POST, which queues its operation at once.
    manager->operationQueue()->setSuspended(true);  // built, never sent
    auto op = manager->POST(c.relative, pf::Value(), nullptr, nullptr);
    EXPECT_EQ(urlOf(op), c.expected) << c.base << " + " << c.relative;
  }
  EXPECT_FALSE(HTHTTPRequestOperationManager::manager()->baseURL());
}

// With no base URL and no scheme there is nothing to build a request from. The caller hears of it
// twice: the return value is null, and the failure block runs on the main thread with a null
// operation and an error.
TEST(OperationManagerBaseURL, RequestThatCannotBeBuiltIsReportedAndNothingIsQueued) {
  auto manager = HTHTTPRequestOperationManager::manager();
  pf::ErrorPtr failure;
  bool called = false;
  auto op = manager->GET("no scheme at all", pf::Value(), nullptr,
                         [&](const HTHTTPRequestOperationManager::OperationPtr& failed, const pf::ErrorPtr& e) {
                           EXPECT_TRUE(pf::RunLoop::isMainThread());
                           EXPECT_FALSE(failed);
                           failure = e;
                           called = true;
                         });
  EXPECT_FALSE(op);
  EXPECT_EQ(manager->operationQueue()->operationCount(), 0u);
  // Waits on the call itself and not on the error, so a block that ran without an error would
  // still end the wait and be caught by the last check.
  ASSERT_TRUE(waitOnMain([&] { return called; }));
  EXPECT_TRUE(failure);
}

// Gives each test its own manager, based on the running service's "/api". The base becomes
// "/api/", so "echo" in a test is sent to "/api/echo".
class OperationManagerTest : public testing::JsonServiceTest {
 protected:
  void SetUp() override {
    // The base class goes first because the manager's URL is made from the service's address.
    JsonServiceTest::SetUp();
    manager = HTHTTPRequestOperationManager::initWithBaseURL(pf::URL::parse(service->url("/api")));
  }
  std::shared_ptr<HTHTTPRequestOperationManager> manager;
};

TEST_F(OperationManagerTest, FormPostGetsTheJsonReplyOnTheMainThread) {
  manager->requestSerializer()->setValue("application/json", "Accept");
  // The values hold characters that form encoding can damage. A bare "+" would be read back as a
  // space, and "=" or "/" must not be mistaken for structure.
  pf::Dictionary params{{"account", pf::Value("6200 12")}, {"sign", pf::Value("a+b/c=")}};
  pf::Value reply;
  bool done = false;
  auto op = manager->POST(
      "echo", pf::Value(params),
      [&](const auto& finished, const HTResponseObject& object) {
        EXPECT_TRUE(pf::RunLoop::isMainThread());
        // The operation already counts as finished when its block runs, so callers may read its
        // results from inside the block.
        EXPECT_TRUE(finished->isFinished());
        reply = object.value();
        done = true;
      },
      [&](const auto&, const pf::ErrorPtr& e) {
        ADD_FAILURE() << e->description();
        done = true;
      });
  ASSERT_TRUE(op);
  ASSERT_TRUE(waitOnMain([&] { return done; }));
  EXPECT_EQ(reply.get("resCode").integerValue(), 0);
  EXPECT_EQ(reply.get("resData").get("account").stringValue(), "6200 12");
  EXPECT_EQ(reply.get("resData").get("sign").stringValue(), "a+b/c=");

  auto recorded = service->server().requests().at(0);
  EXPECT_EQ(recorded.method, "POST");
  EXPECT_EQ(recorded.path, "/api/echo");
  EXPECT_EQ(recorded.header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(recorded.header("Accept"), "application/json");
  // Space becomes %20, "+" becomes %2B, "/" becomes %2F and "=" becomes %3D. The comparison also
  // fixes the order of the pairs, though "account" comes before "sign" both as inserted and by the
  // alphabet, so it does not tell which of the two rules applies.
  EXPECT_EQ(recorded.body, "account=6200%2012&sign=a%2Bb%2Fc%3D");
}

// Where the work of one POST happens: the reply is decoded on the processing
// queue, and success or failure runs on the manager's completion queue
// within its group.
struct RecordingJSONSerializer : HTJSONResponseSerializer {
  // Mutable because the overridden method is const, and atomic because it is written on the
  // processing queue while the test reads it from its own thread.
  mutable std::atomic<bool> onProcessingQueue{false};
  HTResponseObject responseObjectForResponse(const pf::net::URLResponse* response,
                                             const std::optional<std::string>& data,
                                             pf::ErrorPtr* error) const override {
    // Notes the queue and then leaves the decoding to the base class, so the replies are the same
    // as with the plain JSON serialiser.
    onProcessingQueue = pf::dispatch::currentQueueLabel() == "com.htnetworking.networking.http-request.processing";
    return HTJSONResponseSerializer::responseObjectForResponse(response, data, error);
  }
};

// Sets the serialiser, queue and group on the manager before any request, then sends one POST that
// succeeds and one that fails. The same three checks apply to both outcomes.
TEST_F(OperationManagerTest, CompletionRunsOnTheCompletionQueueWithinTheGroup) {
  auto serializer = std::make_shared<RecordingJSONSerializer>();
  manager->setResponseSerializer(serializer);
  auto queue = pf::dispatch::createSerialQueue("com.brenoxa.test.completion");
  pf::dispatch::Group group;
  manager->setCompletionQueue(queue);
  manager->setCompletionGroup(group);
  for (const char* path : {"echo", "missing"}) {
    std::atomic<bool> onQueue{false};
    std::atomic<bool> inGroup{false};
    bool emptied = false;
    // Captures the loop's locals by reference. The wait for the emptied flag keeps them alive
    // until the block and the group notification have both run.
    auto finished = [&] {
      onQueue = pf::dispatch::isCurrent(queue);
      // A zero timeout only asks whether the group is empty. False means that it is still
      // occupied, so the negation records that this block runs inside the group. A real wait here
      // would block for its whole timeout, as the group cannot empty while its own block is
      // running.
      inGroup = !group.wait(0);
      // Registered from inside the block, while the group is still occupied, so it fires only once
      // the block has left the group. Waiting for this flag also shows that the manager balances
      // its enter with a leave.
      group.notify(pf::dispatch::mainQueue(), [&] { emptied = true; });
    };
    manager->POST(
        path, pf::Value(pf::Dictionary{{"n", pf::Value("1")}}),
        [&](const auto&, const HTResponseObject&) { finished(); }, [&](const auto&, const pf::ErrorPtr&) { finished(); });
    ASSERT_TRUE(waitOnMain([&] { return emptied; })) << path;
    EXPECT_TRUE(onQueue) << path;
    EXPECT_TRUE(inGroup) << path;
    EXPECT_TRUE(serializer->onProcessingQueue) << path;
  }
}

TEST_F(OperationManagerTest, EveryVerbReachesTheServiceWithItsParametersInTheRightPlace) {
  struct Case {
    std::string method;
    bool inQuery;
  };
  // GET and DELETE carry their parameters in the query and leave the body empty; PUT and PATCH do
  // the reverse. POST and HEAD have tests of their own.
  const Case cases[] = {{"GET", true}, {"DELETE", true}, {"PUT", false}, {"PATCH", false}};
  pf::Dictionary params{{"n", pf::Value("1")}};
  for (const auto& c : cases) {
    // The server's list of requests grows over the loop, so the count before sending is the index
    // of the next request: 0 for GET, 1 for DELETE, 2 for PUT and 3 for PATCH.
    std::size_t before = service->server().requestCount();
    bool done = false;
    pf::Value reply;
    auto success = [&](const auto&, const HTResponseObject& object) {
      reply = object.value();
      done = true;
    };
    auto failure = [&](const auto&, const pf::ErrorPtr& e) {
      ADD_FAILURE() << c.method << ": " << e->description();
      done = true;
    };
    using Verb = HTHTTPRequestOperationManager::OperationPtr (HTHTTPRequestOperationManager::*)(
        const std::string&, const pf::Value&, HTHTTPRequestOperationManager::Success,
        HTHTTPRequestOperationManager::Failure);
    // The alias spells out the full signature, so all branches of the conditional have one type
    // and the compiler can pick the matching overload if a verb has several.
    Verb verb = c.method == "GET"      ? &HTHTTPRequestOperationManager::GET
                : c.method == "DELETE" ? &HTHTTPRequestOperationManager::DELETE
                : c.method == "PUT"    ? &HTHTTPRequestOperationManager::PUT
                                       : &HTHTTPRequestOperationManager::PATCH;
    ((*manager).*verb)("echo", pf::Value(params), success, failure);
    ASSERT_TRUE(waitOnMain([&] { return done; })) << c.method;
    auto recorded = service->server().requests().at(before);
    EXPECT_EQ(recorded.method, c.method);
    EXPECT_EQ(reply.get("resData").get("method").stringValue(), c.method);
    // Both places are compared, with the unused one expected to be empty, so parameters sent twice
    // would fail as well.
    EXPECT_EQ(recorded.query, c.inQuery ? "n=1" : "") << c.method;
    EXPECT_EQ(recorded.body, c.inQuery ? "" : "n=1") << c.method;
  }
}

// A HEAD reply has no body to decode, so the success block takes only the operation and no
// response object.
TEST_F(OperationManagerTest, HeadSuccessGetsTheOperationAlone) {
  HTHTTPRequestOperationManager::OperationPtr got;
  auto op = manager->HEAD(
      "echo", pf::Value(), [&](const HTHTTPRequestOperationManager::OperationPtr& finished) { got = finished; },
      [&](const auto&, const pf::ErrorPtr& e) { ADD_FAILURE() << e->description(); });
  // Only the success block sets this pointer, so after a failure the condition never becomes true
  // and the assertion reports it along with the error.
  ASSERT_TRUE(waitOnMain([&] { return got != nullptr; }));
  // The block receives the same object that the call returned, not a copy of it.
  EXPECT_EQ(got, op);
  EXPECT_EQ(service->server().requests().at(0).method, "HEAD");
}

// A failing status does not discard the body. The JSON is still decoded and kept on the operation,
// so a caller can read the service's own code, 404 here, next to the error.
TEST_F(OperationManagerTest, NotFoundReachesTheFailureBlockWithTheDecodedBody) {
  pf::ErrorPtr failure;
  HTHTTPRequestOperationManager::OperationPtr failed;
  manager->POST(
      "missing", pf::Value(pf::Dictionary{{"a", pf::Value("1")}}),
      [&](const auto&, const HTResponseObject&) { ADD_FAILURE() << "a 404 succeeded"; },
      [&](const auto& op, const pf::ErrorPtr& e) {
        // Keeps a shared pointer to the operation, so its response object can still be read after
        // the block has returned.
        failed = op;
        failure = e;
      });
  ASSERT_TRUE(waitOnMain([&] { return failure != nullptr; }));
  EXPECT_EQ(failure->code(), HTURLErrorBadServerResponse);
  EXPECT_EQ(failed->responseObject().value().get("resCode").integerValue(), 404);
}

// These comparisons are of pointers: both operations hold the manager's own serialiser and policy.
// A change made to either object through the manager therefore also reaches operations that are
// already waiting in the queue. The queue is suspended so that nothing runs in the meantime.
TEST_F(OperationManagerTest, ConcurrentPostsShareTheSerialiserAndThePolicy) {
  manager->operationQueue()->setSuspended(true);
  auto a = manager->POST("echo", pf::Value(), nullptr, nullptr);
  auto b = manager->POST("echo", pf::Value(), nullptr, nullptr);
  EXPECT_EQ(a->responseSerializer(), manager->responseSerializer());
  EXPECT_EQ(b->responseSerializer(), manager->responseSerializer());
  EXPECT_EQ(a->securityPolicy(), manager->securityPolicy());
  EXPECT_EQ(b->securityPolicy(), manager->securityPolicy());
  EXPECT_NE(a, b);
}

// A copy differs in how it treats each part. The request serialiser is a separate object with the
// same headers, the queue is new, and the policy goes back to its defaults. A relaxed certificate
// setting is thus not inherited and has to be made again on the copy.
TEST_F(OperationManagerTest, CopyHasTheDefaultPolicyAndANewQueue) {
  manager->securityPolicy()->setAllowInvalidCertificates(true);
  manager->requestSerializer()->setValue("v", "X-Kept");
  auto copy = manager->copy();
  EXPECT_EQ(copy->baseURL()->string(), manager->baseURL()->string());
  EXPECT_NE(copy->securityPolicy(), manager->securityPolicy());
  EXPECT_FALSE(copy->securityPolicy()->allowInvalidCertificates());
  EXPECT_NE(copy->operationQueue(), manager->operationQueue());
  EXPECT_NE(copy->requestSerializer(), manager->requestSerializer());
  EXPECT_EQ(copy->requestSerializer()->valueForHTTPHeaderField("X-Kept"), "v");
  EXPECT_NE(manager->description().find("baseURL: " + manager->baseURL()->string()), std::string::npos);
}

// Sends the same request twice to a server with a self-signed certificate. Between the two only
// the manager's policy changes, so the different outcome comes from the policy.
TEST(OperationManagerTLS, UntrustedServerIsRefusedUntilTheCallerAllowsIt) {
  auto selfSigned = sim::HttpServer::startTLS(sim::TestCertificates::makeSelfSigned());
  selfSigned->route("POST", "/api/echo", sim::Reply{200, "{\"resCode\":0}", "application/json", {}});
  auto manager = HTHTTPRequestOperationManager::initWithBaseURL(pf::URL::parse(selfSigned->url("/api")));
  EXPECT_FALSE(manager->securityPolicy()->allowInvalidCertificates());

  pf::ErrorPtr failure;
  manager->POST("echo", pf::Value(), [&](const auto&, const HTResponseObject&) { ADD_FAILURE(); },
                [&](const auto&, const pf::ErrorPtr& e) { failure = e; });
  ASSERT_TRUE(waitOnMain([&] { return failure != nullptr; }));
  // The refusal reaches the caller as a cancelled authentication, not as a certificate error, so
  // code that handles failures has to look for this code.
  EXPECT_EQ(failure->code(), pf::net::kURLErrorUserCancelledAuthentication);

  // The policy is altered in place and not replaced. The next POST makes a new operation that
  // takes the manager's policy as it now stands, so neither a new manager nor a new queue is
  // needed.
  manager->securityPolicy()->setAllowInvalidCertificates(true);
  manager->securityPolicy()->setValidatesDomainName(false);
  bool succeeded = false;
  manager->POST("echo", pf::Value(), [&](const auto&, const HTResponseObject&) { succeeded = true; },
                [&](const auto&, const pf::ErrorPtr& e) { ADD_FAILURE() << e->description(); });
  ASSERT_TRUE(waitOnMain([&] { return succeeded; }));
}

// Four threads each post eight times through one manager, 32 requests in all, while sharing its
// serialisers, policy and queue. Each reply is checked against the numbers its own request sent,
// so replies handed to the wrong block would be noticed.
TEST_F(OperationManagerTest, ManyPostsFromSeveralThreadsAllComplete) {
  constexpr int kThreads = 4;
  constexpr int kEach = 8;
  std::atomic<int> succeeded{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        pf::Dictionary params{{"t", pf::Value(std::to_string(t))}, {"i", pf::Value(std::to_string(i))}};
        manager->POST(
            "echo", pf::Value(params),
            [&, t, i](const auto&, const HTResponseObject& object) {
              EXPECT_EQ(object.value().get("resData").get("t").stringValue(), std::to_string(t));
              EXPECT_EQ(object.value().get("resData").get("i").stringValue(), std::to_string(i));
              ++succeeded;
            },
            [&](const auto&, const pf::ErrorPtr& e) {
              ADD_FAILURE() << e->description();
              ++failed;
            });
      }
    });
  }
  // Joining shows only that all requests were handed over. Their replies may still be on the way,
  // so the wait below is needed as well.
  for (auto& th : threads) th.join();
  // Successes and failures are added up so that one failed request cannot stall the wait; the next
  // check then demands that all 32 succeeded.
  ASSERT_TRUE(waitOnMain([&] { return succeeded + failed == kThreads * kEach; }));
  EXPECT_EQ(succeeded.load(), kThreads * kEach);
  // The counters show that the blocks ran, while this shows that the queue itself has drained
  // before the fixture is torn down.
  EXPECT_TRUE(manager->operationQueue()->waitUntilAllOperationsAreFinished(30));
}

TEST_F(OperationManagerTest, MultipartPostUploadsFieldsAndPartsTheServiceParses) {
  pf::Value reply;
  bool done = false;
  // The first byte, 0x89, lies outside ASCII, so the comparison at the end shows that file bytes
  // pass through unchanged and are not treated as text.
  const std::string photo = "\x89PNG-not-really";
  auto op = manager->POST(
      "upload", pf::Value(pf::Dictionary{{"account", pf::Value("6200")}}),
      [&](HTMultipartFormData& form) {
        // The manager calls this block while it builds the body, and the block only adds the file.
        // The parameters become parts of their own and come first, so "account" is part 0 and
        // "photo" is part 1.
        form.appendPartWithFileData(pf::Data(photo.begin(), photo.end()), "photo", "card.png", "image/png");
      },
      [&](const auto&, const HTResponseObject& object) {
        reply = object.value();
        done = true;
      },
      [&](const auto&, const pf::ErrorPtr& e) {
        ADD_FAILURE() << e->description();
        done = true;
      });
  ASSERT_TRUE(op);
  ASSERT_TRUE(waitOnMain([&] { return done; }));
  auto recorded = service->server().requests().at(0);
  EXPECT_EQ(recorded.path, "/api/upload");
  // An assertion that stops the test, because the lines below index both parts.
  ASSERT_EQ(recorded.parts.size(), 2u);
  EXPECT_EQ(recorded.parts[0].name, "account");
  EXPECT_EQ(recorded.parts[0].bytes, "6200");
  EXPECT_EQ(recorded.parts[1].name, "photo");
  EXPECT_EQ(recorded.parts[1].filename, "card.png");
  EXPECT_EQ(recorded.parts[1].contentType, "image/png");
  EXPECT_EQ(recorded.parts[1].bytes, photo);
  // The service's own count in its reply must agree with what the server recorded: one field and
  // one file.
  EXPECT_EQ(reply.get("resData").get("parts").count(), 2u);
}

}  // namespace
}  // namespace http

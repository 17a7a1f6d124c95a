// The HTTP session manager: the base-URL rule, every verb against the
// loopback JSON service (running tasks, HEAD's task-only success), the
// plain builder's suspended task, failures with and without a task, the
// multipart upload and copies.
#include <gtest/gtest.h>

#include <string>

#include "http/HTHTTPResponseSerializer.h"
#include "http/HTHTTPSessionManager.h"
#include "http/HTJSONResponseSerializer.h"
#include "http/HTMultipartFormData.h"
#include "platform/net/URLError.h"
#include "tests/http/OperationTestSupport.h"

namespace http {
namespace {

using pf::net::URLSessionTaskState;
using testing::waitOnMain;
using TaskPtr = HTHTTPSessionManager::TaskPtr;

// Gives an empty string for a null task or a request without a URL, so a comparison fails with a
// readable text instead of dereferencing null.
std::string taskURLOf(const TaskPtr& task) {
  return task && task->originalRequest().url() ? task->originalRequest().url()->string() : "";
}

TEST(HTTPSessionManagerBaseURL, PathGetsOneTrailingSlashAndRelativeStringsResolveUnderIt) {
  struct Case {
    std::optional<std::string> base;
    std::optional<std::string> expectedBase;
    const char* relative;
    const char* expected;
  };
  // A relative string resolves as a URL reference does: "x/y" lands under "/api/" only because the
  // base ends in a slash, while "/x/y" replaces the whole path. A base without a path stays as
  // given, with no slash added. Without a base the string must be a full URL itself.
  const Case cases[] = {
      {"https://svc.example/api", "https://svc.example/api/", "x/y", "https://svc.example/api/x/y"},
      {"https://svc.example/api", "https://svc.example/api/", "/x/y", "https://svc.example/x/y"},
      {"https://svc.example/api/", "https://svc.example/api/", "x/y", "https://svc.example/api/x/y"},
      {"https://svc.example", "https://svc.example", "x/y", "https://svc.example/x/y"},
      {std::nullopt, std::nullopt, "https://other.example/z", "https://other.example/z"},
  };
  for (const auto& c : cases) {
    auto manager = HTHTTPSessionManager::initWithBaseURL(c.base ? pf::URL::parse(*c.base) : std::nullopt);
    EXPECT_EQ(manager->baseURL() ? std::optional<std::string>(manager->baseURL()->string()) : std::nullopt,
              c.expectedBase);
    // Neither block is needed to build a task, and the plain builder does not start it, so no case
    // here touches the network.
    auto task = manager->dataTaskWithHTTPMethod("GET", c.relative, pf::Value(), nullptr, nullptr);
    EXPECT_EQ(taskURLOf(task), c.expected) << (c.base ? *c.base : "(nil)") << " + " << c.relative;
  }
}

TEST(HTTPSessionManagerBaseURL, RequestThatCannotBeBuiltFailsWithoutATask) {
  // This manager has no base URL, so a string without a scheme cannot become a request URL.
  auto manager = HTHTTPSessionManager::manager();
  bool called = false;
  TaskPtr failedTask;
  pf::ErrorPtr error;
  // The block writes to locals of the test through references, so the test has to wait for it
  // before returning. It runs after GET has returned: the task is already known to be null when
  // the wait starts. `called` is set last, so the other values are in place once the wait ends.
  auto task = manager->GET("no scheme at all", pf::Value(), nullptr, [&](const TaskPtr& t, const pf::ErrorPtr& e) {
    EXPECT_TRUE(pf::RunLoop::isMainThread());
    failedTask = t;
    error = e;
    called = true;
  });
  EXPECT_FALSE(task);
  ASSERT_TRUE(waitOnMain([&] { return called; }));
  EXPECT_FALSE(failedTask);
  ASSERT_TRUE(error);
  EXPECT_TRUE(manager->tasks().empty());
  // Without a failure block the call just returns nothing.
  EXPECT_FALSE(manager->POST("no scheme at all", pf::Value(), nullptr, nullptr));
}

class HTTPSessionManagerTest : public testing::JsonServiceTest {
 protected:
  // The base class's SetUp has to run first, since the base URL is taken from the service it
  // provides. "/api" gains a trailing slash in the manager, so "echo" below reaches "/api/echo".
  void SetUp() override {
    JsonServiceTest::SetUp();
    manager = HTHTTPSessionManager::initWithBaseURL(pf::URL::parse(service->url("/api")));
  }
  std::shared_ptr<HTHTTPSessionManager> manager;
};

// The five verbs share one signature, so a pointer to member lets a single loop drive them. HEAD
// has a different success block, without a response object, and gets its own test.
TEST_F(HTTPSessionManagerTest, VerbsStartTheirTasksAndReachTheService) {
  using Verb = TaskPtr (HTHTTPSessionManager::*)(const std::string&, const pf::Value&, HTHTTPSessionManager::Success,
                                                 HTHTTPSessionManager::Failure);
  struct Case {
    const char* method;
    Verb verb;
    // True where the parameters travel in the query string with an empty body; false where they
    // form the body and the query stays empty.
    bool inQuery;
  };
  const Case cases[] = {
      {"GET", &HTHTTPSessionManager::GET, true},
      {"DELETE", &HTHTTPSessionManager::DELETE, true},
      {"PUT", &HTHTTPSessionManager::PUT, false},
      {"PATCH", &HTHTTPSessionManager::PATCH, false},
      {"POST", &HTHTTPSessionManager::POST, false},
  };
  pf::Dictionary params{{"n", pf::Value("1")}};
  for (const auto& c : cases) {
    // The count before the call is also the index of the request about to be recorded: the first
    // verb is read at 0, the second at 1, and so on. This holds because each pass sends one
    // request and waits for it.
    std::size_t before = service->server().requestCount();
    bool done = false;
    TaskPtr succeeded;
    pf::Value reply;
    TaskPtr task = ((*manager).*c.verb)(
        "echo", pf::Value(params),
        [&](const TaskPtr& t, const HTResponseObject& object) {
          EXPECT_TRUE(pf::RunLoop::isMainThread());
          succeeded = t;
          reply = object.value();
          done = true;
        },
        [&](const TaskPtr&, const pf::ErrorPtr& e) {
          // The failure block also sets `done`, so an error is reported at once with the verb's
          // name instead of running into the wait's timeout.
          ADD_FAILURE() << c.method << ": " << e->description();
          done = true;
        });
    ASSERT_TRUE(task) << c.method;
    // Only Suspended is ruled out: a started task may already have got further than running by the
    // time it is looked at.
    EXPECT_NE(task->state(), URLSessionTaskState::Suspended) << c.method;
    ASSERT_TRUE(waitOnMain([&] { return done; })) << c.method;
    // The block must receive the very task the verb returned, compared by pointer, so that callers
    // can match a result to its call.
    EXPECT_EQ(succeeded, task) << c.method;
    auto recorded = service->server().requests().at(before);
    EXPECT_EQ(recorded.method, c.method);
    EXPECT_EQ(recorded.path, "/api/echo");
    EXPECT_EQ(recorded.query, c.inQuery ? "n=1" : "") << c.method;
    EXPECT_EQ(recorded.body, c.inQuery ? "" : "n=1") << c.method;
    EXPECT_EQ(reply.get("resCode").integerValue(), 0) << c.method;
  }
}

TEST_F(HTTPSessionManagerTest, HeadSucceedsWithTheTaskAloneAndThePlainBuilderDoesNotStart) {
  TaskPtr got;
  // `got` doubles as the completion flag. After a failure it stays null, so the wait runs out and
  // the assertion ends the test.
  TaskPtr head = manager->HEAD(
      "echo", pf::Value(), [&](const TaskPtr& t) { got = t; },
      [&](const TaskPtr&, const pf::ErrorPtr& e) { ADD_FAILURE() << e->description(); });
  ASSERT_TRUE(waitOnMain([&] { return got != nullptr; }));
  EXPECT_EQ(got, head);
  EXPECT_EQ(service->server().requests().at(0).method, "HEAD");

  // The same method and path as a GET call, but nobody resumes the task. The request count stays
  // at 1, the HEAD from above.
  TaskPtr built = manager->dataTaskWithHTTPMethod("GET", "echo", pf::Value(), nullptr, nullptr);
  ASSERT_TRUE(built);
  EXPECT_EQ(built->state(), URLSessionTaskState::Suspended);
  EXPECT_EQ(service->server().requestCount(), 1u);
}

TEST_F(HTTPSessionManagerTest, RejectedResponseGoesToTheFailureBlockWithTheTask) {
  bool succeeded = false;
  TaskPtr failed;
  pf::ErrorPtr error;
  TaskPtr task = manager->GET(
      "missing", pf::Value(), [&](const TaskPtr&, const HTResponseObject&) { succeeded = true; },
      [&](const TaskPtr& t, const pf::ErrorPtr& e) {
        // `error` is assigned after `failed`, because the wait below watches `error` and the
        // checks then read both.
        failed = t;
        error = e;
      });
  ASSERT_TRUE(waitOnMain([&] { return error != nullptr; }));
  EXPECT_FALSE(succeeded);
  EXPECT_EQ(failed, task);
  EXPECT_EQ(error->code(), HTURLErrorBadServerResponse);
}

TEST_F(HTTPSessionManagerTest, MultipartPostUploadsItsParts) {
  pf::Value reply;
  bool done = false;
  // The extra block before the success block selects the multipart POST. It fills the form while
  // the request is being built, and the resulting task is an upload task, not a data task.
  TaskPtr task = manager->POST(
      "upload", pf::Value(pf::Dictionary{{"user", pf::Value("u1")}}),
      [](HTMultipartFormData& form) {
        const std::string png = "PNGDATA";
        form.appendPartWithFileData(pf::Data(png.begin(), png.end()), "file", "a.png", "image/png");
      },
      [&](const TaskPtr&, const HTResponseObject& object) {
        reply = object.value();
        done = true;
      },
      [&](const TaskPtr&, const pf::ErrorPtr& e) {
        ADD_FAILURE() << e->description();
        done = true;
      });
  ASSERT_TRUE(task);
  EXPECT_EQ(task->kind(), pf::net::URLSessionTask::Kind::Upload);
  ASSERT_TRUE(waitOnMain([&] { return done; }));
  // The parameters become parts ahead of those the block appends, so "user" is part 0 and the file
  // is part 1.
  auto parts = service->server().requests().at(0).parts;
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].name, "user");
  EXPECT_EQ(parts[0].bytes, "u1");
  EXPECT_EQ(parts[1].filename, "a.png");
  EXPECT_EQ(parts[1].bytes, "PNGDATA");
  EXPECT_EQ(reply.get("resData").get("parts").count(), 2u);
}

TEST_F(HTTPSessionManagerTest, CopyKeepsBaseURLAndSerialiserSettingsButNotThePolicy) {
  // Both settings are moved off their defaults first, otherwise a copy that dropped them would
  // look the same as one that kept them.
  manager->requestSerializer()->setValue("v1", "X-Client");
  manager->securityPolicy()->setAllowInvalidCertificates(true);
  auto copy = std::dynamic_pointer_cast<HTHTTPSessionManager>(manager->copy());
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->baseURL()->string(), manager->baseURL()->string());
  // The copy owns serialisers of its own with equal settings: the pointers differ while the
  // "X-Client" header is present in both.
  EXPECT_NE(copy->requestSerializer(), manager->requestSerializer());
  EXPECT_EQ(copy->requestSerializer()->valueForHTTPHeaderField("X-Client"), "v1");
  EXPECT_NE(copy->responseSerializer(), manager->responseSerializer());
  EXPECT_TRUE(std::dynamic_pointer_cast<HTJSONResponseSerializer>(copy->responseSerializer()));
  // Back to false although the source was set to true: permission to accept invalid certificates
  // does not spread through a copy and must be granted again.
  EXPECT_FALSE(copy->securityPolicy()->allowInvalidCertificates());
  EXPECT_NE(copy->session(), manager->session());
}

TEST(HTTPSessionManagerCoding, ComesBackWithItsBaseURLConfigurationAndSerialisers) {
  auto manager = HTHTTPSessionManager::initWithBaseURL(
      pf::URL::parse("https://svc.example/api"),
      pf::net::URLSessionConfiguration::backgroundSessionConfiguration("com.example.bg"));
  manager->requestSerializer()->setValue("v1", "X-Client");
  // A plain serialiser replaces the JSON one a manager starts with, so the cast to JSON further
  // down shows whether decoding restored this object or fell back to the default.
  auto plain = HTHTTPResponseSerializer::serializer();
  plain->setAcceptableStatusCodes(HTHTTPResponseSerializer::StatusCodes{200, 204});
  manager->setResponseSerializer(plain);

  auto decoded = HTHTTPSessionManager::initWithCoder(manager->encodeWithCoder());
  ASSERT_TRUE(decoded);
  // The archived base is the adjusted one, with its trailing slash, and decoding does not add a
  // second.
  EXPECT_EQ(decoded->baseURL()->string(), "https://svc.example/api/");
  EXPECT_EQ(decoded->session()->configuration().identifier, "com.example.bg");
  EXPECT_EQ(decoded->requestSerializer()->valueForHTTPHeaderField("X-Client"), "v1");
  ASSERT_TRUE(decoded->responseSerializer());
  EXPECT_FALSE(std::dynamic_pointer_cast<HTJSONResponseSerializer>(decoded->responseSerializer()));
  EXPECT_EQ(decoded->responseSerializer()->acceptableStatusCodes(), (HTHTTPResponseSerializer::StatusCodes{200, 204}));

  // An archive that names the background session by its identifier alone.
  pf::Value byIdentifier = pf::Value::dictionary({{"identifier", pf::Value("com.example.other")}});
  // This archive holds neither a base URL nor serialisers. The manager must still come up usable:
  // no base, a session with the given identifier and the default JSON response serialiser.
  auto fromIdentifier = HTHTTPSessionManager::initWithCoder(byIdentifier);
  EXPECT_EQ(fromIdentifier->session()->configuration().identifier, "com.example.other");
  EXPECT_FALSE(fromIdentifier->baseURL());
  EXPECT_TRUE(std::dynamic_pointer_cast<HTJSONResponseSerializer>(fromIdentifier->responseSerializer()));
}

}  // namespace
}  // namespace http

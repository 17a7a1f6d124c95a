// The URL session manager against the loopback JSON service: data, upload
// and download tasks, their progress objects, the task notifications that
// follow the tasks' states, completion queues, challenges through the
// security policy, the settable blocks and invalidation.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>

#include "http/HTHTTPResponseSerializer.h"
#include "http/HTURLSessionManager.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/net/URLError.h"
#include "sim/HttpServer.h"
#include "sim/TestCertificates.h"
#include "tests/http/OperationTestSupport.h"
#include "tests/http/SessionTestSupport.h"

namespace http {
namespace {

using pf::net::URLRequest;
using pf::net::URLSessionTaskState;
using testing::TaskNotifications;
using testing::waitOnMain;
using TaskPtr = HTURLSessionManager::TaskPtr;

// What a completion handler was called with.
struct Completion {
  // The flag the tests wait on. It is a plain bool, so it suits handlers that run on the main
  // thread; the test with its own completion queue uses atomics instead.
  bool called = false;
  bool onMain = false;
  std::optional<pf::net::URLResponse> response;
  HTResponseObject object;
  pf::ErrorPtr error;

  // The handler captures `this`, so the Completion must stay in place, neither moved nor
  // destroyed, until the task has completed.
  HTURLSessionManager::CompletionHandler handler() {
    return [this](const std::optional<pf::net::URLResponse>& r, const HTResponseObject& o, const pf::ErrorPtr& e) {
      onMain = pf::RunLoop::isMainThread();
      response = r;
      object = o;
      error = e;
      // Set last, so that a test that sees it true finds the other fields filled in.
      called = true;
    };
  }
};

URLRequest request(const std::string& url) { return URLRequest::withString(url); }

class SessionManagerTest : public testing::JsonServiceTest {
 protected:
  void SetUp() override {
    JsonServiceTest::SetUp();
    // A new manager for each test, so blocks, serializers and policies set in one do not reach the
    // next.
    manager = HTURLSessionManager::init();
  }
  std::shared_ptr<HTURLSessionManager> manager;
};

TEST_F(SessionManagerTest, DataTaskCompletesWithTheDecodedBodyThenPostsComplete) {
  Completion done;
  TaskPtr task = manager->dataTaskWithRequest(request(service->url("/api/echo?q=1")), done.handler());
  ASSERT_TRUE(task);
  // Tasks start suspended, which leaves time to register observers before anything can be posted.
  EXPECT_EQ(task->state(), URLSessionTaskState::Suspended);
  TaskNotifications seen(task.get());
  // Only its address is used, as the key under which the observer below is added and removed.
  std::vector<std::string> order;
  seen.names.reserve(4);
  bool handlerBeforeComplete = false;
  // Copies done.called at the moment the notification arrives. Checking both flags afterwards
  // would show that both happened, but not which came first.
  pf::NotificationCenter::defaultCenter().addObserver(&order, HTNetworkingTaskDidCompleteNotification, task.get(),
                                                      [&](const pf::Notification&) { handlerBeforeComplete = done.called; });

  task->resume();
  // Waits for the notification and not for the handler, because the notification is the later of
  // the two and everything checked below is then in place.
  ASSERT_TRUE(waitOnMain([&] { return seen.count(HTNetworkingTaskDidCompleteNotification) == 1; }));
  // The block refers to locals of this test, so it has to be removed before they go out of scope.
  pf::NotificationCenter::defaultCenter().removeObserver(&order);

  EXPECT_TRUE(done.onMain);
  EXPECT_TRUE(handlerBeforeComplete);
  EXPECT_FALSE(done.error);
  ASSERT_TRUE(done.response);
  EXPECT_EQ(done.response->statusCode(), 200);
  EXPECT_EQ(done.object.value().get("resData").get("method").stringValue(), "GET");
  // Comparing the whole list also rules out extra notifications, such as a second resume.
  EXPECT_EQ(seen.names, (std::vector<std::string>{HTNetworkingTaskDidResumeNotification,
                                                  HTNetworkingTaskDidCompleteNotification}));

  const pf::Value& info = seen.last.userInfo;
  // The serializer travels in the user info inside a reference object, so it is unwrapped before
  // it is compared with the manager's.
  auto serializer = info.get(HTNetworkingTaskDidCompleteResponseSerializerKey).objectAs<HTResponseSerializerReference>();
  ASSERT_TRUE(serializer);
  EXPECT_EQ(serializer->serializer(), manager->responseSerializer());
  // The raw bytes are passed along beside the decoded object, so an observer can read the body
  // without decoding the response again.
  ASSERT_TRUE(info.get(HTNetworkingTaskDidCompleteResponseDataKey).isData());
  std::string body(info.get(HTNetworkingTaskDidCompleteResponseDataKey).data().begin(),
                   info.get(HTNetworkingTaskDidCompleteResponseDataKey).data().end());
  EXPECT_NE(body.find("\"resCode\""), std::string::npos);
  EXPECT_EQ(info.get(HTNetworkingTaskDidCompleteSerializedResponseKey).get("resCode").integerValue(), 0);
  // Keys that do not apply read as nil: there was no error, and a data task has no file to name.
  EXPECT_TRUE(info.get(HTNetworkingTaskDidCompleteErrorKey).isNil());
  EXPECT_TRUE(info.get(HTNetworkingTaskDidCompleteAssetPathKey).isNil());
  EXPECT_EQ(info.get(pf::net::kNetworkingOperationRequestURLKey).stringValue(), service->url("/api/echo?q=1"));
  // Completed: the manager lets go of its delegate. It does so on the
  // session's own queue, which may still be at it when the completion has
  // reached this thread.
  pf::RunLoop::main().runUntil([&] { return !manager->delegateForTask(task); }, 30);
  // The result of the wait is dropped, so this check is what reports a delegate still held after
  // 30 seconds.
  EXPECT_FALSE(manager->delegateForTask(task));
}

TEST_F(SessionManagerTest, RejectedResponseCompletesWithObjectAndErrorWhileAFailedTaskHasNoObject) {
  Completion notFound;
  // Not tied to a task: it counts completions of both tasks below, which is why the second wait
  // expects 2.
  TaskNotifications seen;
  TaskPtr missing = manager->dataTaskWithRequest(request(service->url("/api/missing")), notFound.handler());
  missing->resume();
  ASSERT_TRUE(waitOnMain([&] { return seen.count(HTNetworkingTaskDidCompleteNotification) == 1; }));
  ASSERT_TRUE(notFound.error);
  // The 404 is rejected with the library's own error code, yet its JSON body is still decoded and
  // handed over beside the error.
  EXPECT_EQ(notFound.error->code(), HTURLErrorBadServerResponse);
  EXPECT_EQ(notFound.object.value().get("resCode").integerValue(), 404);
  EXPECT_FALSE(seen.last.userInfo.get(HTNetworkingTaskDidCompleteSerializedResponseKey).isNil());
  auto error = seen.last.userInfo.get(HTNetworkingTaskDidCompleteErrorKey).objectAs<HTErrorReference>();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->error()->code(), HTURLErrorBadServerResponse);

  // A cancelled task: nil object, the task's error, no serialisation.
  service->setDownload(std::string(64 * 1024, 'x'), "\"e1\"");
  // The server stops after 1024 of 65536 bytes, so the task cannot have finished by the time it is
  // cancelled.
  service->holdDownloadAfter(1024);
  Completion cancelled;
  TaskPtr held = manager->dataTaskWithRequest(request(service->url("/files/blob")), cancelled.handler());
  held->resume();
  // The missing page was the first request, so the second one is the download now being held.
  ASSERT_TRUE(service->server().waitForRequests(2));
  held->cancel();
  ASSERT_TRUE(waitOnMain([&] { return seen.count(HTNetworkingTaskDidCompleteNotification) == 2; }));
  // Released only after the completion has arrived, so the held bytes cannot get through before
  // the cancellation takes effect.
  service->releaseDownloads();
  ASSERT_TRUE(cancelled.error);
  EXPECT_EQ(cancelled.error->code(), pf::net::kURLErrorCancelled);
  EXPECT_TRUE(cancelled.object.isNil());
  EXPECT_TRUE(seen.last.userInfo.get(HTNetworkingTaskDidCompleteSerializedResponseKey).isNil());
  // Whatever was received is still passed on as data, even though nothing was serialised from it.
  EXPECT_TRUE(seen.last.userInfo.get(HTNetworkingTaskDidCompleteResponseDataKey).isData());
  auto cancelError = seen.last.userInfo.get(HTNetworkingTaskDidCompleteErrorKey).objectAs<HTErrorReference>();
  ASSERT_TRUE(cancelError);
  EXPECT_EQ(cancelError->error()->code(), pf::net::kURLErrorCancelled);
}

TEST_F(SessionManagerTest, ProgressObjectsFollowTheKindOfTaskAndItsExpectedSize) {
  TaskPtr data = manager->dataTaskWithRequest(request(service->url("/api/echo")), nullptr);
  ASSERT_TRUE(manager->uploadProgressForTask(data));
  // A request without a body has an upload total of 0, not the -1 that stands for an unknown
  // length further down.
  EXPECT_EQ(manager->uploadProgressForTask(data)->totalUnitCount(), 0);
  // A data task has one progress object, returned for both directions.
  EXPECT_EQ(manager->uploadProgressForTask(data), manager->downloadProgressForTask(data));

  URLRequest post = request(service->url("/api/upload"));
  post.setHTTPMethod("POST");
  testing::TempDir dir;
  const std::string file = dir.file("body.txt");
  { std::ofstream(file) << "from a file"; }
  enum class Source { Data, File, Stream };
  struct Case {
    const char* name;
    std::optional<std::string> contentLength;
    Source source;
    // The length known when the task is created: "hello" is 5 bytes and "from a file" is 11. A
    // stream cannot be measured, so its total is -1 unless the request's Content-Length gives it,
    // here 12 for "hello, world".
    std::int64_t expected;
  };
  const Case cases[] = {
      {"body data", std::nullopt, Source::Data, 5},
      {"file", std::nullopt, Source::File, 11},
      {"stream without length", std::nullopt, Source::Stream, -1},
      {"stream with length", "12", Source::Stream, 12},
  };
  for (const auto& c : cases) {
    // A copy for each case, so a header or stream set for one does not carry over into the next.
    URLRequest r = post;
    if (c.contentLength) r.setValue(*c.contentLength, "Content-Length");
    if (c.source == Source::Stream) r.setHTTPBodyStream(pf::InputStream::withData("hello, world"));
    pf::ProgressPtr out;
    // The tasks are not resumed: the totals are checked as they stand right after creation, before
    // a byte is sent.
    TaskPtr task = c.source == Source::Stream ? manager->uploadTaskWithStreamedRequest(r, &out, nullptr)
                   : c.source == Source::File
                       ? manager->uploadTaskWithRequest(r, pf::URL::fileURL(file), &out, nullptr)
                       : manager->uploadTaskWithRequest(r, std::string("hello"), &out, nullptr);
    ASSERT_TRUE(task) << c.name;
    ASSERT_TRUE(out) << c.name;
    // The out parameter and the later lookup must give the same object, or a caller could end up
    // watching one that does not move.
    EXPECT_EQ(out, manager->uploadProgressForTask(task)) << c.name;
    EXPECT_EQ(out->totalUnitCount(), c.expected) << c.name;
  }

  // A task this manager did not make has none.
  auto other = HTURLSessionManager::init();
  // Made by a second manager. Progress is looked up among a manager's own tasks, so this one is
  // unknown here, and a null task is answered the same way.
  TaskPtr foreign = other->dataTaskWithRequest(request(service->url("/api/echo")), nullptr);
  EXPECT_FALSE(manager->uploadProgressForTask(foreign));
  EXPECT_FALSE(manager->downloadProgressForTask(foreign));
  EXPECT_FALSE(manager->downloadProgressForTask(nullptr));
}

TEST_F(SessionManagerTest, UploadProgressReachesTheBodySizeAndItsHandlersDriveTheTask) {
  URLRequest post = request(service->url("/api/echo"));
  post.setHTTPMethod("POST");
  post.setValue("application/x-www-form-urlencoded", "Content-Type");
  // 5 bytes of "note=" and 3000 of 'a' make 3005, the figure that the progress and the block must
  // both reach.
  const std::string body = "note=" + std::string(3000, 'a');
  pf::ProgressPtr progress;
  Completion done;
  // Atomic because the block need not run on the thread that reads the value.
  std::atomic<std::int64_t> lastExpected{0};
  // The last argument is the whole size expected, not the bytes sent so far.
  manager->setTaskDidSendBodyDataBlock([&](pf::net::URLSession&, const TaskPtr&, std::int64_t, std::int64_t,
                                           std::int64_t expected) { lastExpected = expected; });
  TaskPtr task = manager->uploadTaskWithRequest(post, body, &progress, done.handler());
  task->resume();
  ASSERT_TRUE(waitOnMain([&] { return done.called; }));
  EXPECT_FALSE(done.error);
  EXPECT_EQ(progress->totalUnitCount(), static_cast<std::int64_t>(body.size()));
  EXPECT_EQ(progress->completedUnitCount(), static_cast<std::int64_t>(body.size()));
  EXPECT_EQ(lastExpected.load(), static_cast<std::int64_t>(body.size()));

  // Pausing the progress suspends its task; cancelling it cancels the task.
  // The reply is held back so the task is still running when it is paused.
  service->server().setFault("/api/echo", sim::Fault{std::chrono::milliseconds(20000), {}, false, false});
  pf::ProgressPtr second;
  Completion cancelled;
  TaskPtr other = manager->uploadTaskWithRequest(post, body, &second, cancelled.handler());
  other->resume();
  // The state is read right after this with no wait in between, so pausing has to suspend the task
  // before it returns.
  second->pause();
  EXPECT_EQ(other->state(), URLSessionTaskState::Suspended);
  // Cancelled while suspended: the task must still reach its completion handler and not stay
  // paused for good.
  second->cancel();
  ASSERT_TRUE(waitOnMain([&] { return cancelled.called; }));
  ASSERT_TRUE(cancelled.error);
  EXPECT_EQ(cancelled.error->code(), pf::net::kURLErrorCancelled);
}

// Label concurrency: the task's state changes come from the caller's thread
// and the delegate queue; the notifications go out on the main queue.
TEST_F(SessionManagerTest, StateChangesBecomeResumeAndSuspendNotifications) {
  service->setDownload(std::string(64 * 1024, 'y'), "\"e2\"");
  // Holding the rest of the body keeps the task unfinished while it is suspended and resumed
  // below.
  service->holdDownloadAfter(1024);
  // The body is a run of 'y' and no JSON, so a serializer that hands back the raw bytes is needed
  // for a completion without error.
  manager->setResponseSerializer(HTHTTPResponseSerializer::serializer());
  Completion done;
  TaskPtr task = manager->dataTaskWithRequest(request(service->url("/files/blob")), done.handler());
  TaskNotifications seen(task.get());
  task->resume();
  // Makes sure the task has really started before it is suspended.
  ASSERT_TRUE(service->server().waitForRequests(1));
  task->suspend();
  task->resume();
  service->releaseDownloads();
  // Two waits, because the handler runs before the complete notification is posted; after the
  // first one the list could still be one short.
  ASSERT_TRUE(waitOnMain([&] { return done.called; }));
  ASSERT_TRUE(waitOnMain([&] { return seen.count(HTNetworkingTaskDidCompleteNotification) == 1; }));
  EXPECT_FALSE(done.error);
  EXPECT_EQ(done.object.value().data().size(), 64u * 1024);
  // Each change posts once and in order. The second resume is a notification of its own and is not
  // merged with the first.
  EXPECT_EQ(seen.names, (std::vector<std::string>{HTNetworkingTaskDidResumeNotification,
                                                  HTNetworkingTaskDidSuspendNotification,
                                                  HTNetworkingTaskDidResumeNotification,
                                                  HTNetworkingTaskDidCompleteNotification}));
}

TEST_F(SessionManagerTest, EqualCancellingOrCompletedStatesPostNothing) {
  TaskPtr task = manager->dataTaskWithRequest(request(service->url("/api/echo")), nullptr);
  TaskNotifications seen(task.get());
  struct Case {
    URLSessionTaskState from, to;
  };
  // The task itself stays suspended: the current state decides which
  // notification a real change posts.
  manager->observeTaskState(task, URLSessionTaskState::Suspended, URLSessionTaskState::Suspended);
  // Called by hand with equal old and new states. No change took place, so nothing may be posted,
  // whichever state it is.
  manager->observeTaskState(task, URLSessionTaskState::Running, URLSessionTaskState::Running);
  // Cancelled before the loop, so the task is neither running nor suspended when the real changes
  // away from Running are reported.
  task->cancel();
  for (auto to : {URLSessionTaskState::Canceling, URLSessionTaskState::Completed}) {
    manager->observeTaskState(task, URLSessionTaskState::Running, to);
  }
  // A task that was never resumed still goes on to Completed once cancelled.
  ASSERT_TRUE(waitOnMain([&] { return task->state() == URLSessionTaskState::Completed; }));
  // Let anything queued for the main queue run.
  bool drained = false;
  // The main queue runs its blocks in order, so once this one has run, any notification queued
  // earlier has been delivered. Without it the zero counts below could simply be read too early.
  pf::dispatch::async(pf::dispatch::mainQueue(), [&] { drained = true; });
  ASSERT_TRUE(waitOnMain([&] { return drained; }));
  EXPECT_EQ(seen.count(HTNetworkingTaskDidResumeNotification), 0u);
  EXPECT_EQ(seen.count(HTNetworkingTaskDidSuspendNotification), 0u);
}

TEST_F(SessionManagerTest, DownloadsMoveToTheTaskDestinationOrTheManagerDestination) {
  testing::TempDir dir;
  service->setDownload("file body", "\"e3\"");
  // "file body" is not JSON. With the manager's default serializer the second download, which does
  // serialise its body, could not be relied on to end without error.
  manager->setResponseSerializer(HTHTTPResponseSerializer::serializer());

  // The task's own destination: the response object is the destination.
  const std::string own = dir.file("own.bin");
  Completion first;
  // The destination block is given the temporary file while it still exists and returns where it
  // should go. The move follows the block's return, so the block must not move the file itself.
  TaskPtr task = manager->downloadTaskWithRequest(
      request(service->url("/files/blob")), nullptr,
      [&](const pf::URL& temporary, const std::optional<pf::net::URLResponse>& response) {
        EXPECT_TRUE(pf::FileManager::fileExists(temporary.path()));
        EXPECT_TRUE(response && response->statusCode() == 200);
        return std::optional<pf::URL>(pf::URL::fileURL(own));
      },
      first.handler());
  // This task's notifications only: one that an earlier case's task posts
  // late must not end the wait before this download is done.
  TaskNotifications seen(task.get());
  task->resume();
  ASSERT_TRUE(waitOnMain([&] { return seen.count(HTNetworkingTaskDidCompleteNotification) == 1; }));
  EXPECT_FALSE(first.error);
  EXPECT_EQ(first.object.value().stringValue(), pf::URL::fileURL(own).string());
  EXPECT_EQ(seen.last.userInfo.get(HTNetworkingTaskDidCompleteAssetPathKey).stringValue(),
            pf::URL::fileURL(own).string());
  // Asset path and response data exclude each other: a download with its own destination names the
  // file and gives no bytes.
  EXPECT_TRUE(seen.last.userInfo.get(HTNetworkingTaskDidCompleteResponseDataKey).isNil());
  auto bytes = pf::FileManager::readFile(own);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "file body");

  // The manager's block: the file moves, but the completion serialises the
  // (empty) body and names no asset path.
  const std::string shared = dir.file("shared.bin");
  // Set for the whole manager, this block goes before a task's own destination block, which from
  // now on is not called at all.
  manager->setDownloadTaskDidFinishDownloadingBlock(
      [&](pf::net::URLSession&, const TaskPtr&, const pf::URL&) { return std::optional<pf::URL>(pf::URL::fileURL(shared)); });
  Completion second;
  TaskPtr other = manager->downloadTaskWithRequest(
      request(service->url("/files/blob")), nullptr,
      [&](const pf::URL&, const std::optional<pf::net::URLResponse>&) {
        ADD_FAILURE() << "the task's destination is not asked";
        return std::optional<pf::URL>();
      },
      second.handler());
  // A separate observer for the second task, so that the first one's completion cannot end this
  // wait.
  TaskNotifications seenOther(other.get());
  other->resume();
  ASSERT_TRUE(waitOnMain([&] { return seenOther.count(HTNetworkingTaskDidCompleteNotification) == 1; }));
  EXPECT_FALSE(second.error);
  EXPECT_TRUE(pf::FileManager::fileExists(shared));
  ASSERT_TRUE(second.object.value().isData());
  EXPECT_TRUE(second.object.value().data().empty());
  EXPECT_TRUE(seenOther.last.userInfo.get(HTNetworkingTaskDidCompleteAssetPathKey).isNil());
}

TEST_F(SessionManagerTest, DownloadThatCannotBeMovedIsReportedAndStillCompletes) {
  testing::TempDir dir;
  service->setDownload("new", "\"e4\"");
  manager->setResponseSerializer(HTHTTPResponseSerializer::serializer());
  // The destination exists beforehand, which is what makes the move fail. The contents "old" and
  // "new" show afterwards which file survived.
  const std::string taken = dir.file("taken.bin");
  { std::ofstream(taken) << "old"; }
  // Both are atomic because the notification may be posted from a thread other than the one that
  // checks them.
  std::atomic<const void*> failedObject{nullptr};
  std::atomic<bool> failed{false};
  // Observes any sender, so that the comparison below can show that the notification carries the
  // task as its object.
  pf::NotificationCenter::defaultCenter().addObserver(
      &failed, HTURLSessionDownloadTaskDidFailToMoveFileNotification, nullptr, [&](const pf::Notification& n) {
        failedObject = n.object;
        // Set after the object, so that whoever sees the flag also sees which task it was for.
        failed = true;
      });
  Completion done;
  TaskPtr task = manager->downloadTaskWithRequest(
      request(service->url("/files/blob")), nullptr,
      [&](const pf::URL&, const std::optional<pf::net::URLResponse>&) {
        return std::optional<pf::URL>(pf::URL::fileURL(taken));
      },
      done.handler());
  task->resume();
  ASSERT_TRUE(waitOnMain([&] { return done.called; }));
  pf::NotificationCenter::defaultCenter().removeObserver(&failed);
  // Checked without a wait of its own: the move is tried before the completion handler runs, so
  // the failure has been posted by now.
  EXPECT_TRUE(failed.load());
  EXPECT_EQ(failedObject.load(), task.get());
  // The failed move is not passed to the handler as an error. A caller who needs to know has to
  // observe the notification.
  EXPECT_FALSE(done.error);
  // The destination is still reported, and the old file is left alone.
  EXPECT_EQ(done.object.value().stringValue(), pf::URL::fileURL(taken).string());
  auto bytes = pf::FileManager::readFile(taken);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "old");
}

TEST_F(SessionManagerTest, CompletionRunsOnTheChosenQueueWithinTheChosenGroup) {
  auto queue = pf::dispatch::createSerialQueue("session-test.completion");
  pf::dispatch::Group group;
  manager->setCompletionQueue(queue);
  // The test waits on its local `group` below, so the manager has to enter and leave that same
  // group and not a separate one.
  manager->setCompletionGroup(group);
  // Atomics, because the handler runs on `queue` while the main thread waits for it.
  std::atomic<bool> onQueue{false};
  std::atomic<bool> called{false};
  TaskPtr task = manager->dataTaskWithRequest(
      request(service->url("/api/echo")),
      [&](const std::optional<pf::net::URLResponse>&, const HTResponseObject&, const pf::ErrorPtr&) {
        onQueue = pf::dispatch::isCurrent(queue);
        called = true;
      });
  task->resume();
  ASSERT_TRUE(service->server().waitForRequests(1));
  // The group cannot be empty before the handler ran.
  ASSERT_TRUE(waitOnMain([&] { return called.load(); }));
  // `called` turns true inside the handler, so this wait covers the remainder: the group is empty
  // only once the handler's block is done.
  EXPECT_TRUE(group.wait(60));
  EXPECT_TRUE(onQueue.load());
}

TEST_F(SessionManagerTest, ServerTrustGoesThroughTheSecurityPolicy) {
  // A server of its own beside the service, with a certificate that no trusted CA has signed. The
  // service's certificate passes without any allowance.
  auto selfSigned = sim::HttpServer::startTLS(sim::TestCertificates::makeSelfSigned());
  selfSigned->route("GET", "/ping", sim::Reply{200, "{\"ok\":true}", "application/json", {}});
  struct Case {
    const char* name;
    std::string url;
    // Goes into the policy of the case. The two self-signed cases differ in nothing else, so the
    // flag alone decides between them.
    bool allowInvalid;
    bool accepted;
  };
  const Case cases[] = {
      {"trusted CA", service->url("/api/echo"), false, true},
      {"self-signed", selfSigned->url("/ping"), false, false},
      {"self-signed, invalid allowed", selfSigned->url("/ping"), true, true},
  };
  for (const auto& c : cases) {
    auto policy = HTSecurityPolicy::defaultPolicy();
    policy->setAllowInvalidCertificates(c.allowInvalid);
    // Set before the task is made, so the challenge of this case meets this case's policy and not
    // the one before.
    manager->setSecurityPolicy(policy);
    Completion done;
    // The task is not kept here; once resumed it runs to its completion without a pointer of the
    // test's.
    manager->dataTaskWithRequest(request(c.url), done.handler())->resume();
    ASSERT_TRUE(waitOnMain([&] { return done.called; })) << c.name;
    if (c.accepted) {
      // The message is built only if the check fails, so the error is not null when it is
      // dereferenced.
      EXPECT_FALSE(done.error) << c.name << ": " << done.error->description();
    } else {
      ASSERT_TRUE(done.error) << c.name;
      // A refused server shows up as a cancelled authentication, which differs from the plain
      // cancelled code a task gets from cancel().
      EXPECT_EQ(done.error->code(), pf::net::kURLErrorUserCancelledAuthentication) << c.name;
    }
  }

  // Another method gets the session's default handling: the 401 arrives.
  Completion basic;
  // The last case left a policy that allows invalid certificates, so the default one is put back
  // first.
  manager->setSecurityPolicy(HTSecurityPolicy::defaultPolicy());
  manager->dataTaskWithRequest(request(service->url("/api/private")), basic.handler())->resume();
  ASSERT_TRUE(waitOnMain([&] { return basic.called; }));
  ASSERT_TRUE(basic.response);
  // The policy judges server trust and no other kind of challenge, so the 401 comes through as an
  // ordinary response.
  EXPECT_EQ(basic.response->statusCode(), 401);
}

TEST_F(SessionManagerTest, SettableBlocksDecideTheSessionsAnswers) {
  // "Responds to" follows the four optional blocks.
  struct Case {
    const char* selector;
    // Installs the block that belongs to the selector. It runs between the two checks of its case.
    std::function<void()> set;
  };
  // The blocks stay installed after the loop, and the two loads at the end of the test run under
  // them.
  const Case cases[] = {
      {"URLSession:dataTask:willCacheResponse:completionHandler:",
       [&] {
         manager->setDataTaskWillCacheResponseBlock(
             [](pf::net::URLSession&, const TaskPtr&, const pf::net::CachedURLResponse&) {
               return std::optional<pf::net::CachedURLResponse>();
             });
       }},
      {"URLSession:task:willPerformHTTPRedirection:newRequest:completionHandler:",
       [&] {
         manager->setTaskWillPerformHTTPRedirectionBlock(
             [](pf::net::URLSession&, const TaskPtr&, const pf::net::URLResponse&, const URLRequest&) {
               return std::optional<URLRequest>();
             });
       }},
      {"URLSession:dataTask:didReceiveResponse:completionHandler:",
       [&] {
         manager->setDataTaskDidReceiveResponseBlock([](pf::net::URLSession&, const TaskPtr&,
                                                        const pf::net::URLResponse&) {
           return pf::net::ResponseDisposition::Cancel;
         });
       }},
      {"URLSessionDidFinishEventsForBackgroundURLSession:",
       [&] { manager->setDidFinishEventsForBackgroundURLSessionBlock([](pf::net::URLSession&) {}); }},
  };
  for (const auto& c : cases) {
    // Each selector is checked just before its own block is set, so this also shows that the
    // blocks set for earlier cases did not turn it on.
    EXPECT_FALSE(manager->respondsToSelector(c.selector)) << c.selector;
    c.set();
    EXPECT_TRUE(manager->respondsToSelector(c.selector)) << c.selector;
  }
  // A method that depends on no block is answered with true from the start, and an unknown
  // selector with false.
  EXPECT_TRUE(manager->respondsToSelector("URLSession:task:didCompleteWithError:"));
  EXPECT_FALSE(manager->respondsToSelector("URLSession:somethingElse:"));

  // The redirect block stops at the redirect; the response block cancels.
  Completion redirected;
  manager->dataTaskWithRequest(request(service->url("/api/redirect")), redirected.handler())->resume();
  ASSERT_TRUE(waitOnMain([&] { return redirected.called; }));
  ASSERT_TRUE(redirected.response);
  // The redirect's own status arrives and not that of its target, so the block's empty answer kept
  // it from being followed.
  EXPECT_EQ(redirected.response->statusCode(), 302);

  Completion refused;
  manager->dataTaskWithRequest(request(service->url("/api/echo")), refused.handler())->resume();
  ASSERT_TRUE(waitOnMain([&] { return refused.called; }));
  ASSERT_TRUE(refused.error);
  // Cancelling from the response block looks to the caller like a cancelled task.
  EXPECT_EQ(refused.error->code(), pf::net::kURLErrorCancelled);
}

// A download cancelled for resume data goes on from there through the
// manager: the resume block hears the offset, the progress covers the whole
// body and the destination gets every byte.
TEST_F(SessionManagerTest, DownloadFromResumeDataGoesOnWhereTheCancelledOneStopped) {
  testing::TempDir dir;
  std::string blob;
  // The letters repeat every 26 bytes, and 1000 is not a multiple of 26. The byte at offset 1000
  // is 'm' (1000 % 26 = 12), so a file that started over at 'a' there would differ from the blob.
  for (int i = 0; i < 3000; ++i) blob += static_cast<char>('a' + i % 26);
  service->setDownload(blob, "\"b1\"");
  // Stops the server at exactly 1000 bytes, which fixes the offset the resumed download has to
  // start from.
  service->holdDownloadAfter(1000);
  TaskPtr first = manager->downloadTaskWithRequest(request(service->url("/files/blob")), nullptr, nullptr, nullptr);
  first->resume();
  // Waits for the bytes to be counted on the client's side. That the server has sent them would
  // not be enough, because the resume offset follows what was received.
  ASSERT_TRUE(waitOnMain([&] { return first->countOfBytesReceived() == 1000; }));
  std::optional<std::string> resumeData;
  std::atomic<bool> answered{false};
  first->cancelByProducingResumeData([&](std::optional<std::string> data) {
    resumeData = std::move(data);
    // Written after resumeData, which is a plain object: the main thread reads the data only once
    // it has seen this flag.
    answered = true;
  });
  ASSERT_TRUE(waitOnMain([&] { return answered.load(); }));
  // Lets the server send whole bodies again, otherwise the resumed download would be held as well.
  service->releaseDownloads();
  ASSERT_TRUE(resumeData);

  // Starting from -1 tells a block that was never called from one that reported offset 0.
  std::atomic<std::int64_t> resumedAt{-1}, resumedTotal{-1};
  manager->setDownloadTaskDidResumeBlock([&](pf::net::URLSession&, const TaskPtr&, std::int64_t at, std::int64_t total) {
    resumedAt = at;
    resumedTotal = total;
  });
  const std::string target = dir.file("blob.bin");
  Completion done;
  pf::ProgressPtr progress;
  TaskPtr task = manager->downloadTaskWithResumeData(
      *resumeData, &progress,
      [&](const pf::URL&, const std::optional<pf::net::URLResponse>&) {
        return std::optional<pf::URL>(pf::URL::fileURL(target));
      },
      done.handler());
  ASSERT_TRUE(task);
  ASSERT_TRUE(progress);
  task->resume();
  ASSERT_TRUE(waitOnMain([&] { return done.called; }));
  EXPECT_FALSE(done.error);
  EXPECT_EQ(resumedAt.load(), 1000);
  EXPECT_EQ(resumedTotal.load(), 3000);
  // The bytes from before the cancellation count too: 1000 already there and 2000 fetched now give
  // 3000, not 2000.
  EXPECT_EQ(progress->totalUnitCount(), 3000);
  EXPECT_EQ(progress->completedUnitCount(), 3000);
  auto bytes = pf::FileManager::readFile(target);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), blob);
}

TEST_F(SessionManagerTest, TaskListsAnswerForTheFourKeyPathsOnly) {
  TaskPtr data = manager->dataTaskWithRequest(request(service->url("/api/echo")), nullptr);
  TaskPtr download = manager->downloadTaskWithRequest(request(service->url("/files/blob")), nullptr, nullptr, nullptr);
  // Neither task is resumed, so they cannot finish and drop out of the lists while these are
  // compared.
  EXPECT_EQ(manager->dataTasks(), (HTURLSessionManager::Tasks{data}));
  EXPECT_EQ(manager->downloadTasks(), (HTURLSessionManager::Tasks{download}));
  EXPECT_TRUE(manager->uploadTasks().empty());
  EXPECT_EQ(manager->tasks(), (HTURLSessionManager::Tasks{data, download}));
  // An unknown key path gives no list at all, which differs from the empty list for a known kind
  // without tasks.
  EXPECT_FALSE(manager->tasksForKeyPath("runningTasks"));
  // Data that cannot be resumed from gives a null task, so a caller has to check the result before
  // resuming it.
  EXPECT_FALSE(manager->downloadTaskWithResumeData("not resume data", nullptr, nullptr, nullptr));
}

TEST_F(SessionManagerTest, DataTaskTurnedDownloadTaskKeepsItsDelegate) {
  Completion done;
  // Two separate tasks stand for the one that turns into the other. The change is reported by hand
  // below, so no server has to bring it about.
  TaskPtr data = manager->dataTaskWithRequest(request(service->url("/api/echo")), done.handler());
  TaskPtr download = manager->downloadTaskWithRequest(request(service->url("/files/blob")), nullptr, nullptr, nullptr);
  // Kept so that the test can tell the same delegate moved to the download task from a new one
  // made in its place.
  auto delegate = manager->delegateForTask(data);
  ASSERT_TRUE(delegate);
  TaskPtr seenData, seenDownload;
  manager->setDataTaskDidBecomeDownloadTaskBlock(
      [&](pf::net::URLSession&, const TaskPtr& from, const TaskPtr& to) {
        seenData = from;
        seenDownload = to;
      });
  // Moves the delegate from the data task to the download task, where it takes the place of the
  // one the download was created with.
  manager->didBecomeDownloadTask(*manager->session(), data, download);
  EXPECT_FALSE(manager->delegateForTask(data));
  EXPECT_EQ(manager->delegateForTask(download), delegate);
  EXPECT_EQ(seenData, data);
  EXPECT_EQ(seenDownload, download);

  // The download task now carries the data task's completion handler and
  // its state notifications.
  TaskNotifications seen(download.get());
  service->setDownload("moved", "\"e7\"");
  // "moved" is not JSON, so the raw serializer is needed for the completion to carry no error.
  manager->setResponseSerializer(HTHTTPResponseSerializer::serializer());
  download->resume();
  // `done` was given to the data task, so its being called here shows that the handler moved along
  // with the delegate.
  ASSERT_TRUE(waitOnMain([&] { return done.called && seen.count(HTNetworkingTaskDidCompleteNotification) == 1; }));
  // A state observed twice, once from the task's creation and once from the move, would make this
  // 2.
  EXPECT_EQ(seen.count(HTNetworkingTaskDidResumeNotification), 1u);
  EXPECT_FALSE(done.error);
}

TEST_F(SessionManagerTest, InvalidatingCancelsRunningTasksAndForgetsEveryDelegate) {
  service->setDownload(std::string(64 * 1024, 'z'), "\"e5\"");
  service->holdDownloadAfter(1024);
  std::atomic<bool> invalidated{false};
  // Limited to this manager's session, so that another session's invalidation cannot set the flag.
  pf::NotificationCenter::defaultCenter().addObserver(&invalidated, HTURLSessionDidInvalidateNotification,
                                                      manager->session().get(),
                                                      [&](const pf::Notification&) { invalidated = true; });
  Completion running;
  TaskPtr task = manager->dataTaskWithRequest(request(service->url("/files/blob")), running.handler());
  // Never resumed and without a handler, to show that invalidating also drops the delegate of a
  // task that was not running.
  TaskPtr idle = manager->dataTaskWithRequest(request(service->url("/api/echo")), nullptr);
  task->resume();
  // The first task must be in flight before the session is invalidated, or this would not test the
  // cancelling of a running one.
  ASSERT_TRUE(service->server().waitForRequests(1));
  manager->invalidateSessionCancelingTasks(true);
  // Waits for both together, since the test takes no view on whether the handler or the
  // notification comes first.
  ASSERT_TRUE(waitOnMain([&] { return running.called && invalidated.load(); }));
  service->releaseDownloads();
  pf::NotificationCenter::defaultCenter().removeObserver(&invalidated);
  ASSERT_TRUE(running.error);
  EXPECT_EQ(running.error->code(), pf::net::kURLErrorCancelled);
  ASSERT_TRUE(waitOnMain([&] { return !manager->delegateForTask(idle); }));
  // An invalidated session makes no more tasks, and the manager passes that on as a null task.
  EXPECT_FALSE(manager->dataTaskWithRequest(request(service->url("/api/echo")), nullptr));
}

TEST_F(SessionManagerTest, RunningTaskKeepsItsManagerUntilItEnds) {
  service->setDownload("late body", "\"e6\"");
  // 4 of the 9 bytes of "late body" are sent, so the response is still incomplete when the manager
  // is released.
  service->holdDownloadAfter(4);
  manager->setResponseSerializer(HTHTTPResponseSerializer::serializer());
  Completion done;
  TaskNotifications seen;
  // Watches the manager without keeping it alive.
  std::weak_ptr<HTURLSessionManager> weak = manager;
  TaskPtr task = manager->dataTaskWithRequest(request(service->url("/files/blob")), done.handler());
  task->resume();
  ASSERT_TRUE(service->server().waitForRequests(1));
  // Gives up the test's own hold on the manager. That it has not expired on the next line is due
  // to the running task.
  manager.reset();
  EXPECT_FALSE(weak.expired());
  service->releaseDownloads();
  ASSERT_TRUE(waitOnMain([&] { return seen.count(HTNetworkingTaskDidCompleteNotification) == 1; }));
  EXPECT_TRUE(done.called);
  EXPECT_FALSE(done.error);
  ASSERT_TRUE(done.object.value().isData());
  EXPECT_EQ(std::string(done.object.value().data().begin(), done.object.value().data().end()), "late body");
  // The serializer is still delivered, so the manager's settings lasted until the end of the task
  // although its owner had let go.
  EXPECT_FALSE(seen.last.userInfo.get(HTNetworkingTaskDidCompleteResponseSerializerKey).isNil());
  // Ended: nothing holds the manager any more.
  ASSERT_TRUE(waitOnMain([&] { return weak.expired(); }));

  // A task never resumed keeps nothing alive. The manager's start-up asks
  // its session for the tasks it already runs, and that answer holds the
  // manager for as long as it is being handled on the session's queue: gone
  // once that is done, not necessarily at the release itself.
  auto idleManager = HTURLSessionManager::init();
  std::weak_ptr<HTURLSessionManager> idleWeak = idleManager;
  TaskPtr idle = idleManager->dataTaskWithRequest(request(service->url("/api/echo")), nullptr);
  // The test still holds `idle`, yet the manager goes: a task pointer alone does not keep its
  // manager.
  idleManager.reset();
  ASSERT_TRUE(waitOnMain([&] { return idleWeak.expired(); }));
}

// The session's calls belong to the manager's operation queue; a debug
// build stops a call from elsewhere (here the main thread).
TEST_F(SessionManagerTest, ASessionCallOffTheDelegateQueueIsCaughtInDebugBuilds) {
#ifdef NDEBUG
  GTEST_SKIP() << "release builds do not check";
#else
  // This style starts the test program afresh for the child. The process already runs threads,
  // which a plain fork would not carry over.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Completion done;
  TaskPtr data = manager->dataTaskWithRequest(request(service->url("/api/echo")), done.handler());
  // The call is made in the child, which must die with this message, while the test itself goes
  // on. The text is a regular expression, hence the escaped parentheses.
  EXPECT_DEATH(manager->didReceiveData(*manager->session(), *data, "x"), "operationQueue_->isCurrent\\(\\) ran off its queue");
#endif
}

}  // namespace
}  // namespace http

/*
 * Runs URLSession tasks against local simulated servers and checks the order of delegate calls,
 * task states, byte counts, cancelling, downloads and resume data. SessionRecorder turns what the
 * delegate hears into short strings such as "response 200", which the tests compare, and the
 * fixture gives each test its own server, recorder and session. Delegate calls arrive on another
 * thread, so a test runs its own run loop until an atomic flag is set and reads the recorder's
 * plain fields only after that. A test that waits for a second delegate completion must clear the
 * completed flag before it starts the task, while the event list keeps growing through the whole
 * test.
 */
#include "platform/net/URLSession.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <utility>
#include <vector>

#include "NetTestSupport.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/net/NetworkThread.h"
#include "sim/HttpServer.h"
#include "sim/JsonService.h"
#include "sim/TestCertificates.h"
#include "tests/support/TestSupport.h"

namespace pf::net {
namespace {

using testing::requestFor;

// Records the delegate calls; every one must arrive on the delegate queue.
struct SessionRecorder : URLSessionDelegate {
  // Guards events, and data and sentTotal where they are written. It is not recursive, and note()
  // and seen() both take it, so a callback must not hold it while calling either.
  std::mutex mutex;
  std::vector<std::string> events;
  std::string data;
  ErrorPtr error;
  // Set as the last step of didComplete. Once a test has seen it true, the unguarded fields
  // written before it, such as error and downloaded, can be read from the test's thread.
  std::atomic<bool> completed{false};
  std::atomic<bool> invalid{false};
  // Only ever set to true, so a single delegate call on the network thread shows up at the end of
  // the test, whichever call it was.
  std::atomic<bool> onNetworkThread{false};
  ResponseDisposition disposition = ResponseDisposition::Allow;
  bool followRedirects = true;
  std::string downloaded;
  bool downloadExisted = false;
  std::function<ChallengeAnswer(const AuthenticationChallenge&)> onChallenge;
  std::int64_t sentTotal = 0;

  void note(std::string e) {
    if (isNetworkThread()) onNetworkThread = true;
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(std::move(e));
  }
  std::vector<std::string> seen() {
    std::lock_guard<std::mutex> lock(mutex);
    return events;
  }
  // The event is noted before the flag is set, so a test that waited for invalid finds "invalid"
  // already in the list.
  void didBecomeInvalid(URLSession&, const ErrorPtr&) override { note("invalid"), invalid = true; }
  bool respondsToSessionChallenge() const override { return true; }
  void didReceiveChallenge(URLSession&, const AuthenticationChallenge& c, ChallengeCompletion done) override {
    note("challenge");
    // Without an onChallenge the value-initialized answer goes back, which leaves the decision to
    // default handling. For a self-signed server that ends in error -1202.
    ChallengeAnswer a = onChallenge ? onChallenge(c) : ChallengeAnswer{};
    done(a.disposition, a.credential);
  }
  void willPerformHTTPRedirection(URLSession&, URLSessionTask&, const URLResponse& r, const URLRequest& proposed,
                                  std::function<void(std::optional<URLRequest>)> done) override {
    note("redirect " + std::to_string(r.statusCode()));
    // An empty optional refuses the redirect, and the redirect reply itself then becomes the
    // task's response.
    done(followRedirects ? std::optional<URLRequest>(proposed) : std::nullopt);
  }
  void didSendBodyData(URLSession&, URLSessionTask&, std::int64_t, std::int64_t total, std::int64_t) override {
    std::lock_guard<std::mutex> lock(mutex);
    // The value is a running total, so the latest one replaces the one before instead of being
    // added to it.
    sentTotal = total;
  }
  void didReceiveResponse(URLSession&, URLSessionTask&, const URLResponse& r,
                          std::function<void(ResponseDisposition)> done) override {
    note("response " + std::to_string(r.statusCode()));
    done(disposition);
  }
  void didReceiveData(URLSession&, URLSessionTask&, std::string_view d) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      data.append(d);
    }
    // Folds a run of chunks into one "data" event, because how a body is split is not fixed: two
    // chunks after "response 200" still give one entry. The list must not be empty here, which
    // holds because the response is noted first. The block above has released the mutex that
    // seen() and note() take.
    if (seen().back() != "data") note("data");
  }
  void didFinishDownloading(URLSession&, URLSessionTask&, const URL& location) override {
    note("downloaded");
    // The file has to be read inside this call, since it is removed once the call returns.
    std::ifstream in(location.path(), std::ios::binary);
    downloadExisted = static_cast<bool>(in);
    downloaded.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::lock_guard<std::mutex> lock(mutex);
    // For a download, data holds the path of the temporary file and not the body, so that a test
    // can check later that the file is gone.
    data = location.path();
  }
  void didResumeAtOffset(URLSession&, URLSessionTask&, std::int64_t offset, std::int64_t total) override {
    note("resumed " + std::to_string(offset) + " " + std::to_string(total));
  }
  void didComplete(URLSession&, URLSessionTask&, const ErrorPtr& e) override {
    // An error adds its code to the event, so a cancelled task reads "complete -999" and a
    // successful one plain "complete".
    note(e ? "complete " + std::to_string(e->code()) : "complete");
    error = e;
    completed = true;
  }
};

class URLSessionTest : public ::testing::Test {
 protected:
  // The server has to be running before the routes are set, because the Location of /moved is
  // built from the server's own target for /doc.
  void SetUp() override {
    server = sim::HttpServer::start();
    server->route("GET", "/doc", sim::Reply{200, "document body", "text/plain", {}});
    server->route("POST", "/up", [](const sim::RecordedRequest& r) {
      return sim::Reply{201, "got " + std::to_string(r.body.size()), "text/plain", {}};
    });
    server->route("GET", "/moved", sim::Reply{301, "", "text/plain", {{"Location", server->target("/doc")}}});
    delegate = std::make_shared<SessionRecorder>();
    session = URLSession::create(URLSessionConfiguration::defaultSessionConfiguration(), delegate);
  }
  // Gives up after 60 seconds and returns false, so a lost callback fails the test instead of
  // hanging it.
  bool waitFor(const std::function<bool()>& pred) { return RunLoop::current().runUntil(pred, 60.0); }

  // Members are destroyed in reverse order: the fixture lets go of the session first, then of the
  // delegate, and the server goes last.
  std::unique_ptr<sim::HttpServer> server;
  std::shared_ptr<SessionRecorder> delegate;
  std::shared_ptr<URLSession> session;
};

TEST_F(URLSessionTest, DataTaskReportsToItsDelegateInOrder) {
  auto task = session->dataTask(requestFor(server->url("/doc")));
  ASSERT_TRUE(task);
  // Shared with the observer, which a task that outlives a failed wait may
  // still call.
  auto states = std::make_shared<std::vector<std::pair<int, int>>>();
  task->addStateObserver([states](URLSessionTaskState a, URLSessionTaskState b) {
    states->emplace_back(static_cast<int>(a), static_cast<int>(b));
  });
  // A new task is suspended, and nothing may reach the server before resume().
  EXPECT_EQ(task->state(), URLSessionTaskState::Suspended);
  EXPECT_EQ(server->requestCount(), 0u);
  task->resume();
  ASSERT_TRUE(waitFor([&] { return delegate->completed.load(); }));
  EXPECT_EQ(delegate->seen(), (std::vector<std::string>{"response 200", "data", "complete"}));
  EXPECT_EQ(delegate->data, "document body");
  EXPECT_FALSE(delegate->onNetworkThread);
  EXPECT_EQ(task->state(), URLSessionTaskState::Completed);
  // "document body" is 8 + 1 + 4 = 13 bytes.
  EXPECT_EQ(task->countOfBytesReceived(), 13);
  // The pairs are old and new state as numbers: suspended (1) to running (0) on resume(), then
  // running to completed (3).
  EXPECT_EQ(*states, (std::vector<std::pair<int, int>>{{1, 0}, {0, 3}}));
}

TEST_F(URLSessionTest, ByteCountObserversHearEachCountChangeUntilRemoved) {
  struct Paths {
    std::mutex mutex;
    std::vector<std::string> seen;
  };
  auto paths = std::make_shared<Paths>();  // shared with the observer
  auto record = [paths](std::string_view keyPath) {
    std::lock_guard<std::mutex> lock(paths->mutex);
    // A count may change many times while 3000 bytes go out, so repeats of the same key path in a
    // row are folded into one. What is left shows that the sent count moved before the received
    // one.
    if (paths->seen.empty() || paths->seen.back() != keyPath) paths->seen.emplace_back(keyPath);
  };
  auto post = requestFor(server->url("/up"));
  post.setHTTPMethod("POST");
  auto upload = session->uploadTask(post, std::string(3000, 'u'));
  upload->addByteCountObserver(record);
  // Removed before the task is resumed, so any call to this observer at all is a failure.
  auto removed = upload->addByteCountObserver([](std::string_view) { ADD_FAILURE() << "told after removal"; });
  upload->removeByteCountObserver(removed);
  upload->resume();
  ASSERT_TRUE(waitFor([&] { return upload->state() == URLSessionTaskState::Completed; }));
  std::lock_guard<std::mutex> lock(paths->mutex);
  EXPECT_EQ(paths->seen, (std::vector<std::string>{"countOfBytesSent", "countOfBytesReceived"}));
}

TEST_F(URLSessionTest, CompletionHandlerTasksAndUploads) {
  struct Outcome {
    std::atomic<bool> done{false};
    std::optional<std::string> body;
    ErrorPtr error;
    int status = 0;
  };
  auto outcome = std::make_shared<Outcome>();  // shared with the handler
  session->dataTask(requestFor(server->url("/doc")), [outcome](const std::optional<std::string>& d,
                                                               const std::optional<URLResponse>& r, const ErrorPtr& e) {
    outcome->error = e;
    outcome->status = r ? r->statusCode() : 0;
    outcome->body = d;
    // Set last, so that a test that sees done can read the three plain fields above it.
    outcome->done = true;
  })->resume();
  ASSERT_TRUE(waitFor([&] { return outcome->done.load(); }));
  // The streamed message is evaluated only when the check fails, so a null error is not
  // dereferenced here.
  EXPECT_FALSE(outcome->error) << outcome->error->code() << " " << outcome->error->localizedDescription();
  EXPECT_EQ(outcome->status, 200);
  EXPECT_EQ(outcome->body, "document body");
  EXPECT_TRUE(delegate->seen().empty());  // the handler replaces the delegate's calls

  URLRequest post = requestFor(server->url("/up"));
  post.setHTTPMethod("POST");
  auto upload = session->uploadTask(post, "data=a%26b");
  // The body counts as the 10 characters given, with "%26" as three of them, and the length is
  // known before the task is resumed. The server must get the same text back undecoded.
  EXPECT_EQ(upload->countOfBytesExpectedToSend(), 10);
  upload->resume();
  ASSERT_TRUE(waitFor([&] { return delegate->completed.load(); }));
  EXPECT_EQ(server->requests().back().body, "data=a%26b");
  EXPECT_EQ(delegate->data, "got 10");
  EXPECT_EQ(delegate->sentTotal, 10);
}

TEST_F(URLSessionTest, CancelGivesCancelled) {
  server->setFault("/doc", sim::Fault{std::chrono::milliseconds(3000), {}, false, false});
  auto task = session->dataTask(requestFor(server->url("/doc")));
  task->resume();
  // Waits until the request has reached the server, so that cancel() hits a task in flight and not
  // one that has yet to send anything.
  ASSERT_TRUE(server->waitForRequests(1));
  // The cancelled task completes on the delegate queue's own thread, which
  // may already have happened by the time cancel() returns: the states are
  // watched as they change rather than read after the call.
  struct States {
    std::mutex mutex;
    std::vector<std::pair<int, int>> seen;
  };
  auto shared = std::make_shared<States>();  // shared with the observer
  task->addStateObserver([shared](URLSessionTaskState a, URLSessionTaskState b) {
    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->seen.emplace_back(static_cast<int>(a), static_cast<int>(b));
  });
  std::mutex& statesMutex = shared->mutex;
  std::vector<std::pair<int, int>>& states = shared->seen;
  task->cancel();
  ASSERT_TRUE(waitFor([&] { return delegate->completed.load(); }));
  EXPECT_EQ(delegate->seen(), (std::vector<std::string>{"complete -999"}));
  EXPECT_EQ(delegate->error->domain(), kURLErrorDomain);
  EXPECT_EQ(task->state(), URLSessionTaskState::Completed);
  {
    std::lock_guard<std::mutex> lock(statesMutex);
    const int running = static_cast<int>(URLSessionTaskState::Running);
    const int canceling = static_cast<int>(URLSessionTaskState::Canceling);
    const int completed = static_cast<int>(URLSessionTaskState::Completed);
    // Each observer is told on the thread that made its change, so the two
    // calls may arrive in either order; the pairs themselves give the order.
    std::vector<std::pair<int, int>> expected{{running, canceling}, {canceling, completed}};
    // Sorting both lists makes the comparison ignore the order of arrival, while a missing, extra
    // or wrong pair still fails.
    std::sort(states.begin(), states.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(states, expected);
  }

  // Refusing the response cancels too.
  server->clearFault("/doc");
  // The flag is still true from the first task. Unless it is cleared before the next resume(), the
  // wait below would end at once.
  delegate->completed = false;
  delegate->disposition = ResponseDisposition::Cancel;
  session->dataTask(requestFor(server->url("/doc")))->resume();
  ASSERT_TRUE(waitFor([&] { return delegate->completed.load(); }));
  EXPECT_EQ(delegate->seen().back(), "complete -999");
  EXPECT_EQ(delegate->data, "");
}

TEST_F(URLSessionTest, DownloadTaskHandsOverATemporaryFile) {
  auto task = session->downloadTask(requestFor(server->url("/moved")));
  task->resume();
  ASSERT_TRUE(waitFor([&] { return delegate->completed.load(); }));
  // A download reports no "response 200" and no "data": after the redirect the delegate hears only
  // of the finished file and the completion.
  EXPECT_EQ(delegate->seen(), (std::vector<std::string>{"redirect 301", "downloaded", "complete"}));
  EXPECT_TRUE(delegate->downloadExisted);
  EXPECT_EQ(delegate->downloaded, "document body");
  struct stat st{};
  EXPECT_NE(::stat(delegate->data.c_str(), &st), 0);  // removed after the delegate call
}

TEST_F(URLSessionTest, RedirectRefusedDeliversTheRedirect) {
  delegate->followRedirects = false;
  auto task = session->dataTask(requestFor(server->url("/moved")));
  task->resume();
  ASSERT_TRUE(waitFor([&] { return delegate->completed.load(); }));
  // A refused redirect is not an error. The task completes plainly, without a separate response
  // call, and the single request shows that /doc was never asked for.
  EXPECT_EQ(delegate->seen(), (std::vector<std::string>{"redirect 301", "complete"}));
  EXPECT_EQ(task->response()->statusCode(), 301);
  EXPECT_EQ(server->requestCount(), 1u);
}

TEST_F(URLSessionTest, ServerTrustChallengesReachTheSessionDelegate) {
  auto identity = sim::TestCertificates::makeSelfSigned();
  auto tls = sim::HttpServer::startTLS(identity);
  tls->route("GET", "/s", sim::Reply{200, "tls body", "text/plain", {}});
  session->dataTask(requestFor(tls->url("/s")))->resume();
  ASSERT_TRUE(waitFor([&] { return delegate->completed.load(); }));
  EXPECT_EQ(delegate->seen(), (std::vector<std::string>{"challenge", "complete -1202"}));

  delegate->completed = false;
  auto pinned = Certificate::createWithData(identity->certificateDER());
  delegate->onChallenge = [&](const AuthenticationChallenge& c) {
    auto trust = c.protectionSpace.serverTrust;
    // A self-signed certificate is its own issuer, so making it the anchor is what lets the
    // evaluation succeed for this server and for no other key.
    trust->setAnchorCertificates({pinned});
    return evaluateTrust(*trust) ? ChallengeAnswer{ChallengeDisposition::UseCredential, URLCredential::forTrust(trust)}
                                 : ChallengeAnswer{ChallengeDisposition::CancelAuthenticationChallenge, {}};
  };
  session->dataTask(requestFor(tls->url("/s")))->resume();
  ASSERT_TRUE(waitFor([&] { return delegate->completed.load(); }));
  // Each completion overwrites error, so null here belongs to the second task, although the first
  // one's events are still in the list.
  EXPECT_FALSE(delegate->error);
  EXPECT_EQ(delegate->data, "tls body");
}

TEST_F(URLSessionTest, InvalidationCancelsAndReleases) {
  server->setFault("/doc", sim::Fault{std::chrono::milliseconds(3000), {}, false, false});
  session->dataTask(requestFor(server->url("/doc")))->resume();
  // Never resumed, yet it is listed by getTasks and counted below: one task in flight plus this
  // one makes 2.
  auto idle = session->dataTask(requestFor(server->url("/doc")));
  ASSERT_TRUE(server->waitForRequests(1));
  std::atomic<bool> listed{false};
  std::size_t running = 0;
  session->getTasks([&](auto data, auto, auto) {
    running = data.size();
    listed = true;
  });
  ASSERT_TRUE(waitFor([&] { return listed.load(); }));
  EXPECT_EQ(running, 2u);
  session->invalidateAndCancel();
  ASSERT_TRUE(waitFor([&] { return delegate->invalid.load(); }));
  auto events = delegate->seen();
  // The session reports itself invalid only after its tasks have completed, so this event has to
  // be the last.
  EXPECT_EQ(events.back(), "invalid");
  EXPECT_NE(std::find(events.begin(), events.end(), "complete -999"), events.end());
  // An invalidated session hands out no more tasks and returns null.
  EXPECT_FALSE(session->dataTask(requestFor(server->url("/doc"))));
}

TEST_F(URLSessionTest, ManyTasksAtOnceWithCancelsFromOtherThreads) {
  // The 50 ms delay keeps replies outstanding while the cancels arrive, so that the two race.
  server->setFault("/doc", sim::Fault{std::chrono::milliseconds(50), {}, false, false});
  struct Counts {
    std::atomic<int> ok{0}, cancelled{0}, other{0};
  };
  auto counts = std::make_shared<Counts>();  // shared with the handlers
  std::atomic<int>& ok = counts->ok;
  std::atomic<int>& cancelled = counts->cancelled;
  std::atomic<int>& other = counts->other;
  std::vector<URLSessionTaskPtr> tasks;
  for (int i = 0; i < 24; ++i) {
    tasks.push_back(session->dataTask(requestFor(server->url("/doc")), [counts](const std::optional<std::string>& d,
                                                                                const std::optional<URLResponse>&,
                                                                                const ErrorPtr& e) {
      if (!e && d == "document body") counts->ok++;
      else if (e && e->code() == kURLErrorCancelled) counts->cancelled++;
      else counts->other++;
    }));
  }
  for (auto& t : tasks) t->resume();
  auto queue = dispatch::createConcurrentQueue("cancels");
  // Cancels the tasks at even indexes, 12 of the 24. Each block holds its own pointer to the task,
  // independent of the vector.
  for (std::size_t i = 0; i < tasks.size(); i += 2) {
    auto t = tasks[i];
    dispatch::async(queue, [t] { t->cancel(); });
  }
  ASSERT_TRUE(waitFor([&] {
    for (auto& t : tasks) {
      if (t->state() != URLSessionTaskState::Completed) return false;
    }
    return true;
  }));
  // The sum is 24 only if every handler has run by the time its task reads as completed, as the
  // wait above looks at states and not at the counts.
  EXPECT_EQ(ok + cancelled + other, 24);
  EXPECT_EQ(other.load(), 0);
  // The 12 tasks at odd indexes are never cancelled and must succeed. A cancel may come too late
  // for its task, so there can be more successes than that, but no third outcome.
  EXPECT_GE(ok.load(), 12);
}

}  // namespace
}  // namespace pf::net

namespace pf::net {
namespace {

// A download cancelled mid-body for resume data, then resumed: the rest is
// asked for with Range and If-Range and appended; when the body changed in
// between, the server sends it whole and the file starts again.
class ResumeTest : public URLSessionTest {
 protected:
  // The session and delegate come from the base fixture, while the downloads in these tests are
  // served by the JSON service.
  void SetUp() override {
    URLSessionTest::SetUp();
    service = sim::JsonService::start(/*tls=*/false);
  }
  // Starts a download of the blob, held after 1000 bytes, and cancels it for
  // its resume data.
  std::optional<std::string> cancelledAt1000() {
    service->holdDownloadAfter(1000);
    delegate->completed = false;
    auto task = session->downloadTask(requestFor(service->url("/files/blob")));
    task->resume();
    // The service stops at 1000 bytes, so the count stands still there and the exact comparison
    // cannot miss its moment.
    EXPECT_TRUE(waitFor([&] { return task->countOfBytesReceived() == 1000; }));
    std::atomic<bool> answered{false};
    std::optional<std::string> resumeData;
    task->cancelByProducingResumeData([&](std::optional<std::string> data) {
      resumeData = std::move(data);
      answered = true;
    });
    // Waits for both the answer and the completion. The callback writes to locals of this
    // function, and the next download needs the delegate's completion to be over before it clears
    // the flag.
    EXPECT_TRUE(waitFor([&] { return answered.load() && delegate->completed.load(); }));
    EXPECT_EQ(delegate->seen().back(), "complete -999");
    service->releaseDownloads();
    return resumeData;
  }
  std::string resumed(const std::string& resumeData) {
    delegate->completed = false;
    auto task = session->downloadTaskWithResumeData(resumeData);
    EXPECT_TRUE(task);
    // The check above does not leave the function, so a null task has to be caught before it is
    // used.
    if (!task) return "";
    task->resume();
    EXPECT_TRUE(waitFor([&] { return delegate->completed.load(); }));
    return delegate->downloaded;
  }
  // Makes 3000 bytes that cycle through 26 letters. As 1000 is not a multiple of 26, a wrong join
  // shows: the byte at offset 1000 is first + 12, an 'm' for 'a', where a body appended from its
  // start would put 'a'. Blobs of 'a' and 'A' share no byte, so a mix of old and new shows as
  // well.
  static std::string blob(char first) {
    std::string b;
    for (int i = 0; i < 3000; ++i) b += static_cast<char>(first + i % 26);
    return b;
  }

  std::unique_ptr<sim::JsonService> service;
};

TEST_F(ResumeTest, CancelledDownloadResumesWithRangeAndAppends) {
  // The inner quotes are part of the validator and must come back unchanged in If-Range.
  service->setDownload(blob('a'), "\"v1\"");
  auto data = cancelledAt1000();
  ASSERT_TRUE(data);
  EXPECT_EQ(resumed(*data), blob('a'));
  auto events = delegate->seen();
  // Looks at the last three events only, because the list still holds the cancelled download's
  // "complete -999".
  EXPECT_EQ(std::vector<std::string>(events.end() - 3, events.end()),
            (std::vector<std::string>{"resumed 1000 3000", "downloaded", "complete"}));
  auto requests = service->server().requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[0].header("Range"));
  // The range starts at the first byte not yet held and is left open at the end: bytes 0 to 999
  // are on disk, so 2000 of the 3000 remain.
  EXPECT_EQ(requests[1].header("Range"), "bytes=1000-");
  EXPECT_EQ(requests[1].header("If-Range"), "\"v1\"");
  // The resume data is used once: its file went with the resumed download.
  EXPECT_FALSE(session->downloadTaskWithResumeData(*data));
}

TEST_F(ResumeTest, ChangedBodyRestartsTheFileCleanly) {
  service->setDownload(blob('a'), "\"v1\"");
  auto data = cancelledAt1000();
  ASSERT_TRUE(data);
  // Swapped between the cancel and the resume, so the "v1" that the resume data carries no longer
  // matches and the whole body is sent.
  service->setDownload(blob('A'), "\"v2\"");
  EXPECT_EQ(resumed(*data), blob('A'));
  // The third event from the end. Offset 0 says that the 1000 bytes already held were dropped and
  // the file starts over.
  EXPECT_EQ(delegate->seen().end()[-3], "resumed 0 3000");
}

TEST_F(ResumeTest, ResumeDataIsRefusedUnlessItNamesOneOfOurDownloadFiles) {
  service->setDownload(blob('a'), "\"v1\"");
  auto data = cancelledAt1000();
  ASSERT_TRUE(data);
  Value good = JSONSerialization::read(std::string_view(*data));
  ASSERT_TRUE(good.isDictionary());
  // Changes one key on a copy, so every case differs from accepted resume data in that key alone,
  // and good stays whole for the next case and for the unlink below.
  auto with = [&](const char* key, Value v) {
    Value d = good.copy();
    d.set(key, std::move(v));
    return JSONSerialization::write(d);
  };
  pf::testing::TempDir dir;
  // Has a download file's kind of name and the expected 1000 bytes, so only its directory can be
  // the reason to refuse it.
  pf::testing::writeFile(dir.file("pf-download-x"), std::string(1000, 'x'));
  // Sits next to the real download file but is a symbolic link to the one outside, which covers a
  // path that looks right and leads elsewhere.
  std::string linked = good.get("file").string() + "-link";
  ASSERT_EQ(::symlink(dir.file("pf-download-x").c_str(), linked.c_str()), 0);
  // Besides the file cases: 999 disagrees with the 1000 bytes on disk, an empty validator could
  // not tell whether the body changed, a file URL is no download source, and a line break in the
  // validator would add a header line to the request that carries it in If-Range.
  for (const std::string& bad : {std::string("not resume data"), with("file", "/etc/passwd"),
                                 with("file", dir.file("pf-download-x")), with("file", linked),
                                 with("bytesReceived", 999), with("validator", ""), with("URL", "file:///etc/passwd"),
                                 with("validator", "\"v1\"\r\nX-Injected: 1")}) {
    EXPECT_FALSE(session->downloadTaskWithResumeData(bad)) << bad;
  }
  ::unlink(linked.c_str());
  // The untouched data makes a task; when its file goes before the reply
  // comes, nothing is appended to a fresh file: the task fails.
  delegate->completed = false;
  // The refusals above must not have used up the download file, or this call would return null
  // too.
  auto task = session->downloadTaskWithResumeData(*data);
  ASSERT_TRUE(task);
  // The order matters: the file has to exist when the task is made and be gone before the task is
  // resumed.
  ASSERT_EQ(::unlink(good.get("file").string().c_str()), 0);
  task->resume();
  ASSERT_TRUE(waitFor([&] { return delegate->completed.load(); }));
  EXPECT_EQ(delegate->seen().back(), "complete " + std::to_string(kURLErrorFileDoesNotExist))
      << ::testing::PrintToString(delegate->seen());
}

TEST_F(URLSessionTest, NothingToResumeAnswersEmpty) {
  std::atomic<int> answers{0};
  // Both tasks below share this callback. It counts its calls, so the wait ends only when each
  // task has answered, and an answer without data still counts.
  auto expectEmpty = [&](std::optional<std::string> data) {
    EXPECT_FALSE(data);
    ++answers;
  };
  // Cancelled before any response, and a task that is not a download.
  session->downloadTask(requestFor(server->url("/doc")))->cancelByProducingResumeData(expectEmpty);
  // Neither task is resumed, so the callback must be answered even for a task that never started.
  session->dataTask(requestFor(server->url("/doc")))->cancelByProducingResumeData(expectEmpty);
  ASSERT_TRUE(waitFor([&] { return answers.load() == 2; }));
}

}  // namespace
}  // namespace pf::net

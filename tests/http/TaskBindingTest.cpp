// Refresh controls, activity indicators, progress views and alerts bound to
// session tasks: tasks of a real session against a loopback server, their
// notifications posted as the session manager posts them.
#include <gtest/gtest.h>

#include <algorithm>

#include "UITestSupport.h"
#include "http/HTHTTPSessionManager.h"
#include "http/HTURLResponseSerialization.h"
#include "http/ui/HTNetworkActivityIndicatorManager.h"
#include "http/ui/UIActivityIndicatorView+HTNetworking.h"
#include "http/ui/UIAlertView+HTNetworking.h"
#include "http/ui/UIProgressView+HTNetworking.h"
#include "http/ui/UIRefreshControl+HTNetworking.h"
#include "sim/HttpServer.h"

namespace http {
namespace {

using pf::net::URLSessionTaskState;
using testing::postFrom;
using testing::pumpUntil;
using testing::settle;

// Binds pf controls to tasks and checks what they show, first with notifications posted by hand in
// a task's name, then with real transfers and a session manager. Each test gets its own server and
// session, while the notification center and the alert registry are shared by the whole process,
// so tear-down has to empty the registry. Notifications take effect through the main queue: a
// check that something happened pumps until it does, and a check that nothing happened calls
// settle() first.
class TaskBinding : public ::testing::Test {
 protected:
  void SetUp() override {
    server = sim::HttpServer::start();
    server->route("GET", "/ok", sim::Reply{200, "ok", "text/plain", {}});
    session = pf::net::URLSession::create(pf::net::URLSessionConfiguration(), nullptr);
  }
  void TearDown() override {
    session->invalidateAndCancel();
    // Alerts a case showed go with it: the next counts only its own.
    while (pf::AlertRegistry::tap(0)) {
    }
    // Not after a failed check, which may have left a block waiting on the
    // main queue that writes into the ended test's locals.
    if (!HasFailure()) settle();
  }
  // The task comes back not yet resumed, and callers rely on that: some bind a control before any
  // traffic, others never start the task at all.
  pf::net::URLSessionTaskPtr taskFor(const std::string& path) {
    return session->dataTask(pf::net::URLRequest::withString(server->url(path)), [](auto&, auto&, auto&) {});
  }
  // EXPECT is used because gtest's ASSERT macros need a function returning void. If the wait times
  // out, the failure is recorded and the task is still returned, perhaps not completed.
  pf::net::URLSessionTaskPtr completedTask() {
    auto task = taskFor("/ok");
    task->resume();
    EXPECT_TRUE(pumpUntil([&] { return task->state() == URLSessionTaskState::Completed; }));
    return task;
  }

  std::unique_ptr<sim::HttpServer> server;
  std::shared_ptr<pf::net::URLSession> session;
};

TEST_F(TaskBinding, RefreshAndActivityFollowTheTaskState) {
  server->setFault("/ok", sim::Fault{std::chrono::milliseconds(2000), {}, false, false});
  auto control = std::make_shared<pf::RefreshControl>();
  auto spinner = std::make_shared<pf::ActivityIndicatorView>();

  // A suspended task ends refreshing and waits for its resume.
  control->beginRefreshing();
  // Both controls are switched on by hand first; otherwise the checks after binding would pass
  // even if binding did nothing.
  spinner->startAnimating();
  auto suspended = taskFor("/ok");
  UIRefreshControlHT::setRefreshingWithStateOfTask(control, suspended);
  UIActivityIndicatorViewHT::setAnimatingWithStateOfTask(spinner, suspended);
  EXPECT_FALSE(control->isRefreshing());
  EXPECT_FALSE(spinner->isAnimating());
  // The task itself is never resumed here, so the control must act on the notification alone and
  // not on the task's state, which is still suspended.
  postFrom(testing::kResume, suspended.get());
  ASSERT_TRUE(pumpUntil([&] { return control->isRefreshing() && spinner->isAnimating(); }));
  postFrom(testing::kSuspend, suspended.get());
  ASSERT_TRUE(pumpUntil([&] { return !control->isRefreshing() && !spinner->isAnimating(); }));
  postFrom(testing::kResume, suspended.get());
  ASSERT_TRUE(pumpUntil([&] { return control->isRefreshing(); }));
  postFrom(testing::kComplete, suspended.get());
  ASSERT_TRUE(pumpUntil([&] { return !control->isRefreshing(); }));

  // A running task begins at once.
  auto running = taskFor("/ok");
  running->resume();
  UIRefreshControlHT::setRefreshingWithStateOfTask(control, running);
  EXPECT_TRUE(control->isRefreshing());
  // The new binding replaced the old one: the old task's resume is ignored.
  postFrom(testing::kComplete, running.get());
  // Posted after the completion, so a leftover binding to the old task would switch the control on
  // again and fail the last check.
  postFrom(testing::kResume, suspended.get());
  ASSERT_TRUE(pumpUntil([&] { return !control->isRefreshing(); }));
  // The wait above can end as soon as the completion is handled, before the resume has been
  // delivered.
  settle();
  EXPECT_FALSE(control->isRefreshing());

  // A completed task (or none) only removes the binding.
  for (const auto& task : {completedTask(), pf::net::URLSessionTaskPtr()}) {
    control->beginRefreshing();
    UIRefreshControlHT::setRefreshingWithStateOfTask(control, running);
    UIRefreshControlHT::setRefreshingWithStateOfTask(control, task);
    // Unlike a suspended task, which ended refreshing above, a completed or null one leaves the
    // control as beginRefreshing() set it.
    EXPECT_TRUE(control->isRefreshing());
    postFrom(testing::kComplete, running.get());
    if (task) postFrom(testing::kComplete, task.get());
    settle();
    EXPECT_TRUE(control->isRefreshing());
  }
  running->cancel();
}

TEST_F(TaskBinding, ProgressViewFollowsUploadAndDownloadCounts) {
  server->route("POST", "/up", sim::Reply{200, "done", "text/plain", {}});
  server->route("GET", "/down", sim::Reply{200, std::string(4000, 'd'), "application/octet-stream", {}});
  server->setSlowBody("/down", 1000, std::chrono::milliseconds(20));

  auto upView = std::make_shared<pf::ProgressView>();
  pf::net::URLRequest post = pf::net::URLRequest::withString(server->url("/up"));
  post.setHTTPMethod("POST");
  auto upload = session->uploadTask(post, std::string(5000, 'u'), [](auto&, auto&, auto&) {});
  // Bound before the resume, so no byte count is missed. Upload is animated and download is not,
  // which would expose a flag mixed up between the two directions.
  UIProgressViewHT::setProgressWithUploadProgressOfTask(upView, upload, true);
  EXPECT_TRUE(UIProgressViewHT::ht_uploadProgressAnimated(*upView));
  EXPECT_FALSE(UIProgressViewHT::ht_downloadProgressAnimated(*upView));

  auto downView = std::make_shared<pf::ProgressView>();
  auto download = taskFor("/down");
  UIProgressViewHT::setProgressWithDownloadProgressOfTask(downView, download, false);

  upload->resume();
  download->resume();
  // Exact float comparison holds because the last count equals the expected total: 5000 of 5000
  // sent and 4000 of 4000 received both divide to exactly 1.
  ASSERT_TRUE(pumpUntil([&] { return upView->progress() == 1.0f && downView->progress() == 1.0f; }));
  EXPECT_TRUE(upView->lastChangeAnimated());
  EXPECT_FALSE(downView->lastChangeAnimated());
  // Full progress can be reached before a task's state turns to completed, so the end of both
  // transfers is awaited separately.
  ASSERT_TRUE(pumpUntil([&] {
    return upload->state() == URLSessionTaskState::Completed && download->state() == URLSessionTaskState::Completed;
  }));
}

TEST_F(TaskBinding, AlertShownOnlyWhenTheTaskCompletesWithAnError) {
  auto delegate = std::make_shared<pf::AlertViewDelegate>();
  auto quiet = taskFor("/ok");
  UIAlertViewHT::showAlertViewForTaskWithErrorOnCompletion(quiet, delegate);
  // An empty dictionary has no error entry, which is how a successful end looks to the alert
  // binding.
  pf::NotificationCenter::defaultCenter().post(testing::kComplete, quiet.get(), pf::Value::dictionary());
  settle();
  EXPECT_EQ(pf::AlertRegistry::count(), 0u);

  auto failing = taskFor("/ok");
  UIAlertViewHT::showAlertViewForTaskWithErrorOnCompletion(failing, delegate);
  auto error = pf::Error::withMessage("D", 3, "Broke");
  pf::Value info = pf::Value::dictionary();
  // The alert depends on this entry. The error is wrapped in an HTErrorReference and cast to
  // pf::Object so that a pf::Value can hold it.
  info.set("com.htnetworking.networking.task.complete.error",
           pf::Value(std::static_pointer_cast<pf::Object>(std::make_shared<HTErrorReference>(error))));
  postFrom(testing::kComplete, quiet.get());  // another task's end: nothing
  pf::NotificationCenter::defaultCenter().post(testing::kComplete, failing.get(), info);
  ASSERT_TRUE(pumpUntil([&] { return pf::AlertRegistry::count() == 1; }));
  auto alert = pf::AlertRegistry::topAlert();
  EXPECT_EQ(alert->title(), "Error");
  EXPECT_EQ(alert->message(), "Broke");
  ASSERT_EQ(alert->numberOfButtons(), 1);
  EXPECT_EQ(alert->buttonTitleAtIndex(0), "Dismiss");

  // The observer removed itself.
  pf::NotificationCenter::defaultCenter().post(testing::kComplete, failing.get(), info);
  // The first alert is still up, so a surviving observer would raise the count to 2.
  settle();
  EXPECT_EQ(pf::AlertRegistry::count(), 1u);
}

// The session manager's own notifications drive the indicator, a refresh
// control and an alert.
TEST_F(TaskBinding, SessionManagerTasksDriveTheIndicatorRefreshAndAlert) {
  server->setFault("/ok", sim::Fault{std::chrono::milliseconds(300), {}, false, false});
  auto indicator = HTNetworkActivityIndicatorManager::create();
  auto manager = HTHTTPSessionManager::initWithBaseURL(pf::URL::parse(server->url("/")));
  auto control = std::make_shared<pf::RefreshControl>();
  auto delegate = std::make_shared<pf::AlertViewDelegate>();
  std::int64_t highest = 0;
  // Keeps the peak, because the count is back at 0 when the wait below ends: going 0, 1, 0 leaves
  // 1 here.
  indicator->addActivityCountObserver([&](std::int64_t, std::int64_t now) { highest = std::max(highest, now); });

  bool done = false;
  // Both handlers set the flag, so a failed request also ends the wait; it tells that the task
  // finished, not that it succeeded.
  auto task = manager->GET("ok", pf::Value(), [&](auto&, auto&) { done = true; }, [&](auto&, auto&) { done = true; });
  ASSERT_NE(task, nullptr);
  UIRefreshControlHT::setRefreshingWithStateOfTask(control, task);
  // Checked without pumping, so it is the running state of the returned task that starts the
  // refreshing, not a resume notification.
  EXPECT_TRUE(control->isRefreshing());
  ASSERT_TRUE(pumpUntil([&] { return done && !control->isRefreshing() && indicator->activityCount() == 0; }));
  EXPECT_EQ(highest, 1);

  bool failed = false;
  auto missing = manager->GET("missing", pf::Value(), nullptr, [&](auto&, auto&) { failed = true; });
  // Binding after the request has started is still in time: the completion notification arrives
  // through the main queue, which does not run until the pump below.
  UIAlertViewHT::showAlertViewForTaskWithErrorOnCompletion(missing, delegate);
  ASSERT_TRUE(pumpUntil([&] { return failed && pf::AlertRegistry::count() == 1; }));
}

}  // namespace
}  // namespace http

// The watch interception with a watch-session stand-in registered under the
// runtime's name "WCSession": the delegate-setter replacement, the message,
// application-context and WatchKit-request paths with their answers, and
// what reaches the application's delegate.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "Zod/upload/internal/ZodCrashReporterLiteException.h"
#include "Zod/upload/ZodExtensionExceptionManager.h"
#include "Zod/upload/internal/ZodExtensionSandboxManager.h"
#include "Zod/upload/ZodWCSessionRuntime.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/KeyedArchiver.h"
#include "tests/Zod/crashhandler/ZodUploadTestSupport.h"

namespace zod::testing {
namespace {

using Lite = ZodCrashReporterLiteException;
using Op = ZodWCSessionDelegate::Operation;

// A watch session as the platform would give it: it keeps its delegate,
// calls only what the delegate implements, and hands each message a reply
// handler that answers once.
class WatchSessionStandIn : public ZodWCSession {
 public:
  // Hands out a shared copy taken under the lock, so a caller can go on using the delegate while
  // another one is being set.
  std::shared_ptr<ZodWCSessionDelegate> delegate() const override {
    std::lock_guard lock(mutex_);
    return delegate_;
  }
  // The plain setter beneath the interception: it stores what it is given and calls nobody. The
  // fixture puts it into the class as setDelegate, so whatever the replaced setter finally passes
  // down ends up here, and delegate() shows it.
  void keepDelegate(std::shared_ptr<ZodWCSessionDelegate> d) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(d);
  }
  void activateSession() override {
    ++activations;
    // The delegate is copied out first and the mutex is free again during the callbacks. One that
    // came back into delegate() or updateApplicationContext() would otherwise lock a mutex its
    // thread already holds.
    auto d = delegate();
    if (d && d->respondsToSelector(Op::ActivationDidComplete)) d->activationDidComplete(*this, 2, nullptr);
    if (d && d->respondsToSelector(Op::SessionDidBecomeInactive)) d->sessionDidBecomeInactive(*this);
  }
  // Keeps each context sent towards the watch, under the same mutex as the delegate. It reports
  // success every time and leaves the error untouched, so a test reads the outcome from
  // contextsSent.
  bool updateApplicationContext(const pf::Value& context, pf::ErrorPtr*) override {
    std::lock_guard lock(mutex_);
    contextsSent.push_back(context);
    return true;
  }
  // The watch sends a message; the answers that reached it.
  std::vector<pf::Value> sendMessage(const pf::Value& message) {
    // Shared ownership, because a delegate may keep the reply handler beyond this call. The vector
    // returned below is a copy: only answers given before the delegate returns are in it.
    auto answers = std::make_shared<std::vector<pf::Value>>();
    auto answered = std::make_shared<bool>(false);
    auto d = delegate();
    if (d && d->respondsToSelector(Op::DidReceiveMessageReplyHandler)) {
      d->didReceiveMessageReplyHandler(*this, message, [answers, answered](const pf::Value& reply) {
        // The first answer wins and later ones are dropped. When the interceptor has answered
        // before passing a message on, the application's "late answer" therefore leaves no trace.
        if (*answered) return;
        *answered = true;
        answers->push_back(reply);
      });
    }
    return *answers;
  }
  // Plays a context coming from the watch. There is no reply handler on this path; an answer can
  // only come back through updateApplicationContext(), into contextsSent.
  void sendApplicationContext(const pf::Value& context) {
    auto d = delegate();
    if (d && d->respondsToSelector(Op::DidReceiveApplicationContext)) d->didReceiveApplicationContext(*this, context);
  }

  int activations = 0;
  std::vector<pf::Value> contextsSent;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<ZodWCSessionDelegate> delegate_;
};

// The application's own session delegate: implements everything, records it.
struct AppDelegate : ZodWCSessionDelegate {
  // Claiming every operation gives the zero counts their meaning: a callback that does not arrive
  // was held back on the way, not skipped for want of an implementation.
  bool respondsToSelector(Op) const override { return true; }
  void activationDidComplete(ZodWCSession&, int, const pf::ErrorPtr&) override { ++activations; }
  void sessionDidBecomeInactive(ZodWCSession&) override { ++inactive; }
  // Answers at once with a text of its own. Whether that text reaches the watch tells if the
  // handler came here unused.
  void didReceiveMessageReplyHandler(ZodWCSession&, const pf::Value& message, ReplyHandler reply) override {
    messages.push_back(message);
    if (reply) reply(pf::Value("late answer"));
  }
  void didReceiveApplicationContext(ZodWCSession&, const pf::Value& context) override { contexts.push_back(context); }
  int activations = 0;
  int inactive = 0;
  std::vector<pf::Value> messages;
  std::vector<pf::Value> contexts;
};

std::shared_ptr<Lite> liteEntry(const std::string& name, double timeMs) {
  auto r = std::make_shared<Lite>();
  r->setName(name);
  r->setReason("on the watch");
  r->setTime(timeMs);
  return r;
}

pf::Value archived(const pf::Value& root) { return pf::Value(pf::KeyedArchiver::archive(root)); }

// The payload travels as archived bytes under the data key, so a test can choose any root: a
// record, an array or a plain string.
pf::Value dataMessage(const pf::Value& root) {
  return pf::Value::dictionary({{kWatchExtensionExceptionDataKey, archived(root)}});
}

class ZodWatchInterceptionTest : public ::testing::Test {
 protected:
  ZodWatchInterceptionTest() {
    world_.strategyInForce();
    ZodWCSessionClass cls;
    // The lambda holds its own reference to the session, so the registered class can still hand it
    // out after the fixture has let go of its member.
    cls.defaultSession = [s = session_] { return std::static_pointer_cast<ZodWCSession>(s); };
    cls.isSupported = [] { return true; };
    cls.setDelegate = [](ZodWCSession& s, std::shared_ptr<ZodWCSessionDelegate> d) {
      static_cast<WatchSessionStandIn&>(s).keepDelegate(std::move(d));
    };
    // Registration has to come before the manager is asked for: the first test expects the session
    // to be activated and the interceptor in place as soon as this constructor ends.
    ZodWCSessionClass::registerClass(std::move(cls));
    // The reporter starts: the setter is replaced and the manager joins.
    manager_ = ZodExtensionExceptionManager::sharedManager();
  }
  static std::shared_ptr<ZodWCSessionDelegateInterceptor> interceptor() {
    return ZodWCSessionDelegateInterceptor::sharedInterceptor();
  }
  // Counts the entries of the folder where the manager keeps received records, to tell whether a
  // message left anything behind.
  static std::size_t storedFiles() {
    return pf::FileManager::contentsOfDirectory(ZodExtensionSandboxManager::sharedManager().documentDirectoryPath())
        .size();
  }
  bool idle() { return UploadWorld::until([&] { return !manager_->uploading(); }); }

  // Declared first, so it is destroyed last: the collection server and the clock outlast the
  // fixture's own references to the manager and the session.
  UploadWorld world_;
  std::shared_ptr<WatchSessionStandIn> session_ = std::make_shared<WatchSessionStandIn>();
  std::shared_ptr<ZodExtensionExceptionManager> manager_;
  std::shared_ptr<AppDelegate> app_ = std::make_shared<AppDelegate>();
};

TEST_F(ZodWatchInterceptionTest, TheManagerJoinsAndTheApplicationsDelegateBecomesTheInterceptorsTarget) {
  EXPECT_TRUE(manager_->wcsessionExist());
  EXPECT_EQ(session_->activations, 1);
  EXPECT_EQ(session_->delegate(), interceptor());
  // The manager joined as the session's delegate, yet the session holds the interceptor; the
  // manager became its target. The application's delegate takes that place below.
  EXPECT_EQ(interceptor()->target(), std::static_pointer_cast<ZodWCSessionDelegate>(manager_));

  session_->setDelegate(app_);
  EXPECT_EQ(session_->delegate(), interceptor());
  EXPECT_EQ(interceptor()->target(), app_);
  // Setting the session's own delegate again keeps the target.
  session_->setDelegate(session_->delegate());
  EXPECT_EQ(interceptor()->target(), app_);
  // Loading again replaces nothing twice.
  ZodWCSessionRuntime::swizzleWcsessionProtocol();
  EXPECT_TRUE(ZodWCSessionClass::lookUp()->setDelegateIsReplacement);
  session_->setDelegate(app_);
  EXPECT_EQ(session_->delegate(), interceptor());

  // Other session operations never reach the application.
  session_->activateSession();
  // The session did call its delegate, which is the interceptor. The application would have
  // counted both callbacks had they been forwarded.
  EXPECT_EQ(app_->activations, 0);
  EXPECT_EQ(app_->inactive, 0);

  // nil goes through.
  session_->setDelegate(nullptr);
  // A null delegate is stored as null, not turned into the interceptor as any other delegate is.
  EXPECT_FALSE(session_->delegate());
}

TEST_F(ZodWatchInterceptionTest, MessagesAreAnsweredStoredAndPassedOnAsTheWatchSentThem) {
  session_->setDelegate(app_);

  // No data key: passed on unchanged, no answer from the reporter.
  const pf::Value chat = pf::Value::dictionary({{"text", pf::Value("hello")}});
  auto answers = session_->sendMessage(chat);
  ASSERT_EQ(app_->messages.size(), 1u);
  EXPECT_TRUE(app_->messages[0].isEqual(chat));
  ASSERT_EQ(answers.size(), 1u);
  // The application's answer arrives, so the handler was passed on without having been used.
  EXPECT_TRUE(answers[0].isEqual(pf::Value("late answer")));

  // One record where an array belongs: the error answer, not passed on, nothing stored.
  answers = session_->sendMessage(dataMessage(liteEntry("Single", 1.0)->encodeWithCoder()));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0].isEqual(ZodWCSessionDelegateInterceptor::errorAnswer()));
  EXPECT_EQ(app_->messages.size(), 1u);
  EXPECT_EQ(storedFiles(), 0u);

  // Two records and a string: both stored and uploaded, the error answer, passed on
  // with the reply handler already used.
  const pf::Value batch = dataMessage(pf::Value::array({liteEntry("First", 1700000000001.0)->encodeWithCoder(),
                                                        pf::Value("stray"),
                                                        liteEntry("Second", 1700000000002.0)->encodeWithCoder()}));
  answers = session_->sendMessage(batch);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0].isEqual(ZodWCSessionDelegateInterceptor::errorAnswer()));
  EXPECT_EQ(answers[0].get(kWatchExtensionHandlerMessage).string(), "error type");
  EXPECT_EQ(app_->messages.size(), 2u);
  const auto requests = world_.accepted(630, 1);
  // One request with two records: the batch is uploaded together, not record by record.
  ASSERT_EQ(requests.size(), 1u);
  ASSERT_EQ(requests[0].records.size(), 2u);
  // A set, because the order of the records within the request is not part of what is checked.
  std::set<std::string> names;
  for (const auto& r : requests[0].records) names.insert(r.exceptionType);
  EXPECT_EQ(names, (std::set<std::string>{"First", "Second"}));
  ASSERT_TRUE(idle());

  // Records only: the success answer.
  answers = session_->sendMessage(dataMessage(pf::Value::array({liteEntry("Third", 1700000000003.0)->encodeWithCoder()})));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0].isEqual(ZodWCSessionDelegateInterceptor::successAnswer()));
  EXPECT_TRUE(answers[0].get(kRuzarWatchExtensionHandlerKey).boolValue());
  // accepted() returns all requests since the server started, so two means the earlier batch plus
  // one for "Third".
  ASSERT_EQ(world_.accepted(630, 2).size(), 2u);
  ASSERT_TRUE(idle());

  // Data that is no archive: the error answer, not passed on.
  answers = session_->sendMessage(pf::Value::dictionary({{kWatchExtensionExceptionDataKey, pf::Value(pf::Data{1, 2, 3})}}));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0].isEqual(ZodWCSessionDelegateInterceptor::errorAnswer()));
  // Three of the five messages were passed on: the chat, the mixed batch and "Third". The single
  // record and these broken bytes were held back.
  EXPECT_EQ(app_->messages.size(), 3u);
}

TEST_F(ZodWatchInterceptionTest, ApplicationContextsAreAnsweredThroughTheSessionAndAnnounced) {
  session_->setDelegate(app_);
  const pf::Value context =
      dataMessage(pf::Value::array({liteEntry("Ctx1", 1700000000001.0)->encodeWithCoder(),
                                    liteEntry("Ctx2", 1700000000002.0)->encodeWithCoder()}));
  session_->sendApplicationContext(context);
  ASSERT_EQ(session_->contextsSent.size(), 1u);
  EXPECT_TRUE(session_->contextsSent[0].isEqual(ZodWCSessionDelegateInterceptor::successAnswer()));
  ASSERT_EQ(app_->contexts.size(), 1u);
  EXPECT_TRUE(app_->contexts[0].isEqual(context));
  // The fragment runs from the announcement into the record's own description, so it shows which
  // record was saved. The INFO line appears because UploadWorld sets the console log level to 5.
  EXPECT_TRUE(world_.log().containsFragment("<INFO> Ruzar: ExtensionExceptionManager: saved exception : "
                                            "CrashReporterLiteException\nname: Ctx1"));
  EXPECT_TRUE(world_.log().containsFragment("name: Ctx2"));
  ASSERT_EQ(world_.accepted(630, 1)[0].records.size(), 2u);
  ASSERT_TRUE(idle());

  // Not an array: the error answer, not passed on.
  session_->sendApplicationContext(dataMessage(pf::Value("text")));
  ASSERT_EQ(session_->contextsSent.size(), 2u);
  // The archive itself is readable here; its root, a string, is what gets refused. The application
  // still has only the first context.
  EXPECT_TRUE(session_->contextsSent[1].isEqual(ZodWCSessionDelegateInterceptor::errorAnswer()));
  EXPECT_EQ(app_->contexts.size(), 1u);
}

// This path takes the opposite shape from messages and contexts: a bare record is accepted and an
// array refused. The manager is called directly, without session or interceptor.
TEST_F(ZodWatchInterceptionTest, WatchKitRequestsStoreOneRecordWithoutUploading) {
  int replies = 0;
  pf::Value last;
  auto reply = [&](const pf::Value& v) {
    ++replies;
    last = v;
  };
  manager_->handleWatchKitExtensionRequest(pf::Value::dictionary({{"other", pf::Value(1)}}), reply);
  // Without the data key the reply handler is not called at all, not even with the error answer;
  // the request is only logged.
  EXPECT_EQ(replies, 0);
  EXPECT_TRUE(world_.log().contains("<INFO> Ruzar: ExtensionExceptionManager: handleWatchKitExtensionRequest"));

  manager_->handleWatchKitExtensionRequest(dataMessage(liteEntry("Kit", 1700000000001.0)->encodeWithCoder()), reply);
  EXPECT_EQ(replies, 1);
  EXPECT_TRUE(last.isEqual(ZodWCSessionDelegateInterceptor::successAnswer()));
  EXPECT_EQ(storedFiles(), 1u);
  // Checked right after the record was stored: unlike a message, this request starts no upload.
  EXPECT_FALSE(manager_->uploading());

  manager_->handleWatchKitExtensionRequest(
      dataMessage(pf::Value::array({liteEntry("InArray", 1700000000002.0)->encodeWithCoder()})), reply);
  EXPECT_EQ(replies, 2);
  EXPECT_TRUE(last.isEqual(ZodWCSessionDelegateInterceptor::errorAnswer()));
  // The array held a valid record, yet the count stays at one: a refused root is not searched for
  // records.
  EXPECT_EQ(storedFiles(), 1u);
}

// Stays outside the fixture, whose constructor registers the class; here the lookup must find
// nothing.
TEST(ZodWatchInterceptionAppTest, WithoutTheClassNothingIsReplacedOrJoined) {
  ZodWCSessionRuntime::load();
  EXPECT_FALSE(ZodWCSessionClass::lookUp());
  EXPECT_FALSE(ZodExtensionExceptionManager::sharedManager()->wcsessionExist());
  // With no session to send through, the interceptor reports failure to its caller.
  EXPECT_FALSE(ZodWCSessionDelegateInterceptor::sharedInterceptor()->updateApplicationContext(
      ZodWCSessionDelegateInterceptor::successAnswer()));
}

}  // namespace
}  // namespace zod::testing

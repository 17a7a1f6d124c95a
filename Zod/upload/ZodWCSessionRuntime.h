// The watch connection as the object runtime offers it, and the reporter's
// interception of it.
//
// The runtime knows the watch session class by name ("WCSession") through a
// facet of that name (ZodWCSessionClass): its default session, whether it
// answers isSupported, and its instance operation setDelegate:. The
// application links no watch framework, so the facet is absent and every
// step here does nothing; an embedding with a watch session (or a test)
// registers the class with ZodWCSessionClass::registerClass.
//
// ZodWCSessionRuntime::load replaces the class's delegate setter once: a
// delegate set from then on becomes the target of the shared
// ZodWCSessionDelegateInterceptor, which is what the session really talks
// to. The interceptor takes the watch's exception records out of session
// messages and application contexts (key "WatchExtensionExceptionDataKey"),
// stores them in the extension store, starts the extension upload, answers
// the watch and passes the two message operations on to the target. No
// other delegate operation reaches the target.
//
// Session callbacks come on whatever thread the session delivers them.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "platform/foundation/Error.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/Value.h"

namespace zod {

// Keys of the watch's messages and of the answers.
inline constexpr const char* kWatchExtensionExceptionDataKey = "WatchExtensionExceptionDataKey";
inline constexpr const char* kRuzarWatchExtensionHandlerKey = "RuzarWatchExtensionHandlerKey";
inline constexpr const char* kWatchExtensionHandlerMessage = "WatchExtensionHandlerMessage";
inline constexpr const char* kWatchErrorType = "error type";

class ZodWCSession;

// The session's delegate protocol; every operation optional.
class ZodWCSessionDelegate {
 public:
  enum class Operation {
    ActivationDidComplete,          // session:activationDidCompleteWithState:error:
    DidReceiveMessageReplyHandler,  // session:didReceiveMessage:replyHandler:
    DidReceiveApplicationContext,   // session:didReceiveApplicationContext:
    DidReceiveMessage,              // session:didReceiveMessage:
    SessionDidBecomeInactive,       // sessionDidBecomeInactive:
  };
  using ReplyHandler = std::function<void(const pf::Value& reply)>;

  virtual ~ZodWCSessionDelegate() = default;
  // Whether the delegate implements `op`; a session calls only those.
  virtual bool respondsToSelector(Operation /*op*/) const { return false; }
  virtual void activationDidComplete(ZodWCSession& /*session*/, int /*state*/, const pf::ErrorPtr& /*error*/) {}
  virtual void didReceiveMessageReplyHandler(ZodWCSession& /*session*/, const pf::Value& /*message*/,
                                             ReplyHandler /*reply*/) {}
  virtual void didReceiveApplicationContext(ZodWCSession& /*session*/, const pf::Value& /*context*/) {}
  virtual void didReceiveMessage(ZodWCSession& /*session*/, const pf::Value& /*message*/) {}
  virtual void sessionDidBecomeInactive(ZodWCSession& /*session*/) {}
};

// A watch session instance.
class ZodWCSession {
 public:
  virtual ~ZodWCSession() = default;
  virtual std::shared_ptr<ZodWCSessionDelegate> delegate() const = 0;
  virtual void activateSession() = 0;
  virtual bool updateApplicationContext(const pf::Value& context, pf::ErrorPtr* error) = 0;
  // setDelegate: as the class's operation in place answers it (the
  // interception replaces that operation); nothing when the class is gone.
  void setDelegate(std::shared_ptr<ZodWCSessionDelegate> delegate);
};

// What the runtime knows of the class "WCSession".
struct ZodWCSessionClass {
  static constexpr const char* kClassName = "WCSession";
  using SetDelegate = std::function<void(ZodWCSession&, std::shared_ptr<ZodWCSessionDelegate>)>;

  std::function<std::shared_ptr<ZodWCSession>()> defaultSession;
  std::function<bool()> isSupported;  // empty: the class does not answer isSupported
  SetDelegate setDelegate;            // the instance operation setDelegate:
  bool setDelegateIsReplacement = false;

  // The class as registered; null when the runtime has none.
  static std::shared_ptr<const ZodWCSessionClass> lookUp();
  // Registers (or replaces) the class under its name.
  static void registerClass(ZodWCSessionClass cls);
};

// The category of the root class: the delegate-setter replacement.
namespace ZodWCSessionRuntime {
// Once per process, before the application sets a session delegate.
void load();
void swizzleWcsessionProtocol();
}  // namespace ZodWCSessionRuntime

class ZodWCSessionDelegateInterceptor : public ZodWCSessionDelegate {
 public:
  static std::shared_ptr<ZodWCSessionDelegateInterceptor> sharedInterceptor();

  // The application's delegate (held strongly).
  std::shared_ptr<ZodWCSessionDelegate> target() const PF_EXCLUDES(mutex_);
  void setTarget(std::shared_ptr<ZodWCSessionDelegate> target) PF_EXCLUDES(mutex_);

  // Only the two message operations: the target is not asked.
  bool respondsToSelector(Operation op) const override;
  void didReceiveMessageReplyHandler(ZodWCSession& session, const pf::Value& message, ReplyHandler reply) override;
  void didReceiveApplicationContext(ZodWCSession& session, const pf::Value& context) override;

  void zodSessionDidReceiveMessage(ZodWCSession& session, const pf::Value& message, const ReplyHandler& reply);
  void zodSessionDidReceiveApplicationContext(ZodWCSession& session, const pf::Value& context);
  // Sends `context` through the default session when the class says it is
  // supported; NO otherwise.
  bool updateApplicationContext(const pf::Value& context);

  // The answers to the watch.
  static pf::Value successAnswer();
  static pf::Value errorAnswer();

 private:
  // Stores the records of a watch batch; nil when the data is no array,
  // else whether every element was a record.
  static std::optional<bool> storeBatch(const pf::Value& data, bool announce);

  mutable pf::Mutex mutex_;
  std::shared_ptr<ZodWCSessionDelegate> target_ PF_GUARDED_BY(mutex_);
};

}  // namespace zod

/*
 * Puts the shared interceptor between a watch session and the application's delegate. Swizzling
 * registers a copy of the session class whose setter hands the session the interceptor and keeps
 * the application's delegate as its target. When a message or application context arrives, the
 * interceptor stores the exception records in it, starts the extension upload, answers the watch
 * and then passes the call on to the target. The earlier setter must be saved before the
 * replacement is registered.
 */
#include "Zod/upload/ZodWCSessionRuntime.h"

#include <mutex>
#include <utility>

#include "Zod/ZodConsoleLog.h"
#include "Zod/upload/internal/ZodCrashReporterLiteException.h"
#include "Zod/upload/ZodExtensionExceptionManager.h"
#include "Zod/upload/internal/ZodExtensionSandboxManager.h"
#include "platform/runtime/Runtime.h"

namespace zod {
namespace {

// The delegate setter in place before the replacement.
pf::Mutex gPreviousSetterMutex;
// Allocated once and not freed, so it can still be used while the process ends. The reference may
// be used only while the mutex is held.
ZodWCSessionClass::SetDelegate& previousSetter() PF_REQUIRES(gPreviousSetterMutex) {
  static auto* setter = new ZodWCSessionClass::SetDelegate();
  return *setter;
}

// Stands in for the class's setter. A null delegate goes through as null, so the session is
// detached from the interceptor as well; the kept target is left as it was.
void replacementSetDelegate(ZodWCSession& session, std::shared_ptr<ZodWCSessionDelegate> delegate) {
  ZodWCSessionClass::SetDelegate previous;
  {
    // Copied so that the earlier setter runs without the lock.
    pf::MutexLock lock(gPreviousSetterMutex);
    previous = previousSetter();
  }
  if (!previous) return;
  if (!delegate) {
    previous(session, nullptr);
    return;
  }
  auto interceptor = ZodWCSessionDelegateInterceptor::sharedInterceptor();
  // Setting the session's own delegate again (the interceptor) keeps the
  // target: the interceptor as its own target would pass messages to itself.
  if (delegate != interceptor) interceptor->setTarget(std::move(delegate));
  // The target is set first, so a message delivered as soon as the session has the interceptor
  // already finds it.
  previous(session, interceptor);
}

}  // namespace

// ---- the runtime's view of the class ----

void ZodWCSession::setDelegate(std::shared_ptr<ZodWCSessionDelegate> delegate) {
  // Looked up on each call, so a session made before the replacement also goes through the new
  // setter.
  auto cls = ZodWCSessionClass::lookUp();
  if (cls && cls->setDelegate) cls->setDelegate(*this, std::move(delegate));
}

std::shared_ptr<const ZodWCSessionClass> ZodWCSessionClass::lookUp() {
  return pf::rt::classFacet<ZodWCSessionClass>(kClassName);
}

void ZodWCSessionClass::registerClass(ZodWCSessionClass cls) {
  pf::rt::setClassFacet<ZodWCSessionClass>(kClassName, std::move(cls));
}

// ---- the category ----

void ZodWCSessionRuntime::load() {
  static std::once_flag once;
  std::call_once(once, [] { swizzleWcsessionProtocol(); });
}

void ZodWCSessionRuntime::swizzleWcsessionProtocol() {
  auto cls = ZodWCSessionClass::lookUp();
  if (!cls) return;
  // Without this check a second run would save the replacement as its own previous setter, and
  // setting a delegate would then call itself without end.
  if (cls->setDelegateIsReplacement) return;
  if (!cls->setDelegate) return;
  {
    // Saved before the new class is registered, because the replacement does nothing while no
    // previous setter is known.
    pf::MutexLock lock(gPreviousSetterMutex);
    previousSetter() = cls->setDelegate;
  }
  // The registered class is shared and read-only, so a copy is changed and registered in its
  // place. The default session and isSupported carry over.
  ZodWCSessionClass replaced = *cls;
  replaced.setDelegate = replacementSetDelegate;
  replaced.setDelegateIsReplacement = true;
  ZodWCSessionClass::registerClass(std::move(replaced));
}

// ---- the interceptor ----

std::shared_ptr<ZodWCSessionDelegateInterceptor> ZodWCSessionDelegateInterceptor::sharedInterceptor() {
  // Lives for the process: sessions may deliver while it ends.
  static auto* interceptor = new std::shared_ptr<ZodWCSessionDelegateInterceptor>(
      std::make_shared<ZodWCSessionDelegateInterceptor>());
  return *interceptor;
}

std::shared_ptr<ZodWCSessionDelegate> ZodWCSessionDelegateInterceptor::target() const {
  pf::MutexLock lock(mutex_);
  return target_;
}

void ZodWCSessionDelegateInterceptor::setTarget(std::shared_ptr<ZodWCSessionDelegate> target) {
  pf::MutexLock lock(mutex_);
  target_ = std::move(target);
}

// A session that asks first will not deliver other operations here: DidReceiveMessage, for
// example, gives false even if the target implements it.
bool ZodWCSessionDelegateInterceptor::respondsToSelector(Operation op) const {
  return op == Operation::DidReceiveMessageReplyHandler || op == Operation::DidReceiveApplicationContext;
}

void ZodWCSessionDelegateInterceptor::didReceiveMessageReplyHandler(ZodWCSession& session, const pf::Value& message,
                                                                    ReplyHandler reply) {
  zodSessionDidReceiveMessage(session, message, reply);
}

void ZodWCSessionDelegateInterceptor::didReceiveApplicationContext(ZodWCSession& session, const pf::Value& context) {
  zodSessionDidReceiveApplicationContext(session, context);
}

pf::Value ZodWCSessionDelegateInterceptor::successAnswer() {
  return pf::Value::dictionary({{kRuzarWatchExtensionHandlerKey, pf::Value(true)},
                                {kWatchExtensionHandlerMessage, pf::Value("")}});
}

pf::Value ZodWCSessionDelegateInterceptor::errorAnswer() {
  return pf::Value::dictionary({{kRuzarWatchExtensionHandlerKey, pf::Value(false)},
                                {kWatchExtensionHandlerMessage, pf::Value(kWatchErrorType)}});
}

// Elements that are not records are skipped, not fatal: of three elements with a bad second one,
// the first and third are stored and the result is false. An empty array gives true.
std::optional<bool> ZodWCSessionDelegateInterceptor::storeBatch(const pf::Value& data, bool announce) {
  const pf::Value root = ZodCrashReporterLiteException::unarchive(data.data());
  if (!root.isArray()) return std::nullopt;
  ZodExtensionSandboxManager& store = ZodExtensionSandboxManager::sharedManager();
  bool allRecords = true;
  for (std::size_t i = 0; i < root.count(); ++i) {
    auto record = root.at(i).objectAs<ZodCrashReporterLiteException>();
    if (!record) {
      allRecords = false;
      continue;
    }
    store.writeException(record);
    if (announce) {
      consoleLog(kConsoleInfo, "<INFO> Ruzar: ExtensionExceptionManager: saved exception : %s",
                 record->description().c_str());
    }
  }
  // Runs once per batch, after the loop, so that the records just written are in the store when
  // the upload checks it. It also runs when no element was a record.
  ZodExtensionExceptionManager::sharedManager()->checkAndUpload();
  return allRecords;
}

void ZodWCSessionDelegateInterceptor::zodSessionDidReceiveMessage(ZodWCSession& session, const pf::Value& message,
                                                                  const ReplyHandler& reply) {
  const pf::Value data = message.isDictionary() ? message.get(kWatchExtensionExceptionDataKey) : pf::Value();
  if (data.isData()) {
    const std::optional<bool> stored = storeBatch(data, false);
    // Data that does not unarchive to an array is answered with an error and goes no further: the
    // target does not see this message.
    if (!stored) {
      if (reply) reply(errorAnswer());
      return;
    }
    // A partly stored batch is answered as an error too, though its good records are kept. The
    // message then still goes on to the target.
    if (reply) reply(*stored ? successAnswer() : errorAnswer());
  }
  // The local pointer keeps the delegate alive during the call, even if another thread sets a new
  // target meanwhile.
  auto app = target();
  if (app && app->respondsToSelector(Operation::DidReceiveMessageReplyHandler)) {
    app->didReceiveMessageReplyHandler(session, message, reply);
  }
}

// An application context has no reply handler, so the answer goes back as an application context
// of our own. Unlike messages, each saved record is logged here.
void ZodWCSessionDelegateInterceptor::zodSessionDidReceiveApplicationContext(ZodWCSession& session,
                                                                             const pf::Value& context) {
  const pf::Value data = context.isDictionary() ? context.get(kWatchExtensionExceptionDataKey) : pf::Value();
  if (data.isData()) {
    const std::optional<bool> stored = storeBatch(data, true);
    if (!stored) {
      updateApplicationContext(errorAnswer());
      return;
    }
    updateApplicationContext(*stored ? successAnswer() : errorAnswer());
  }
  auto app = target();
  if (app && app->respondsToSelector(Operation::DidReceiveApplicationContext)) {
    app->didReceiveApplicationContext(session, context);
  }
}

bool ZodWCSessionDelegateInterceptor::updateApplicationContext(const pf::Value& context) {
  auto cls = ZodWCSessionClass::lookUp();
  if (!cls || !cls->defaultSession) return false;
  auto session = cls->defaultSession();
  // A class that does not answer isSupported counts as unsupported, so nothing is sent.
  if (!session || !cls->isSupported || !cls->isSupported()) return false;
  // No error object is asked for; the caller gets only the result.
  return session->updateApplicationContext(context, nullptr);
}

}  // namespace zod

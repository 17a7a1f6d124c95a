/*
 * Runs page scripts and native-to-script calls on the web thread, and builds the script values
 * they exchange. The any-thread methods funnel through postOrRun, which runs the work inline on
 * the web thread or queues it there with a strong reference to the context. The engine context is
 * created lazily by contextRef(), and the destructor sends the engine state back to the web thread
 * for release. Script failures in evaluateScript and bad paths in callFunction meet in
 * reportException, which picks either the handler or the stored current exception.
 */
#include "platform/jsc/JSContext.h"

#include <cassert>
#include <utility>

#include "platform/foundation/Dispatch.h"
#include "platform/jsc/ScriptCall.h"
#include "platform/jsc/WebThread.h"
#include "platform/jsc/internal/Engine.h"

namespace pf {

using jsc_internal::Access;
using jsc_internal::ScriptString;

// Kept apart from JSContext so that it can outlive it: the destructor hands this state to a web
// thread task that runs after the object is gone.
struct JSContext::Impl {
  JSGlobalContextRef ctx = nullptr;
  ExceptionHandler handler;
  JSValueRef exception = nullptr;  // protected while held
  bool inHandler = false;
};

std::shared_ptr<JSContext> JSContext::create(std::string name) {
  auto context = std::make_shared<JSContext>(Tag{}, std::move(name));
  // Done here and not in the constructor because queueing calls shared_from_this(), which works
  // only once a shared_ptr owns the object.
  context->postOrRun([](JSContext& self) { self.contextRef(); });
  return context;
}

JSContext::JSContext(Tag, std::string name)
    : name_(std::move(name)), impl_(std::make_unique<Impl>()) {}

JSContext::~JSContext() {
  // The engine's side goes away on the web thread, after the work already
  // queued there (the last reference may drop on any thread).
  std::shared_ptr<Impl> impl(std::move(impl_));
  // The task captures the state and not the context, whose lifetime ends here. This is also why
  // teardown is static. The shared_ptr makes the lambda copyable, as std::function requires.
  WebThread::shared().perform([impl] { teardown(*impl); });
}

void JSContext::teardown(Impl& impl) {
  ExceptionHandler handler = std::move(impl.handler);  // its captures go here, on the web thread
  // The engine context is missing if contextRef() never ran, and then there is nothing in the
  // engine to release.
  if (!impl.ctx) return;
  jsc_internal::dropNativeFunctions(impl.ctx);
  // Unprotecting needs a live context, so it has to come before the release below.
  if (impl.exception) JSValueUnprotect(impl.ctx, impl.exception);
  impl.exception = nullptr;
  JSGlobalContextRelease(impl.ctx);
  impl.ctx = nullptr;
}

OpaqueJSContext* JSContext::contextRef() {
  assert(WebThread::isCurrent());
  if (!impl_->ctx) {
    impl_->ctx = JSGlobalContextCreateInGroup(jsc_internal::group(), nullptr);
    if (!name_.empty()) {
      ScriptString name(name_);
      JSGlobalContextSetName(impl_->ctx, name.get());
    }
  }
  return impl_->ctx;
}

// Values receive only a weak reference to the context, so the reference passed here does not keep
// a page's context alive.
JSValue JSContext::wrap(const void* value) {
  return Access::wrap(contextRef(), static_cast<JSValueRef>(value), weak_from_this());
}

void JSContext::postOrRun(std::function<void(JSContext&)> fn) {
  if (WebThread::isCurrent()) {
    fn(*this);
    return;
  }
  perform(std::move(fn));
}

void JSContext::perform(std::function<void(JSContext&)> fn) {
  // The captured strong reference keeps the context alive until fn has run, even if the caller
  // drops its own reference right after queueing.
  WebThread::shared().perform([self = shared_from_this(), fn = std::move(fn)] { fn(*self); });
}

namespace {
// Delivers through the main queue even when the caller is already there, so a completion does not
// run inside the call that requested it. Callers convert the result to a pf::Value first, while
// still on the web thread, so no script value crosses threads.
void complete(const JSContext::Completion& completion, pf::Value result) {
  if (!completion) return;
  dispatch::async(dispatch::mainQueue(),
                  [completion, result = std::move(result)] { completion(result); });
}
}  // namespace

// ---------------------------------------------------------------------------
// Any thread

void JSContext::evaluateScriptAsync(std::string script, std::string sourceURL,
                                    Completion completion) {
  postOrRun([script = std::move(script), sourceURL = std::move(sourceURL),
             completion = std::move(completion)](JSContext& self) {
    JSValue result = self.evaluateScript(script, sourceURL);
    complete(completion, result.toValue());
  });
}

void JSContext::callFunctionAsync(std::string functionPath, std::vector<pf::Value> arguments,
                                  Completion completion) {
  postOrRun([functionPath = std::move(functionPath), arguments = std::move(arguments),
             completion = std::move(completion)](JSContext& self) {
    JSValue result = self.callFunction(functionPath, arguments);
    complete(completion, result.toValue());
  });
}

void JSContext::setObject(std::string name, JSExportObject exports) {
  postOrRun([name = std::move(name), exports = std::move(exports)](JSContext& self) {
    // The script object is built when this task runs, so each setObject call publishes a new one,
    // even for the same exports.
    self.globalObject().setProperty(name, self.makeExportObject(exports));
  });
}

void JSContext::setFunction(std::string name, NativeFunction fn) {
  postOrRun([name = std::move(name), fn = std::move(fn)](JSContext& self) {
    self.globalObject().setProperty(name, self.makeFunction(name, fn));
  });
}

void JSContext::setExceptionHandler(ExceptionHandler handler) {
  postOrRun([handler = std::move(handler)](JSContext& self) { self.impl_->handler = handler; });
}

// ---------------------------------------------------------------------------
// Web thread: evaluation, calls, exceptions

JSValue JSContext::evaluateScript(std::string_view script, std::string_view sourceURL) {
  JSGlobalContextRef ctx = contextRef();
  ScriptString text(script);
  JSValueRef exception = nullptr;
  JSValueRef result;
  if (sourceURL.empty()) {
    result = JSEvaluateScript(ctx, text.get(), nullptr, nullptr, 1, &exception);
  } else {
    ScriptString url(sourceURL);
    result = JSEvaluateScript(ctx, text.get(), nullptr, url.get(), 1, &exception);
  }
  // A thrown exception is reported first and then turned into undefined, so the return value alone
  // does not tell a failed script from one that yields undefined.
  if (exception) {
    reportException(wrap(exception));
    return undefinedValue();
  }
  return result ? wrap(result) : undefinedValue();
}

JSValue JSContext::callFunction(std::string_view functionPath,
                                const std::vector<pf::Value>& arguments) {
  if (!isScriptFunctionPath(functionPath)) {
    reportException(makeError("not a function name: " + std::string(functionPath), "TypeError"));
    return undefinedValue();
  }
  JSValue holder = globalObject();
  JSValue fn = holder;
  std::string_view rest = functionPath;
  // Walks the path one name at a time, keeping the object that owns the last name. For
  // "app.refresh" the first pass reads app from the global object and makes it the holder; the
  // second reads refresh and stops. The call then gets app as its this object, while a plain
  // "refresh" gets the global object.
  while (true) {
    std::size_t dot = rest.find('.');
    fn = holder.property(rest.substr(0, dot));
    if (dot == std::string_view::npos) break;
    holder = fn;
    rest.remove_prefix(dot + 1);
  }
  if (!fn.isFunction()) {
    reportException(makeError(std::string(functionPath) + " is not a function", "TypeError"));
    return undefinedValue();
  }
  std::vector<JSValue> args;
  args.reserve(arguments.size());
  for (const auto& a : arguments) args.push_back(makeValue(a));
  return fn.call(args, holder);
}

JSValue JSContext::globalObject() {
  JSGlobalContextRef ctx = contextRef();
  return wrap(JSContextGetGlobalObject(ctx));
}

JSValue JSContext::exception() const {
  if (!impl_->exception) return JSValue();
  // Reading ctx directly is enough: an exception is stored only by setException, which creates the
  // engine context first.
  return Access::wrap(impl_->ctx, impl_->exception, const_cast<JSContext*>(this)->weak_from_this());
}

void JSContext::setException(const JSValue& exception) {
  JSGlobalContextRef ctx = contextRef();
  // Protect the new value before unprotecting the old one. If both are the same value, the reverse
  // order could drop its last protection and let the collector free it. An empty value just clears
  // the slot.
  if (exception.ref()) JSValueProtect(ctx, exception.ref());
  if (impl_->exception) JSValueUnprotect(ctx, impl_->exception);
  impl_->exception = exception.ref();
}

void JSContext::clearException() { setException(JSValue()); }

// The outcomes are exclusive: when the handler takes the exception, the current exception is left
// as it was.
void JSContext::reportException(const JSValue& exception) {
  // An exception raised by the handler itself is kept, not handed back to it.
  if (!impl_->handler || impl_->inHandler) {
    setException(exception);
    return;
  }
  // Calling a copy keeps the running function object alive, since setExceptionHandler takes effect
  // at once on this thread.
  ExceptionHandler handler = impl_->handler;  // it may replace itself
  impl_->inHandler = true;
  handler(*this, exception);
  impl_->inHandler = false;
}

void JSContext::throwException(const JSValue& exception) {
  JSGlobalContextRef ctx = contextRef();
  JSValueRef& pending = Access::pendingThrow();
  // An empty value is stored as undefined, because a null slot means that no throw is pending. A
  // second throw before the slot is emptied replaces the first.
  JSValueRef value = exception.ref() ? exception.ref() : JSValueMakeUndefined(ctx);
  JSValueProtect(ctx, value);
  if (pending) JSValueUnprotect(ctx, pending);
  pending = value;
}

// ---------------------------------------------------------------------------
// Web thread: making values

JSValue JSContext::undefinedValue() { return wrap(JSValueMakeUndefined(contextRef())); }
JSValue JSContext::nullValue() { return wrap(JSValueMakeNull(contextRef())); }
JSValue JSContext::makeBool(bool b) { return wrap(JSValueMakeBoolean(contextRef(), b)); }
JSValue JSContext::makeNumber(double n) { return wrap(JSValueMakeNumber(contextRef(), n)); }

JSValue JSContext::makeString(std::string_view utf8) {
  ScriptString s(utf8);
  return wrap(JSValueMakeString(contextRef(), s.get()));
}

JSValue JSContext::makeValue(const pf::Value& value) {
  using Kind = pf::Value::Kind;
  switch (value.kind()) {
    case Kind::Null: return nullValue();
    case Kind::Bool: return makeBool(value.boolValue());
    case Kind::String: return makeString(value.string());
    case Kind::Array: {
      std::vector<JSValue> items;
      // Recurses into nested containers, so an array holding a dictionary becomes a script array
      // holding a plain object.
      for (std::size_t i = 0; i < value.count(); ++i) items.push_back(makeValue(value.at(i)));
      return makeArray(items);
    }
    case Kind::Dictionary: {
      JSValue object = makeObject();
      for (const auto& [key, item] : *value.dictionaryRef()) {
        object.setProperty(key, makeValue(item));
      }
      return object;
    }
    default: break;
  }
  // Numeric kinds have no case above and arrive here through default. They pass through a double,
  // so integers beyond 2^53 may be rounded.
  if (value.isNumber()) return makeNumber(value.doubleValue());
  return undefinedValue();
}

JSValue JSContext::makeObject() { return wrap(JSObjectMake(contextRef(), nullptr, nullptr)); }

JSValue JSContext::makeArray(const std::vector<JSValue>& items) {
  JSGlobalContextRef ctx = contextRef();
  std::vector<JSValueRef> refs;
  refs.reserve(items.size());
  // An item without a value becomes undefined instead of being skipped, so later items keep their
  // indexes.
  for (const auto& i : items) refs.push_back(i.ref() ? i.ref() : JSValueMakeUndefined(ctx));
  JSObjectRef array = JSObjectMakeArray(ctx, refs.size(), refs.data(), nullptr);
  return array ? wrap(array) : undefinedValue();
}

JSValue JSContext::makeError(std::string_view message, std::string_view type) {
  // The constructor is looked up by name on the page's global object, where scripts can replace or
  // delete it. If it is not a constructor, or yields no object, the engine's own error is made
  // instead; it carries the message but ignores the requested type.
  JSValue ctor = globalObject().property(type);
  if (ctor.isObject() && JSObjectIsConstructor(contextRef(),
                                               JSValueToObject(contextRef(), ctor.ref(), nullptr))) {
    JSValue error = ctor.construct({makeString(message)});
    if (error.isObject()) return error;
  }
  JSValue text = makeString(message);
  JSValueRef args[] = {text.ref()};
  return wrap(JSObjectMakeError(contextRef(), 1, args, nullptr));
}

JSValue JSContext::makeNative(std::string_view /*name*/, NativeFunction fn, bool constructor) {
  JSGlobalContextRef ctx = contextRef();
  // The function gets only a weak reference to the context. Native functions are dropped in
  // teardown, which is queued once the last strong reference has gone, so a strong one held by a
  // function would keep that from happening. The name is not passed to the engine.
  return wrap(jsc_internal::makeNativeFunction(ctx, weak_from_this(), std::move(fn), constructor));
}

JSValue JSContext::makeFunction(std::string_view name, NativeFunction fn) {
  return makeNative(name, std::move(fn), false);
}

JSValue JSContext::makeConstructor(std::string_view name, NativeFunction fn) {
  return makeNative(name, std::move(fn), true);
}

}  // namespace pf

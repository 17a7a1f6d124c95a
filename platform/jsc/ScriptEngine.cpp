/*
 * Runs scripts in a global context of its own and lets them call native functions. Each native
 * function is a record owned by the engine state, and its script object carries a pointer to that
 * record, which callRecord follows to convert the arguments and run the function. A synchronous
 * function's answer is returned or thrown at once; an asynchronous one gets a promise whose
 * settling functions wait in a table under a numeric id until settle() takes them out. Values
 * cross in both directions as JSON text.
 */
#include "platform/jsc/ScriptEngine.h"

#include <JavaScriptCore/JavaScript.h>
#include <glib.h>

#include <map>
#include <utility>

#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/RunLoop.h"
#include "platform/jsc/internal/Engine.h"
#include "platform/jsc/internal/GlibPump.h"

namespace pf {

using jsc_internal::ScriptString;

namespace {

// Declared ahead because the engine state owns these records while each record points back at the
// state.
struct FunctionRecord;

// The virtual machine of the engines made here, apart from the web thread's.
// It lives as long as the process: tearing a machine down runs the engine's
// own shared-pointer releases through our sanitizer-instrumented copies of
// the standard library, whose type checks cannot see the engine's types.
JSContextGroupRef toolGroup() {
  static JSContextGroupRef group = JSContextGroupCreate();
  return group;
}

}  // namespace

struct ScriptEngine::Impl {
  std::string name;
  JSContextGroupRef group = nullptr;
  JSGlobalContextRef ctx = nullptr;
  JSClassRef functionClass = nullptr;
  // Allocated one by one so that a record keeps its address when the vector grows: script objects
  // hold raw pointers to them. Records stay until the engine goes, even when their name is
  // registered again, since a script may still hold the older function.
  std::vector<std::unique_ptr<FunctionRecord>> functions;
  struct Pending {
    JSObjectRef resolve;
    JSObjectRef reject;
  };
  std::map<Deferred, Pending> pending;
  Deferred nextPromise = 1;
  bool ownsGlibContext = false;
  std::unique_ptr<jsc_internal::GlibPump> pump;

  Value toValue(JSValueRef value) const;
  JSValueRef fromValue(const Value& value) const;
  std::string errorText(JSValueRef exception) const;
  JSValueRef makeError(const std::string& message) const;
};

namespace {

// setFunction fills sync and setAsyncFunction fills async; callRecord tests sync to tell which
// kind it has.
struct FunctionRecord {
  ScriptEngine::Impl* engine;
  ScriptEngine::Function sync;
  ScriptEngine::AsyncFunction async;
};

JSValueRef callRecord(JSContextRef ctx, JSObjectRef function, JSObjectRef, size_t argc,
                      const JSValueRef argv[], JSValueRef* exception) {
  auto* record = static_cast<FunctionRecord*>(JSObjectGetPrivate(function));
  if (!record) return JSValueMakeUndefined(ctx);
  ScriptEngine::Impl& engine = *record->engine;
  std::vector<Value> arguments;
  arguments.reserve(argc);
  for (size_t i = 0; i < argc; ++i) arguments.push_back(engine.toValue(argv[i]));
  if (record->sync) {
    ScriptEngine::Answer answer = record->sync(arguments);
    if (answer.failed) {
      *exception = engine.makeError(answer.message);
      return JSValueMakeUndefined(ctx);
    }
    return engine.fromValue(answer.value);
  }
  JSObjectRef resolve = nullptr;
  JSObjectRef reject = nullptr;
  JSObjectRef promise = JSObjectMakeDeferredPromise(ctx, &resolve, &reject, exception);
  if (!promise) return JSValueMakeUndefined(ctx);
  // The garbage collector does not look into the pending table, so without protection it could
  // free these two functions before the promise is settled. settle() or the destructor undoes it.
  JSValueProtect(ctx, resolve);
  JSValueProtect(ctx, reject);
  ScriptEngine::Deferred id = engine.nextPromise++;
  // Entered before the native function runs, so that it may settle the promise from within its own
  // call.
  engine.pending[id] = {resolve, reject};
  record->async(arguments, id);
  return promise;
}

}  // namespace

// Undefined and null are told apart before the JSON step; other values follow JSON's rules, so NaN
// arrives as null. An exception during conversion, as for a cycle, is dropped and the result is
// nil.
Value ScriptEngine::Impl::toValue(JSValueRef value) const {
  if (!value || JSValueIsUndefined(ctx, value)) return Value();
  if (JSValueIsNull(ctx, value)) return Value::null();
  JSValueRef exception = nullptr;
  JSStringRef json = JSValueCreateJSONString(ctx, value, 0, &exception);
  if (!json) return Value();  // functions, symbols, cycles
  std::string text = jsc_internal::toUtf8(json);
  JSStringRelease(json);
  return JSONSerialization::read(text, nullptr, {.allowFragments = true});
}

JSValueRef ScriptEngine::Impl::fromValue(const Value& value) const {
  if (value.isNil()) return JSValueMakeUndefined(ctx);
  std::string text = JSONSerialization::write(value, nullptr, {.escapeSlashes = false, .allowFragments = true});
  // Empty text is no JSON value, so it is answered as undefined, as is text the engine cannot
  // parse below.
  if (text.empty()) return JSValueMakeUndefined(ctx);
  ScriptString s(text);
  JSValueRef v = JSValueMakeFromJSONString(ctx, s.get());
  return v ? v : JSValueMakeUndefined(ctx);
}

std::string ScriptEngine::Impl::errorText(JSValueRef exception) const {
  std::string text = jsc_internal::valueToUtf8(ctx, exception, nullptr);
  if (JSValueIsObject(ctx, exception)) {
    JSObjectRef object = JSValueToObject(ctx, exception, nullptr);
    ScriptString lineKey("line");
    ScriptString urlKey("sourceURL");
    JSValueRef line = JSObjectGetProperty(ctx, object, lineKey.get(), nullptr);
    JSValueRef url = JSObjectGetProperty(ctx, object, urlKey.get(), nullptr);
    if (line && JSValueIsNumber(ctx, line)) {
      std::string where = url && JSValueIsString(ctx, url) ? jsc_internal::valueToUtf8(ctx, url, nullptr) : name;
      text += " (" + where + ":" +
              std::to_string(static_cast<long long>(JSValueToNumber(ctx, line, nullptr))) + ")";
    }
  }
  return text;
}

JSValueRef ScriptEngine::Impl::makeError(const std::string& message) const {
  JSValueRef arg = JSValueMakeString(ctx, ScriptString(message).get());
  return JSObjectMakeError(ctx, 1, &arg, nullptr);
}

ScriptEngine::ScriptEngine(std::string name) : impl_(std::make_unique<Impl>()) {
  impl_->name = std::move(name);
  // The engine's timers for this thread live in the thread's default GLib
  // context (the process default on the main thread).
  GMainContext* glib = g_main_context_get_thread_default();
  if (!glib) glib = g_main_context_default();
  // Fails when another thread owns the context. The engine then gets no pump, and the destructor
  // releases nothing.
  impl_->ownsGlibContext = g_main_context_acquire(glib);
  if (impl_->ownsGlibContext) {
    impl_->pump = std::make_unique<jsc_internal::GlibPump>(RunLoop::current(), glib);
  }
  // Has to come before the context is created: it waits for a starting web thread to take the
  // engine's main-thread role first.
  jsc_internal::prepareEngineThread();
  impl_->group = toolGroup();
  impl_->ctx = JSGlobalContextCreateInGroup(impl_->group, nullptr);
  JSClassDefinition def = kJSClassDefinitionEmpty;
  def.className = "NativeFunction";
  def.callAsFunction = callRecord;
  impl_->functionClass = JSClassCreate(&def);
}

// The order matters: the settling functions are unprotected while their context still exists, and
// the pump goes before the GLib context is given up. Function records outlive this body, as they
// are freed with the engine state. Promises still open are left unsettled.
ScriptEngine::~ScriptEngine() {
  for (auto& [id, p] : impl_->pending) {
    JSValueUnprotect(impl_->ctx, p.resolve);
    JSValueUnprotect(impl_->ctx, p.reject);
  }
  impl_->pending.clear();
  JSGlobalContextRelease(impl_->ctx);
  JSClassRelease(impl_->functionClass);
  impl_->pump.reset();
  if (impl_->ownsGlibContext) {
    // Looked up afresh, so the thread's default context must be the same one as at construction.
    GMainContext* glib = g_main_context_get_thread_default();
    g_main_context_release(glib ? glib : g_main_context_default());
  }
}

void ScriptEngine::setFunction(const std::string& name, Function fn) {
  impl_->functions.push_back(std::make_unique<FunctionRecord>(FunctionRecord{impl_.get(), std::move(fn), {}}));
  JSObjectRef f = JSObjectMake(impl_->ctx, impl_->functionClass, impl_->functions.back().get());
  JSObjectSetProperty(impl_->ctx, JSContextGetGlobalObject(impl_->ctx), ScriptString(name).get(), f,
                      kJSPropertyAttributeNone, nullptr);
}

void ScriptEngine::setAsyncFunction(const std::string& name, AsyncFunction fn) {
  impl_->functions.push_back(std::make_unique<FunctionRecord>(FunctionRecord{impl_.get(), {}, std::move(fn)}));
  JSObjectRef f = JSObjectMake(impl_->ctx, impl_->functionClass, impl_->functions.back().get());
  JSObjectSetProperty(impl_->ctx, JSContextGetGlobalObject(impl_->ctx), ScriptString(name).get(), f,
                      kJSPropertyAttributeNone, nullptr);
}

namespace {

bool settle(ScriptEngine::Impl& impl, ScriptEngine::Deferred id, bool fulfil, JSValueRef value) {
  auto it = impl.pending.find(id);
  if (it == impl.pending.end()) return false;
  ScriptEngine::Impl::Pending p = it->second;
  // Removed before the call because promise reactions may run during it and come back here: a
  // second attempt on this id then answers false, and new entries can be added freely. The copy
  // keeps both functions at hand, and they stay protected until the call is over.
  impl.pending.erase(it);
  JSObjectCallAsFunction(impl.ctx, fulfil ? p.resolve : p.reject, nullptr, 1, &value, nullptr);
  JSValueUnprotect(impl.ctx, p.resolve);
  JSValueUnprotect(impl.ctx, p.reject);
  return true;
}

}  // namespace

bool ScriptEngine::resolve(Deferred promise, const Value& value) {
  return settle(*impl_, promise, true, impl_->fromValue(value));
}

bool ScriptEngine::reject(Deferred promise, const std::string& message) {
  return settle(*impl_, promise, false, impl_->makeError(message));
}

std::size_t ScriptEngine::pendingPromises() const { return impl_->pending.size(); }

// A script that yields undefined also answers nil, so the failure message is what marks an
// exception; on success *failure is left untouched. A promise result is not awaited: it comes back
// as its JSON form, an empty object.
Value ScriptEngine::evaluate(const std::string& script, const std::string& sourceURL,
                             Failure* failure) {
  ScriptString source(script);
  ScriptString url(sourceURL.empty() ? impl_->name : sourceURL);
  JSValueRef exception = nullptr;
  JSValueRef result = JSEvaluateScript(impl_->ctx, source.get(), nullptr, url.get(), 1, &exception);
  if (exception) {
    if (failure) failure->message = impl_->errorText(exception);
    return Value();
  }
  return impl_->toValue(result);
}

}  // namespace pf

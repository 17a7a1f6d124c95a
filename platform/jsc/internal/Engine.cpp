#include "platform/jsc/internal/Engine.h"

#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/foundation/Text.h"
#include "platform/jsc/JSContext.h"
#include "platform/jsc/WebThread.h"
#include "platform/jsc/internal/Sanitizers.h"

// The engine library's own start-up step for the thread that will own it
// (exported by the library, not declared by its C headers).
namespace WTF {
void initializeMainThread();
}

namespace pf::jsc_internal {

namespace {

struct NativeRecord {
  JSGlobalContextRef owner;
  std::weak_ptr<JSContext> handle;
  std::shared_ptr<JSValue::NativeFunction> fn;
};

// Web thread only. Never destroyed: engine objects may still be finalized
// while the process exits.
std::unordered_map<std::uintptr_t, NativeRecord>& records() {
  static auto* table = new std::unordered_map<std::uintptr_t, NativeRecord>();
  return *table;
}
std::uintptr_t g_nextId = 1;

JSValueRef invokeNative(JSContextRef ctx, JSObjectRef function, JSObjectRef thisObject,
                        size_t argc, const JSValueRef argv[], JSValueRef* exception) {
  // Every call of a page's script on native code passes here: once the
  // process is ending, a script still running (one that would never end)
  // goes no further, and reaches nothing of the app.
  WebThread::parkIfEnding();
  auto id = reinterpret_cast<std::uintptr_t>(JSObjectGetPrivate(function));
  auto it = records().find(id);
  if (it == records().end()) return JSValueMakeUndefined(ctx);
  std::shared_ptr<JSContext> handle = it->second.handle.lock();
  if (!handle) return JSValueMakeUndefined(ctx);
  // The record may go while the function runs (its page torn down): hold on
  // to what the call needs.
  std::shared_ptr<JSValue::NativeFunction> fn = it->second.fn;
  JSGlobalContextRef owner = it->second.owner;

  std::vector<JSValue> args;
  args.reserve(argc);
  for (size_t i = 0; i < argc; ++i) args.push_back(Access::wrap(owner, argv[i], handle));
  JSValue self = Access::wrap(owner, thisObject, handle);

  JSValueRef& pending = Access::pendingThrow();
  JSValueRef outer = pending;  // a native function may be running further up
  pending = nullptr;
  JSValue result = (*fn)(*handle, self, args);
  JSValueRef thrown = pending;
  pending = outer;
  if (thrown) {
    if (exception) *exception = thrown;
    JSValueUnprotect(owner, thrown);
    return JSValueMakeUndefined(ctx);
  }
  return result.isEmpty() ? JSValueMakeUndefined(ctx) : result.ref();
}

JSValueRef callNative(JSContextRef ctx, JSObjectRef function, JSObjectRef thisObject, size_t argc,
                      const JSValueRef argv[], JSValueRef* exception) {
  return invokeNative(ctx, function, thisObject, argc, argv, exception);
}

JSObjectRef constructNative(JSContextRef ctx, JSObjectRef constructor, size_t argc,
                            const JSValueRef argv[], JSValueRef* exception) {
  ScriptString prototypeName("prototype");
  JSValueRef prototype = JSObjectGetProperty(ctx, constructor, prototypeName.get(), nullptr);
  JSObjectRef object = JSObjectMake(ctx, nullptr, nullptr);
  if (prototype && JSValueIsObject(ctx, prototype)) JSObjectSetPrototype(ctx, object, prototype);
  JSValueRef result = invokeNative(ctx, constructor, object, argc, argv, exception);
  if (result && JSValueIsObject(ctx, result)) return JSValueToObject(ctx, result, nullptr);
  return object;
}

// `value instanceof Constructor` for natively made constructors: the
// constructor's `prototype` on the value's prototype chain.
bool hasInstanceNative(JSContextRef ctx, JSObjectRef constructor, JSValueRef value,
                       JSValueRef* exception) {
  if (!JSValueIsObject(ctx, value)) return false;
  ScriptString prototypeName("prototype");
  JSValueRef prototype = JSObjectGetProperty(ctx, constructor, prototypeName.get(), exception);
  if (!prototype || !JSValueIsObject(ctx, prototype)) return false;
  JSValueRef link = JSObjectGetPrototype(ctx, JSValueToObject(ctx, value, nullptr));
  while (link && JSValueIsObject(ctx, link)) {
    if (JSValueIsStrictEqual(ctx, link, prototype)) return true;
    link = JSObjectGetPrototype(ctx, JSValueToObject(ctx, link, nullptr));
  }
  return false;
}

void finalizeNative(JSObjectRef object) {
  // May run on any thread, and no engine call is allowed here: the record
  // (whose function may hold script values) is dropped on the web thread.
  auto id = reinterpret_cast<std::uintptr_t>(JSObjectGetPrivate(object));
  if (id == 0) return;
  WebThread::shared().perform([id] { records().erase(id); });
}

JSClassRef nativeClass(bool constructor) {
  static JSClassRef plain = [] {
    JSClassDefinition def = kJSClassDefinitionEmpty;
    def.className = "Function";
    def.callAsFunction = callNative;
    def.finalize = finalizeNative;
    return JSClassCreate(&def);
  }();
  static JSClassRef constructible = [] {
    JSClassDefinition def = kJSClassDefinitionEmpty;
    def.className = "Function";
    def.callAsFunction = callNative;
    def.callAsConstructor = constructNative;
    def.hasInstance = hasInstanceNative;
    def.finalize = finalizeNative;
    return JSClassCreate(&def);
  }();
  return constructor ? constructible : plain;
}

}  // namespace

ScriptString::ScriptString(std::string_view utf8) {
  std::u16string units = text::toUtf16(utf8);
  ref_ = JSStringCreateWithCharacters(reinterpret_cast<const JSChar*>(units.data()), units.size());
}

ScriptString::~ScriptString() { JSStringRelease(ref_); }

std::string toUtf8(JSStringRef s) {
  if (!s) return {};
  const JSChar* chars = JSStringGetCharactersPtr(s);
  size_t length = JSStringGetLength(s);
  return text::fromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(chars), length));
}

std::string valueToUtf8(JSContextRef ctx, JSValueRef value, JSValueRef* exception) {
  JSValueRef thrown = nullptr;
  JSStringRef s = JSValueToStringCopy(ctx, value, &thrown);
  if (!s) {
    if (exception) *exception = thrown;
    return {};
  }
  std::string out = toUtf8(s);
  JSStringRelease(s);
  return out;
}

void prepareEngineThread() {
  // A web thread that is starting takes the role first.
  WebThread::awaitEngineThread();
  static std::once_flag once;
  std::call_once(once, [] { WTF::initializeMainThread(); });
}

JSContextGroupRef group() {
  static JSContextGroupRef vm = [] {
    prepareEngineThread();
    JSContextGroupRef made = JSContextGroupCreate();
    adaptEngineToSanitizers();
    return made;
  }();
  return vm;
}

JSObjectRef makeNativeFunction(JSGlobalContextRef owner, std::weak_ptr<JSContext> handle,
                               JSValue::NativeFunction fn, bool constructor) {
  std::uintptr_t id = g_nextId++;
  records().emplace(id, NativeRecord{owner, std::move(handle),
                                     std::make_shared<JSValue::NativeFunction>(std::move(fn))});
  JSObjectRef function =
      JSObjectMake(owner, nativeClass(constructor), reinterpret_cast<void*>(id));
  // Inherit call/apply/bind like any script function.
  ScriptString functionName("Function");
  ScriptString prototypeName("prototype");
  JSValueRef ctor = JSObjectGetProperty(owner, JSContextGetGlobalObject(owner),
                                        functionName.get(), nullptr);
  if (ctor && JSValueIsObject(owner, ctor)) {
    JSValueRef proto = JSObjectGetProperty(owner, JSValueToObject(owner, ctor, nullptr),
                                           prototypeName.get(), nullptr);
    if (proto && JSValueIsObject(owner, proto)) JSObjectSetPrototype(owner, function, proto);
  }
  if (constructor) {
    JSObjectSetProperty(owner, function, prototypeName.get(), JSObjectMake(owner, nullptr, nullptr),
                        kJSPropertyAttributeDontEnum, nullptr);
  }
  return function;
}

void dropNativeFunctions(JSGlobalContextRef owner) {
  // Destroyed after the loop: a function's captures may reach back here.
  std::vector<NativeRecord> dropped;
  auto& table = records();
  for (auto it = table.begin(); it != table.end();) {
    if (it->second.owner == owner) {
      dropped.push_back(std::move(it->second));
      it = table.erase(it);
    } else {
      ++it;
    }
  }
}

JSValue Access::wrap(JSGlobalContextRef ctx, JSValueRef value, std::weak_ptr<JSContext> owner) {
  return JSValue(ctx, value, std::move(owner));
}

JSValueRef& Access::pendingThrow() {
  thread_local JSValueRef pending = nullptr;
  return pending;
}

}  // namespace pf::jsc_internal

/*
 * Wraps engine values in handles that keep them alive, and runs script operations through them. A
 * handle holding a value retains the engine context and protects the value, and reset() undoes
 * both, so copies, moves and destruction stay balanced. Operations pass the engine an exception
 * slot and then give what it caught to report(), which forwards it to the owning context while
 * that still exists. Results are wrapped as new handles with the same owner. Empty handles are
 * accepted throughout and mostly behave as undefined.
 */
#include "platform/jsc/JSValue.h"

#include <cassert>
#include <cmath>

#include "platform/jsc/JSContext.h"
#include "platform/jsc/WebThread.h"
#include "platform/jsc/internal/Engine.h"

namespace pf {

using jsc_internal::ScriptString;

namespace {

// Bounds the recursion for cyclic objects. With a.self = a, depths 0 to 31 become dictionaries and
// the object met at depth 32 converts to nil; plain values at that depth still convert.
constexpr int kMaxValueDepth = 32;

// Copies a script value recursively. The whole recursion shares one exception slot: once it is
// set, the loops at every level stop, and what was built so far is returned.
pf::Value convert(JSContextRef ctx, JSValueRef v, int depth, JSValueRef* exception) {
  switch (JSValueGetType(ctx, v)) {
    case kJSTypeUndefined: return pf::Value();
    case kJSTypeNull: return pf::Value::null();
    case kJSTypeBoolean: return pf::Value(JSValueToBoolean(ctx, v));
    // A value that is already a number converts without running script, so there is no exception
    // to collect.
    case kJSTypeNumber: return pf::Value(JSValueToNumber(ctx, v, nullptr));
    case kJSTypeString: return pf::Value(jsc_internal::valueToUtf8(ctx, v, exception));
    case kJSTypeSymbol: return pf::Value();
    default: break;
  }
  if (depth >= kMaxValueDepth) return pf::Value();
  JSObjectRef object = JSValueToObject(ctx, v, exception);
  // A function held in an array therefore becomes a nil element, and the elements after it keep
  // their indexes.
  if (!object || JSObjectIsFunction(ctx, object)) return pf::Value();
  if (JSValueIsArray(ctx, v)) {
    ScriptString lengthName("length");
    double length = JSValueToNumber(
        ctx, JSObjectGetProperty(ctx, object, lengthName.get(), exception), exception);
    pf::Value array = pf::Value::array();
    for (unsigned i = 0; i < static_cast<unsigned>(length) && !(exception && *exception); ++i) {
      array.push(convert(ctx, JSObjectGetPropertyAtIndex(ctx, object, i, exception), depth + 1,
                         exception));
    }
    return array;
  }
  pf::Value dict = pf::Value::dictionary();
  JSPropertyNameArrayRef names = JSObjectCopyPropertyNames(ctx, object);
  size_t count = JSPropertyNameArrayGetCount(names);
  for (size_t i = 0; i < count && !(exception && *exception); ++i) {
    JSStringRef name = JSPropertyNameArrayGetNameAtIndex(names, i);
    // Reading a property may run a page's getter, which can throw.
    JSValueRef item = JSObjectGetProperty(ctx, object, name, exception);
    // Leaves the loop instead of returning, because the copied name list must still be released
    // below.
    if (exception && *exception) break;
    if (JSValueIsObject(ctx, item) &&
        JSObjectIsFunction(ctx, JSValueToObject(ctx, item, nullptr))) {
      continue;
    }
    dict.dictionaryRef()->set(jsc_internal::toUtf8(name), convert(ctx, item, depth + 1, exception));
  }
  JSPropertyNameArrayRelease(names);
  return dict;
}

}  // namespace

// Either both pointers are set or neither is, so the other methods need to test only value_. The
// retain and protect made here are paired with the release and unprotect in reset().
JSValue::JSValue(OpaqueJSContext* ctx, const OpaqueJSValue* value, std::weak_ptr<JSContext> owner)
    : ctx_(ctx), value_(value), owner_(std::move(owner)) {
  assert(WebThread::isCurrent());
  if (!ctx_ || !value_) {
    ctx_ = nullptr;
    value_ = nullptr;
    return;
  }
  JSGlobalContextRetain(ctx_);
  JSValueProtect(ctx_, value_);
}

// Delegates so that the copy takes its own retain and protect; sharing the source's would release
// them twice.
JSValue::JSValue(const JSValue& other) : JSValue(other.ctx_, other.value_, other.owner_) {}

// Takes over the source's retain and protect without calling the engine. The source must be
// nulled, or its destructor would release them as well.
JSValue::JSValue(JSValue&& other) noexcept
    : ctx_(other.ctx_), value_(other.value_), owner_(std::move(other.owner_)) {
  other.ctx_ = nullptr;
  other.value_ = nullptr;
}

JSValue& JSValue::operator=(const JSValue& other) {
  if (this != &other) {
    // The new value is protected by the copy before the move assignment lets go of the old one.
    JSValue copy(other);
    *this = std::move(copy);
  }
  return *this;
}

JSValue& JSValue::operator=(JSValue&& other) noexcept {
  // On self-assignment, reset() would drop the very value that is to be kept.
  if (this != &other) {
    reset();
    ctx_ = other.ctx_;
    value_ = other.value_;
    owner_ = std::move(other.owner_);
    other.ctx_ = nullptr;
    other.value_ = nullptr;
  }
  return *this;
}

JSValue::~JSValue() { reset(); }

void JSValue::reset() {
  // Empty and moved-from handles leave here, before the thread check, as they hold nothing to
  // release.
  if (!value_) return;
  assert(WebThread::isCurrent());
  // Unprotecting needs a live context, so the context is released last.
  JSValueUnprotect(ctx_, value_);
  JSGlobalContextRelease(ctx_);
  ctx_ = nullptr;
  value_ = nullptr;
}

bool JSValue::isUndefined() const { return !value_ || JSValueIsUndefined(ctx_, value_); }
bool JSValue::isNull() const { return value_ && JSValueIsNull(ctx_, value_); }
bool JSValue::isBoolean() const { return value_ && JSValueIsBoolean(ctx_, value_); }
bool JSValue::isNumber() const { return value_ && JSValueIsNumber(ctx_, value_); }
bool JSValue::isString() const { return value_ && JSValueIsString(ctx_, value_); }
bool JSValue::isObject() const { return value_ && JSValueIsObject(ctx_, value_); }
bool JSValue::isArray() const { return value_ && JSValueIsArray(ctx_, value_); }
bool JSValue::isFunction() const {
  // isObject() must come first: the conversion then just returns the same object, and cannot
  // throw.
  return isObject() && JSObjectIsFunction(ctx_, JSValueToObject(ctx_, value_, nullptr));
}

namespace {
// Hands an exception thrown by a conversion or call to the owner's handler.
void report(const std::weak_ptr<JSContext>& owner, JSValueRef exception) {
  if (!exception) return;
  // Once the context is gone there is no handler left, and the exception is dropped.
  if (auto context = owner.lock()) {
    context->reportException(jsc_internal::Access::wrap(context->contextRef(), exception, owner));
  }
}
}  // namespace

bool JSValue::toBool() const { return value_ && JSValueToBoolean(ctx_, value_); }

double JSValue::toNumber() const {
  // Matches the script, where converting undefined to a number gives NaN; toInt32() turns that
  // into 0.
  if (!value_) return std::nan("");
  JSValueRef exception = nullptr;
  double n = JSValueToNumber(ctx_, value_, &exception);
  report(owner_, exception);
  return n;
}

std::int32_t JSValue::toInt32() const { return jsToInt32(toNumber()); }

std::string JSValue::toString() const {
  if (!value_) return "undefined";
  JSValueRef exception = nullptr;
  std::string s = jsc_internal::valueToUtf8(ctx_, value_, &exception);
  report(owner_, exception);
  return s;
}

pf::Value JSValue::toValue() const {
  if (!value_) return pf::Value();
  JSValueRef exception = nullptr;
  // If a getter throws midway, the exception is reported and the partly filled copy is still
  // returned.
  pf::Value v = convert(ctx_, value_, 0, &exception);
  report(owner_, exception);
  return v;
}

JSValue JSValue::property(std::string_view name) const {
  // An empty result lets lookups be chained without checks between them. Primitive strings are not
  // objects, so their "length" cannot be read this way.
  if (!isObject()) return JSValue();
  JSValueRef exception = nullptr;
  ScriptString key(name);
  JSValueRef v = JSObjectGetProperty(ctx_, JSValueToObject(ctx_, value_, nullptr), key.get(),
                                     &exception);
  report(owner_, exception);
  return JSValue(ctx_, v ? v : JSValueMakeUndefined(ctx_), owner_);
}

// It is const because the script object changes, not the handle. An empty `value` stores
// undefined; it does not delete the property.
void JSValue::setProperty(std::string_view name, const JSValue& value) const {
  if (!isObject()) return;
  JSValueRef exception = nullptr;
  ScriptString key(name);
  JSObjectSetProperty(ctx_, JSValueToObject(ctx_, value_, nullptr), key.get(),
                      value.value_ ? value.value_ : JSValueMakeUndefined(ctx_),
                      kJSPropertyAttributeNone, &exception);
  report(owner_, exception);
}

JSValue JSValue::at(unsigned index) const {
  if (!isObject()) return JSValue();
  JSValueRef exception = nullptr;
  JSValueRef v =
      JSObjectGetPropertyAtIndex(ctx_, JSValueToObject(ctx_, value_, nullptr), index, &exception);
  report(owner_, exception);
  return JSValue(ctx_, v ? v : JSValueMakeUndefined(ctx_), owner_);
}

void JSValue::setAt(unsigned index, const JSValue& value) const {
  if (!isObject()) return;
  JSValueRef exception = nullptr;
  JSObjectSetPropertyAtIndex(ctx_, JSValueToObject(ctx_, value_, nullptr), index,
                             value.value_ ? value.value_ : JSValueMakeUndefined(ctx_), &exception);
  report(owner_, exception);
}

void JSValue::defineAccessor(std::string_view name, NativeFunction getter,
                             NativeFunction setter) const {
  // Creating the functions and the descriptor needs the live context, so without it nothing is
  // defined.
  auto context = owner_.lock();
  if (!context || !isObject()) return;
  // Object.defineProperty(this, name, {get, set, enumerable, configurable})
  JSValue descriptor = context->makeObject();
  descriptor.setProperty("get", context->makeFunction(name, std::move(getter)));
  // With no "set" entry the property has no setter: assignments are ignored, or throw a TypeError
  // in strict code.
  if (setter) descriptor.setProperty("set", context->makeFunction(name, std::move(setter)));
  descriptor.setProperty("enumerable", context->makeBool(true));
  descriptor.setProperty("configurable", context->makeBool(true));
  JSValue defineProperty = context->globalObject().property("Object").property("defineProperty");
  defineProperty.call({*this, context->makeString(name), descriptor});
}

JSValue JSValue::call(const std::vector<JSValue>& arguments, const JSValue& thisObject) const {
  if (!value_) return JSValue();
  // Holding the context strongly keeps it alive while the script runs, even if the script drops
  // the last other reference.
  auto context = owner_.lock();
  if (!isFunction()) {
    if (context) {
      context->reportException(context->makeError("value is not a function", "TypeError"));
    }
    return JSValue(ctx_, JSValueMakeUndefined(ctx_), owner_);
  }
  std::vector<JSValueRef> args;
  args.reserve(arguments.size());
  // These raw references are not protected themselves; the caller's handles in `arguments` keep
  // the values alive during the call.
  for (const auto& a : arguments) args.push_back(a.value_ ? a.value_ : JSValueMakeUndefined(ctx_));
  // With a null `self` the engine uses the global object as `this`. That also happens for a
  // primitive `thisObject`, which is not boxed.
  JSObjectRef self = thisObject.isObject() ? JSValueToObject(ctx_, thisObject.value_, nullptr)
                                           : nullptr;
  JSValueRef exception = nullptr;
  JSValueRef result = JSObjectCallAsFunction(ctx_, JSValueToObject(ctx_, value_, nullptr), self,
                                             args.size(), args.data(), &exception);
  if (exception) {
    report(owner_, exception);
    return JSValue(ctx_, JSValueMakeUndefined(ctx_), owner_);
  }
  return JSValue(ctx_, result ? result : JSValueMakeUndefined(ctx_), owner_);
}

JSValue JSValue::call(const std::vector<JSValue>& arguments) const {
  return call(arguments, JSValue());
}

JSValue JSValue::construct(const std::vector<JSValue>& arguments) const {
  if (!value_) return JSValue();
  JSObjectRef object = isObject() ? JSValueToObject(ctx_, value_, nullptr) : nullptr;
  // Being a function is not enough: an arrow function, for example, can be called but not
  // constructed.
  if (!object || !JSObjectIsConstructor(ctx_, object)) {
    if (auto context = owner_.lock()) {
      context->reportException(context->makeError("value is not a constructor", "TypeError"));
    }
    return JSValue(ctx_, JSValueMakeUndefined(ctx_), owner_);
  }
  std::vector<JSValueRef> args;
  args.reserve(arguments.size());
  for (const auto& a : arguments) args.push_back(a.value_ ? a.value_ : JSValueMakeUndefined(ctx_));
  JSValueRef exception = nullptr;
  JSObjectRef result =
      JSObjectCallAsConstructor(ctx_, object, args.size(), args.data(), &exception);
  // A null result without an exception also ends here; report() then does nothing.
  if (exception || !result) {
    report(owner_, exception);
    return JSValue(ctx_, JSValueMakeUndefined(ctx_), owner_);
  }
  return JSValue(ctx_, result, owner_);
}

bool JSValue::strictEquals(const JSValue& other) const {
  // An empty handle equals another empty one or a real undefined, and nothing else, not even null.
  if (!value_ || !other.value_) return isUndefined() && other.isUndefined();
  return JSValueIsStrictEqual(ctx_, value_, other.value_);
}

std::shared_ptr<JSContext> JSValue::context() const { return owner_.lock(); }

}  // namespace pf

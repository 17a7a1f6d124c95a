// pf::JSValue — a script value of one pf::JSContext.
//
// A handle that keeps its value (and the engine's context it belongs to)
// alive while it lives, so native code may hold it across calls into the
// engine (a page's timer callback, an XMLHttpRequest's onload). It holds a
// weak reference to its pf::JSContext, which it needs to report exceptions
// thrown by call() to that context's handler.
//
// Threads: web thread only (pf::WebThread), including copying and
// destroying. Values cross to other threads as pf::Value (toValue()).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Value.h"

struct OpaqueJSContext;
struct OpaqueJSValue;

namespace pf {

class JSContext;
namespace jsc_internal {
struct Access;
}

class JSValue {
 public:
  // A native function made into a script function: called on the web thread
  // with the context, the call's `this` and its arguments. Its result is the
  // call's result (an empty JSValue reads as undefined). To throw into the
  // calling script, call context.throwException() before returning.
  using NativeFunction = std::function<JSValue(JSContext& context, const JSValue& thisObject,
                                               const std::vector<JSValue>& arguments)>;

  // An empty handle: no value, no context (what calls answer once their
  // context is gone). Reads as undefined.
  JSValue() = default;
  JSValue(const JSValue& other);
  JSValue(JSValue&& other) noexcept;
  JSValue& operator=(const JSValue& other);
  JSValue& operator=(JSValue&& other) noexcept;
  ~JSValue();

  bool isEmpty() const { return value_ == nullptr; }
  bool isUndefined() const;  // also true for an empty handle
  bool isNull() const;
  bool isBoolean() const;
  bool isNumber() const;
  bool isString() const;
  bool isObject() const;
  bool isArray() const;
  bool isFunction() const;

  // The script's own conversions (ToBoolean, ToNumber, ToInt32, ToString). A
  // conversion that throws reports the exception to the context's handler and
  // answers false / NaN / 0 / "".
  bool toBool() const;
  double toNumber() const;
  std::int32_t toInt32() const;
  std::string toString() const;
  // As a pf::Value: undefined -> nil, null -> null, booleans, numbers (as
  // double), strings, arrays, and other objects as dictionaries of their own
  // enumerable properties (functions are left out; nesting stops at a depth
  // of 32).
  pf::Value toValue() const;

  // Object access; on a non-object they answer undefined / do nothing.
  JSValue property(std::string_view name) const;
  void setProperty(std::string_view name, const JSValue& value) const;
  JSValue at(unsigned index) const;
  void setAt(unsigned index, const JSValue& value) const;
  // Defines an accessor property whose getter and setter are native
  // functions (a missing setter makes it read-only).
  void defineAccessor(std::string_view name, NativeFunction getter, NativeFunction setter = {}) const;

  // Calls the value as a function. An exception goes to the context's
  // handler and the call answers undefined; so does calling a non-function
  // (with a TypeError).
  JSValue call(const std::vector<JSValue>& arguments, const JSValue& thisObject) const;
  JSValue call(const std::vector<JSValue>& arguments = {}) const;
  // `new value(arguments...)`; exceptions as for call().
  JSValue construct(const std::vector<JSValue>& arguments = {}) const;

  // Same value (the script's ===).
  bool strictEquals(const JSValue& other) const;

  // The context the value belongs to (null once that context is gone).
  std::shared_ptr<JSContext> context() const;

  // The engine's own handles, for the engine glue of this module.
  const OpaqueJSValue* ref() const { return value_; }
  OpaqueJSContext* contextRef() const { return ctx_; }

 private:
  friend class JSContext;
  friend struct jsc_internal::Access;
  JSValue(OpaqueJSContext* ctx, const OpaqueJSValue* value, std::weak_ptr<JSContext> owner);
  void reset();

  OpaqueJSContext* ctx_ = nullptr;  // retained while the handle holds a value
  const OpaqueJSValue* value_ = nullptr;  // protected from the collector
  std::weak_ptr<JSContext> owner_;
};

}  // namespace pf

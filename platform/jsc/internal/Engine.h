// Engine glue shared by the units of pf_jsc: string conversion, the one
// context group (the virtual machine), the classes behind natively made
// functions and the web-thread tables that map engine objects back to ours.
//
// Threads: web thread only, except where a function says otherwise.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/jsc/JSValue.h"

namespace pf {
class JSContext;
}

namespace pf::jsc_internal {

// An engine string made from UTF-8 (invalid sequences become U+FFFD).
class ScriptString {
 public:
  explicit ScriptString(std::string_view utf8);
  ~ScriptString();
  ScriptString(const ScriptString&) = delete;
  ScriptString& operator=(const ScriptString&) = delete;
  JSStringRef get() const { return ref_; }

 private:
  JSStringRef ref_;
};

std::string toUtf8(JSStringRef s);
// The script's ToString; on an exception answers "" and sets *exception.
std::string valueToUtf8(JSContextRef ctx, JSValueRef value, JSValueRef* exception);

// Sets up, once per process, what the engine expects of the thread that
// owns it (its "main" thread: the run loop on which its own timers, memory
// pressure checks and hand-offs are scheduled), on the calling thread, whose
// thread-default GLib context must be the one its loop pumps. The first
// engine thread of the process becomes that thread.
void prepareEngineThread();

// The virtual machine all contexts share (made on first use).
JSContextGroupRef group();

// Natively made functions: engine objects of these classes carry an id whose
// record holds the native function.
JSObjectRef makeNativeFunction(JSGlobalContextRef owner, std::weak_ptr<JSContext> handle,
                               JSValue::NativeFunction fn, bool constructor);
// Drops the records of every function made for `owner` (its page is gone).
void dropNativeFunctions(JSGlobalContextRef owner);

// Builds handles and reaches the private parts of the public classes.
struct Access {
  static JSValue wrap(JSGlobalContextRef ctx, JSValueRef value, std::weak_ptr<JSContext> owner);
  // Where a native function's throwException() leaves its exception.
  static JSValueRef& pendingThrow();
};

}  // namespace pf::jsc_internal

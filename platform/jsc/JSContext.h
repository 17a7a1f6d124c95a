// pf::JSContext — the script context of one page.
//
// All contexts live in the one script engine that the web thread owns
// (pf::WebThread); scripts, natively made functions and the calls a page
// makes on published native objects all run there. A web view makes a fresh
// context for every page load, so nothing is shared between two pages.
//
// Exceptions: an exception that escapes an evaluation or a call made from
// native code goes to the context's exception handler (one slot: a later
// handler replaces the earlier). Without a handler the exception becomes the
// context's current exception (exception()).
//
// Threads: create() and the methods marked "any thread" never wait for the
// web thread. Called off the web thread they are queued onto it, in call
// order (so a native object published right after a load was started is
// there before the page's first script runs), and completions come back on
// the main queue; called on the web thread they take effect at once. All
// other methods are for the web thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Value.h"
#include "platform/jsc/JSExport.h"
#include "platform/jsc/JSValue.h"

struct OpaqueJSContext;

namespace pf {
namespace jsc_internal {
struct Access;
}

class JSContext : public std::enable_shared_from_this<JSContext> {
  struct Tag {};

 public:
  using NativeFunction = JSValue::NativeFunction;
  // Called on the web thread with the exception that escaped.
  using ExceptionHandler = std::function<void(JSContext& context, const JSValue& exception)>;
  // Called on the main queue with the result as a pf::Value (nil for
  // undefined, and when the script threw).
  using Completion = std::function<void(pf::Value result)>;

  // Any thread. `name` labels the context (debugging, logs).
  static std::shared_ptr<JSContext> create(std::string name = {});
  JSContext(Tag, std::string name);
  ~JSContext();
  JSContext(const JSContext&) = delete;
  JSContext& operator=(const JSContext&) = delete;

  const std::string& name() const { return name_; }

  // ---- Any thread ---------------------------------------------------------

  // Evaluates `script`; `sourceURL` names it in exceptions and stack traces.
  void evaluateScriptAsync(std::string script, std::string sourceURL = {},
                           Completion completion = {});
  // Calls the page function at `functionPath` ("refresh", "app.refresh") with
  // `arguments` as script values: no text is ever spliced into a script.
  void callFunctionAsync(std::string functionPath, std::vector<pf::Value> arguments,
                         Completion completion = {});
  // Sets the global `name` to a fresh script object for `exports`.
  void setObject(std::string name, JSExportObject exports);
  // Sets the global `name` to a natively made function.
  void setFunction(std::string name, NativeFunction fn);
  void setExceptionHandler(ExceptionHandler handler);
  // Queues `fn` to run with this context on the web thread (never inline).
  void perform(std::function<void(JSContext&)> fn);

  // ---- Web thread only ----------------------------------------------------

  JSValue evaluateScript(std::string_view script, std::string_view sourceURL = {});
  JSValue callFunction(std::string_view functionPath, const std::vector<pf::Value>& arguments);
  JSValue globalObject();

  // The current exception (empty when there is none).
  JSValue exception() const;
  void setException(const JSValue& exception);
  void clearException();
  // Hands an exception to the handler, as an escaped exception would be.
  void reportException(const JSValue& exception);
  // From inside a native function: the call throws `exception` into the
  // calling script once the function returns.
  void throwException(const JSValue& exception);

  JSValue undefinedValue();
  JSValue nullValue();
  JSValue makeBool(bool b);
  JSValue makeNumber(double n);
  JSValue makeString(std::string_view utf8);
  // nil -> undefined, null -> null, booleans, numbers, strings, arrays,
  // dictionaries (as plain objects); other kinds -> undefined.
  JSValue makeValue(const pf::Value& value);
  JSValue makeObject();
  JSValue makeArray(const std::vector<JSValue>& items = {});
  // A new error object: `new <type>(message)` with the global constructor
  // named `type` ("Error", "TypeError", ...).
  JSValue makeError(std::string_view message, std::string_view type = "Error");
  // A script function backed by `fn` (it inherits Function.prototype).
  JSValue makeFunction(std::string_view name, NativeFunction fn);
  // Like makeFunction, and usable with `new`: `this` is then a fresh object
  // whose prototype is the constructor's `prototype`; an object returned by
  // `fn` replaces it.
  JSValue makeConstructor(std::string_view name, NativeFunction fn);
  // A fresh script object whose functions call the operations of `exports`.
  JSValue makeExportObject(const JSExportObject& exports);

  // The engine's context (made on first use on the web thread).
  OpaqueJSContext* contextRef();

 private:
  friend struct jsc_internal::Access;
  struct Impl;
  void postOrRun(std::function<void(JSContext&)> fn);
  static void teardown(Impl& impl);
  JSValue wrap(const void* value);
  JSValue makeNative(std::string_view name, NativeFunction fn, bool constructor);

  std::string name_;
  std::unique_ptr<Impl> impl_;  // touched on the web thread only
};

}  // namespace pf

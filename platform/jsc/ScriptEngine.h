// pf::ScriptEngine — a script engine of its own, apart from the web thread's:
// one global context in a virtual machine apart from the pages' one, owned
// by the thread that makes it (a tool's main thread, for instance a driver
// that steers the app from outside its pages). Every engine of a process
// lives on that one thread.
//
// Values cross the boundary as pf::Value through their JSON form: nil is
// undefined, null null, and numbers, texts, arrays and dictionaries as JSON
// has them. Native functions answer at once (setFunction) or later
// (setAsyncFunction: the script gets a promise that the native side settles
// with resolve() or reject() on a later turn of the loop). Promise reactions
// run when the engine is next left, so an awaiting script goes on as soon as
// its promise is settled.
//
// The engine's deferred work (collector timers) is served from the owning
// thread's pf::RunLoop, which must be turning for long runs.
//
// Threads: every member on the owning thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"

namespace pf {

class ScriptEngine {
 public:
  // A thrown script error: its text ("TypeError: ... (file:line)").
  struct Failure {
    std::string message;
  };
  // An answer to the script: a value, or an error to throw.
  struct Answer {
    Value value;
    bool failed = false;
    std::string message;
    static Answer ok(Value v = Value()) { return {std::move(v), false, {}}; }
    static Answer error(std::string m) { return {Value(), true, std::move(m)}; }
  };
  using Function = std::function<Answer(const std::vector<Value>& arguments)>;
  // The promise handed to the script; settle it once.
  using Deferred = std::uint64_t;
  using AsyncFunction = std::function<void(const std::vector<Value>& arguments, Deferred promise)>;

  explicit ScriptEngine(std::string name = "script");
  ~ScriptEngine();
  ScriptEngine(const ScriptEngine&) = delete;
  ScriptEngine& operator=(const ScriptEngine&) = delete;

  void setFunction(const std::string& name, Function fn);
  void setAsyncFunction(const std::string& name, AsyncFunction fn);
  // Settles a promise handed out by an async function; false when it was
  // settled already or is unknown.
  bool resolve(Deferred promise, const Value& value = Value());
  bool reject(Deferred promise, const std::string& message);
  // Promises handed out and not yet settled.
  std::size_t pendingPromises() const;

  // Evaluates `script`; `sourceURL` names it in error texts. On an exception
  // answers nil and sets *failure (when given).
  Value evaluate(const std::string& script, const std::string& sourceURL = {},
                 Failure* failure = nullptr);

  // The engine's state (its definition is private to the implementation).
  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace pf

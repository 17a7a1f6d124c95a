// Driver — steers the running app from a script of its own, as a tester
// would: wait for a screen, read and call into the visible screen's page,
// answer alerts, take a PNG snapshot, print progress.
//
// The script runs in a script engine of its own on the main thread (not the
// web thread's engine), as the body of an async function, so each step that
// waits is awaited; the main loop pumps the waits. Functions the script sees:
//
//   print(text)                     a progress line on the output
//   now()                           milliseconds since the process started
//   screen()                        class name of the visible screen ("" none)
//   waitForScreen(cls[, s])         until the visible screen is `cls` and its
//                                   page has finished loading; resolves now()
//   pageState(expr[, s])            the value of `expr` in the visible page
//   waitForPage(expr[, s])          until `expr` is truthy there; its value
//   pageCall(fn, ...args)           calls the page function `fn` ("a.b" too)
//   waitForAlert([s])               {title, message, buttons} of the top alert
//   tapAlert(indexOrTitle[, s])     presses a button of the top alert
//   typeAlert(field, text[, s])     types into a field of the top alert
//   snapshot(path)                  the key window as PNG; answers the path
//   env(name)                       an environment variable ("" when unset)
//
// `s` is a time-out in seconds (default 30). A wait past its time-out, a
// thrown error or a rejected step ends the run as failed with a clear text.
// Main thread only.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"

namespace pf {
class ScriptEngine;
class ViewController;
}

namespace app {

class Driver {
 public:
  struct Options {
    // Where progress lines go.
    std::FILE* out = stdout;
    // The process's start on pf::Clock's monotonic scale (now() counts from
    // it).
    double startMonotonic = 0;
    // Default time-out of a wait, in seconds.
    double defaultTimeout = 30;
  };

  explicit Driver(Options options);
  ~Driver();
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  // Starts the script (its first steps run at once, the rest as the main
  // loop turns). `sourceURL` names it in error texts.
  void start(const std::string& script, const std::string& sourceURL);

  bool finished() const { return finished_; }
  bool succeeded() const { return finished_ && failure_.empty(); }
  // Why the run failed ("" while running or after success).
  const std::string& failure() const { return failure_; }
  // Ends the run as failed (the overall guard of the caller).
  void fail(const std::string& message);

  // The screen the user sees: the key window's root, or the selected tab of
  // a tab shell (the top of a navigation controller). Null when none.
  static std::shared_ptr<pf::ViewController> visibleScreen();

 private:
  struct Wait;
  void installFunctions();
  // Checks `ready` on every turn until it answers a value (resolves the
  // promise) or the time-out passes (rejects it with `what`).
  void waitFor(std::uint64_t promise, double timeout, std::string what,
               std::function<std::optional<pf::Value>()> ready);
  void poll();
  double timeoutArg(const pf::Value& v) const;
  double now() const;

  Options options_;
  std::unique_ptr<pf::ScriptEngine> engine_;
  std::vector<std::shared_ptr<Wait>> waits_;
  bool polling_ = false;
  // Queued looks hold it weakly, so none runs on a driver that is gone.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  bool finished_ = false;
  std::string failure_;
};

}  // namespace app

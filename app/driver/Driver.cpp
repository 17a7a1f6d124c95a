/*
 * Runs a driver script in its own engine and turns each step that has to wait into a promise tied
 * to a condition checked from the main run loop. A call from the script lands in a function
 * installed here, which answers at once or hands waitFor() a closure; poll() looks at the pending
 * closures, and settling a promise lets the script run on to its next step. Work inside a page is
 * started by one look and its answer, left in shared state, is picked up by a later one. The run
 * ends once, through __driverDone or fail(), and both drop the waits still pending. The functions
 * must be installed before start() evaluates the script that calls them.
 */
#include "app/driver/Driver.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "app/screens/BaseVController.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/SequenceChecker.h"
#include "platform/jsc/JSContext.h"
#include "platform/jsc/ScriptEngine.h"
#include "platform/uikit/AlertView.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/NavigationController.h"
#include "platform/uikit/Snapshot.h"
#include "platform/uikit/Window.h"
#include "ui/TKTabBarController.h"

namespace app {

namespace {

// How often a wait looks again at what it waits for. Looking costs the app:
// a page condition is evaluated, and an element to touch is looked for in a
// fresh layout, on the pages' thread, beside the page's own work. Looked at
// back to back (every 2 ms, as it was), the waits took about a sixth of a
// road's CPU time, which a loaded machine takes from the work they wait
// for; at this pace a step ends at most a few hundredths of a second after
// what it waits for.
constexpr double kPollSeconds = 0.02;

// Follows JavaScript's idea of truth, since it judges values of script expressions: nil, null,
// false, 0, NaN and "" are false, while an empty array or dictionary is true.
bool truthy(const pf::Value& v) {
  if (v.isNilOrNull()) return false;
  if (v.isBool()) return v.boolValue();
  if (v.isNumber()) {
    double d = v.doubleValue();
    // NaN compares unequal to 0, so without its own test it would count as true.
    return d != 0 && !std::isnan(d);
  }
  if (v.isString()) return !v.string().empty();
  return true;
}

// Gives strings without quotes and nil as "undefined", the way a script would print them. Null is
// not nil here and gets its text from description().
std::string text(const pf::Value& v) {
  if (v.isNil()) return "undefined";
  if (v.isBool()) return v.boolValue() ? "true" : "false";
  return v.isString() ? v.string() : v.description();
}

// Null both when no screen is showing and when the visible one is not a BaseVController.
std::shared_ptr<BaseVController> visiblePage() {
  return std::dynamic_pointer_cast<BaseVController>(Driver::visibleScreen());
}

// The visible page's script context once its page has finished loading: the
// context of the screen's own web view (the screen's context() follows
// whichever of its views loaded last, the payment views included).
std::shared_ptr<pf::JSContext> visibleContext() {
  auto page = visiblePage();
  // The screen's context() serves only as a sign that some view has one; the context handed out
  // comes from webOne(). A null answer means "not yet" to the waits, which ask again at their next
  // look.
  if (!page || !page->context()) return nullptr;
  auto web = page->webOne();
  if (!web || web->isLoading()) return nullptr;
  return web->javaScriptContext();
}

}  // namespace

// One promise the script is waiting on, together with what settles it. Waits are held by
// shared_ptr so that poll() can work on a copy of the list and still recognise each one by its
// pointer.
struct Driver::Wait {
  std::uint64_t promise;
  // In seconds on the scale of runningNow(), not of now(), which is in milliseconds and includes
  // time spent stopped.
  double deadline;
  std::string what;
  // Answers nullopt for "look again later". It may also act, for instance start an evaluation or
  // press a button, so it must not be called again once it has given a value.
  std::function<std::optional<pf::Value>()> ready;
  // Shared with the `ready` closure, which writes the text; poll() reads it right after a look
  // that gave no value. Null when the wait can end only by a value or its deadline.
  std::shared_ptr<std::string> failure;  // set: the wait has failed
};

Driver::Driver(Options options)
    : options_(std::move(options)), engine_(std::make_unique<pf::ScriptEngine>("driver")) {
  installFunctions();
  installScreenFunctions();
  installCameraFunctions();
  installCrashFunctions();
}

// Defined here because the header only declares ScriptEngine and Wait, and destroying the members
// needs the full types.
Driver::~Driver() = default;

double Driver::now() const { return (pf::Clock::monotonic() - options_.startMonotonic) * 1000.0; }

double Driver::runningNow() const {
  // Example: a 30 s wait set at 50 has its deadline at 80. If the app is then stopped for 40 s and
  // the clock reads 100, this gives 60, so 20 s are left.
  return pf::Clock::monotonic() - (options_.stoppedSeconds ? options_.stoppedSeconds() : 0.0);
}

// A missing, non-numeric, zero, negative or NaN time-out falls back to the default.
double Driver::timeoutArg(const pf::Value& v) const {
  return v.isNumber() && v.doubleValue() > 0 ? v.doubleValue() : options_.defaultTimeout;
}

std::shared_ptr<pf::ViewController> Driver::visibleScreen() {
  pf::Window* window = pf::Application::shared().keyWindow();
  if (!window) return nullptr;
  pf::ViewControllerPtr screen = window->rootViewController();
  // Walks down at most eight levels, so a cycle among the controllers cannot hang the main thread;
  // past that, the screen reached so far is the answer.
  for (int depth = 0; screen && depth < 8; ++depth) {
    // Asked before the container types, because a presented screen covers the tabs or the
    // navigation stack that presented it.
    if (pf::ViewControllerPtr presented = screen->presentedViewController()) {
      screen = presented;
    } else if (auto tabs = std::dynamic_pointer_cast<ui::TKTabBarController>(screen)) {
      pf::ViewControllerPtr selected = tabs->selectedViewController();
      // A container with nothing inside is itself the visible screen.
      if (!selected) return screen;
      screen = selected;
    } else if (auto nav = std::dynamic_pointer_cast<pf::NavigationController>(screen)) {
      pf::ViewControllerPtr top = nav->topViewController();
      if (!top) return screen;
      screen = top;
    } else {
      break;
    }
  }
  return screen;
}

// Wraps the script so that its end or its rejection calls back into the driver. The newline before
// the closing brace keeps a line comment at the end of the script from swallowing the wrapper.
void Driver::start(const std::string& script, const std::string& sourceURL) {
  PF_DCHECK_ON_MAIN_THREAD();
  // "roads/a.js" gives "roads" and "a.js" gives ".". "/a.js" gives an empty folder, which still
  // works because load() adds the slash itself.
  const std::size_t slash = sourceURL.rfind('/');
  scriptFolder_ = slash == std::string::npos ? "." : sourceURL.substr(0, slash);
  // The body runs as an async function; its first line stays line 1.
  std::string wrapped = "(async () => {" + script +
                        "\n})().then(() => __driverDone(), "
                        "e => __driverFail(e && e.stack ? String(e) + '\\n' + e.stack : String(e)));";
  pf::ScriptEngine::Failure failure;
  engine_->evaluate(wrapped, sourceURL, &failure);
  // Catches what stops the wrapper from running at all, such as a syntax error. An error thrown
  // inside the async body becomes a rejection and arrives through __driverFail.
  if (!failure.message.empty()) fail(failure.message);
}

void Driver::fail(const std::string& message) {
  PF_DCHECK_ON_MAIN_THREAD();
  // The first outcome stands: a failure reported after the end changes nothing.
  if (finished_) return;
  finished_ = true;
  // An empty text must not be stored, because succeeded() takes an empty failure_ for success.
  failure_ = message.empty() ? "failed" : message;
  waits_.clear();
}

void Driver::waitFor(std::uint64_t promise, double timeout, std::string what,
                     std::function<std::optional<pf::Value>()> ready) {
  waitFor(promise, timeout, std::move(what), std::move(ready), nullptr);
}

void Driver::waitFor(std::uint64_t promise, double timeout, std::string what,
                     std::function<std::optional<pf::Value>()> ready, std::shared_ptr<std::string> failure) {
  waits_.push_back(std::make_shared<Wait>(
      Wait{promise, runningNow() + timeout, std::move(what), std::move(ready), std::move(failure)}));
  // polling_ means a look is already queued, so several waits added in one turn share it. This
  // first look is queued without the pause that poll() puts between later ones.
  if (!polling_) {
    polling_ = true;
    // The queued closure holds a bare `this`; the weak token tells it whether the driver still
    // exists before it touches any member.
    std::weak_ptr<int> alive = alive_;
    pf::RunLoop::main().perform([this, alive] {
      if (!alive.expired()) poll();
    });
  }
}

void Driver::poll() {
  // Cleared before the loop, so a wait added by a step resolved below can queue its own look.
  polling_ = false;
  if (finished_) return;
  // Settling a promise runs the script on to its next step, which may add
  // waits: work on a copy.
  std::vector<std::shared_ptr<Wait>> waits = waits_;
  for (const auto& wait : waits) {
    // Settling a promise or running a `ready` closure can end the run, and the waits left in the
    // copy must then stay untouched.
    if (finished_) return;
    auto it = std::find(waits_.begin(), waits_.end(), wait);
    // The copy may still hold a wait that has left the real list meanwhile.
    if (it == waits_.end()) continue;
    // The value is asked for before the failure text and the deadline, so a condition met by the
    // time of a late look still succeeds.
    if (std::optional<pf::Value> value = wait->ready()) {
      // Searched for again instead of using `it`: `ready` may have run script that added waits,
      // and growing the vector invalidates iterators. The wait leaves the list before its promise
      // is settled, since settling runs more of the script.
      waits_.erase(std::find(waits_.begin(), waits_.end(), wait));
      engine_->resolve(wait->promise, *value);
    } else if (wait->failure && !wait->failure->empty()) {
      waits_.erase(std::find(waits_.begin(), waits_.end(), wait));
      engine_->reject(wait->promise, *wait->failure);
    } else if (runningNow() >= wait->deadline) {
      waits_.erase(std::find(waits_.begin(), waits_.end(), wait));
      engine_->reject(wait->promise, "timed out waiting for " + wait->what);
    }
  }
  // A step resolved above may have scheduled a look already.
  if (!finished_ && !waits_.empty() && !polling_) {
    // Only this repeated look is spaced by kPollSeconds; with no waits left, none is queued and
    // the driver costs nothing until the next waitFor().
    polling_ = true;
    std::weak_ptr<int> alive = alive_;
    pf::RunLoop::main().perform(
        [this, alive] {
          if (!alive.expired()) poll();
        },
        kPollSeconds);
  }
}

void Driver::whenPicturesCurrent(std::function<void(bool current)> done, double timeout) {
  // In the branch without a window, `done` is queued rather than called directly, so the caller's
  // own code finishes before its callback runs.
  pf::Window* window = pf::Application::shared().keyWindow();
  if (!window) {
    // Nothing is on screen to paint: the caller finds no window either.
    pf::RunLoop::main().perform([done = std::move(done)] { done(true); });
    return;
  }
  const double deadline = runningNow() + timeout;
  std::weak_ptr<int> alive = alive_;
  pf::whenPicturesCurrent(
      *window,
      [this, alive, done = std::move(done), deadline](bool current) mutable {
        // The callback is dropped without calling `done`, whose captures may refer to the driver
        // that is gone.
        if (alive.expired()) return;
        // Example: with a time-out of 30 s, if the guard reports false after 30 s of which 20 were
        // spent stopped, only 10 count and the pictures are asked for again with 20 left.
        const double left = deadline - runningNow();
        if (current || left <= 0) {
          done(current);
          return;
        }
        whenPicturesCurrent(std::move(done), left);
      },
      timeout);
}

void Driver::evaluateWait(std::uint64_t p, double timeout, std::string what, std::string script,
                          bool untilTruthy, std::function<std::shared_ptr<pf::JSContext>()> context) {
  // Shared by the `ready` closure and the page's callback, so an answer that arrives after the
  // wait has timed out still has somewhere to go.
  struct State {
    bool inFlight = false;
    std::optional<pf::Value> result;
  };
  auto state = std::make_shared<State>();
  waitFor(p, timeout, std::move(what),
          [state, script = std::move(script), untilTruthy, context = std::move(context)]() -> std::optional<pf::Value> {
            if (state->result) {
              pf::Value r = *state->result;
              // Taking the result out lets a falsy one fall through to a fresh evaluation in the
              // same look. With untilTruthy unset, the first answer settles the wait whatever it
              // is.
              state->result.reset();
              if (!untilTruthy || truthy(r)) return r;
            }
            // One evaluation at a time: a slow page would otherwise collect a new request at each
            // look.
            if (state->inFlight) return std::nullopt;
            // Asked for anew before each evaluation, so after a change of page the next one runs
            // in the page then showing.
            auto page = context();
            if (!page) return std::nullopt;
            state->inFlight = true;
            page->evaluateScriptAsync(script, "driver", [state](pf::Value v) {
              state->inFlight = false;
              state->result = std::move(v);
            });
            return std::nullopt;
          });
}

// Unlike evaluateWait(), sends its request only once, because calling a page function twice could
// repeat its effects. It uses the default time-out, as the script's further arguments all belong
// to the function.
void Driver::callWait(std::uint64_t p, std::string fn, std::vector<pf::Value> arguments,
                      std::function<std::shared_ptr<pf::JSContext>()> context) {
  struct State {
    bool sent = false;
    std::optional<pf::Value> result;
  };
  auto state = std::make_shared<State>();
  waitFor(p, options_.defaultTimeout, "page function " + fn,
          [state, fn, arguments = std::move(arguments), context = std::move(context)]() -> std::optional<pf::Value> {
            if (state->result) return *state->result;
            if (state->sent) return std::nullopt;
            auto page = context();
            if (!page) return std::nullopt;
            state->sent = true;
            page->callFunctionAsync(fn, arguments, [state](pf::Value v) {
              // A nil answer is passed on as null, so the script's await gives null rather than
              // undefined.
              state->result = v.isNil() ? pf::Value::null() : std::move(v);
            });
            return std::nullopt;
          });
}

// Functions set with setFunction answer before they return. Those set with setAsyncFunction
// receive a promise number instead, which has to be settled later, through a wait or directly by
// resolve() or reject().
void Driver::installFunctions() {
  using Answer = pf::ScriptEngine::Answer;
  using Args = std::vector<pf::Value>;
  pf::ScriptEngine& js = *engine_;

  js.setFunction("__driverDone", [this](const Args&) {
    // After a failure this does nothing, so a script that reaches its end later cannot turn the
    // run into a success. Waits the script started but never awaited are dropped here.
    if (!finished_) {
      finished_ = true;
      waits_.clear();
    }
    return Answer::ok();
  });
  js.setFunction("__driverFail", [this](const Args& a) {
    fail(a.empty() ? "failed" : text(a[0]));
    return Answer::ok();
  });
  js.setFunction("print", [this](const Args& a) {
    std::string line;
    for (const auto& v : a) line += (line.empty() ? "" : " ") + text(v);
    std::fprintf(options_.out, "%s\n", line.c_str());
    // Flushed per line so that progress shows at once even when the output is a file or a pipe,
    // which stdio buffers in blocks.
    std::fflush(options_.out);
    return Answer::ok();
  });
  js.setFunction("now", [this](const Args&) { return Answer::ok(pf::Value(now())); });
  js.setFunction("screen", [](const Args&) {
    auto screen = visibleScreen();
    return Answer::ok(pf::Value(screen ? screen->className() : std::string()));
  });
  // The process's resident memory in KiB (0 when the system does not say):
  // for long sessions that watch it round by round.
  js.setFunction("residentMemory", [](const Args&) {
    // The second field of statm is the resident size in pages. 2500 pages of 4096 bytes come to
    // 10000 KiB.
    std::ifstream statm("/proc/self/statm");
    long long pages = 0, resident = 0;
    if (!(statm >> pages >> resident)) resident = 0;
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    return Answer::ok(pf::Value(static_cast<std::int64_t>(resident * (pageSize > 0 ? pageSize : 4096) / 1024)));
  });
  js.setFunction("env", [](const Args& a) {
    const char* v = a.empty() ? nullptr : std::getenv(text(a[0]).c_str());
    return Answer::ok(pf::Value(std::string(v ? v : "")));
  });
  // Goes through whenPicturesCurrent() rather than waits_, so each path of the callback has to
  // settle the promise itself.
  js.setAsyncFunction("snapshot", [this](const Args& a, std::uint64_t p) {
    if (a.empty() || !a[0].isString() || a[0].string().empty()) {
      engine_->reject(p, "snapshot: a file path is needed");
      return;
    }
    pf::Window* window = pf::Application::shared().keyWindow();
    if (!window) {
      engine_->reject(p, "snapshot: no window is showing");
      return;
    }
    // The screen as it is now: each page painted again where it changed,
    // however long that takes; a page that never answers within the wait's
    // time-out fails the call rather than give a picture of a state past.
    std::weak_ptr<int> alive = alive_;
    const std::string path = a[0].string();
    const double timeout = options_.defaultTimeout;
    whenPicturesCurrent([this, alive, p, path, timeout](bool current) {
      if (alive.expired()) return;
      if (!current) {
        engine_->reject(p, "snapshot: the pages on screen were not painted within " + std::to_string(int(timeout)) + " s");
        return;
      }
      // Looked up again, because the key window may have changed or gone while the pages were
      // being painted.
      pf::Window* shown = pf::Application::shared().keyWindow();
      if (shown && pf::writeScreenSnapshotPNG(*shown, path)) {
        engine_->resolve(p, pf::Value(path));
      } else {
        engine_->reject(p, "snapshot: could not write " + path);
      }
    }, timeout);
  });

  js.setFunction("enterBackground", [](const Args&) {
    pf::Application::shared().enterBackground();
    return Answer::ok();
  });

  js.setFunction("load", [this](const Args& a) {
    std::string path = a.empty() ? std::string() : text(a[0]);
    if (path.empty()) return Answer::error("load: a file is needed");
    // Relative to the folder of the main script, also when the call comes from a file that was
    // itself loaded.
    if (path[0] != '/') path = scriptFolder_ + "/" + path;
    std::ifstream in(path);
    if (!in) return Answer::error("load: cannot read " + path);
    std::stringstream source;
    source << in.rdbuf();
    pf::ScriptEngine::Failure failure;
    // Evaluated as it stands, without the async wrapper start() uses, so what the file declares at
    // its top level is not shut inside a function.
    engine_->evaluate(source.str(), path, &failure);
    if (!failure.message.empty()) return Answer::error(failure.message);
    return Answer::ok();
  });

  js.setAsyncFunction("waitForScreen", [this](const Args& a, std::uint64_t p) {
    std::string cls = a.empty() ? std::string() : text(a[0]);
    double timeout = timeoutArg(a.size() > 1 ? a[1] : pf::Value());
    waitFor(p, timeout, "screen " + cls, [this, cls]() -> std::optional<pf::Value> {
      auto page = visibleScreen();
      if (!page || page->className() != cls) return std::nullopt;
      // A page screen counts once its page has finished loading, from the
      // time it did (the driver may look later: it starts after the first
      // page, so as not to hold up that page's load on the main thread).
      if (auto screen = std::dynamic_pointer_cast<BaseVController>(page)) {
        if (!visibleContext()) return std::nullopt;
        if (screen->pageFinishedAt() > 0) {
          // Turned into the same milliseconds as now(): a page finished at 12.5 s with the process
          // started at 10.0 s gives 2500. Screens without a page, or without a recorded time,
          // answer the time of this look.
          return pf::Value((screen->pageFinishedAt() - options_.startMonotonic) * 1000.0);
        }
      }
      return pf::Value(now());
    });
  });

  js.setAsyncFunction("waitUntil", [this](const Args& a, std::uint64_t p) {
    std::string expr = a.empty() ? "undefined" : text(a[0]);
    waitFor(p, timeoutArg(a.size() > 1 ? a[1] : pf::Value()), "driver condition " + expr,
            [this, expr]() -> std::optional<pf::Value> {
              pf::ScriptEngine::Failure failure;
              // The parentheses make text such as {a: 1} an object instead of a block, and the
              // newline keeps a trailing line comment from hiding the closing one.
              pf::Value v = engine_->evaluate("(" + expr + "\n)", "waitUntil", &failure);
              if (!failure.message.empty()) {
                // An error in the expression ends the whole run instead of rejecting this promise,
                // so the script cannot catch it.
                fail("waitUntil(" + expr + "): " + failure.message);
                return std::nullopt;
              }
              if (!truthy(v)) return std::nullopt;
              return v;
            });
  });

  js.setAsyncFunction("pageState", [this](const Args& a, std::uint64_t p) {
    std::string expr = a.empty() ? "undefined" : text(a[0]);
    // Passing false accepts the first value the page gives, even 0 or undefined; waitForPage
    // passes true and keeps asking.
    evaluateWait(p, timeoutArg(a.size() > 1 ? a[1] : pf::Value()), "page state " + expr, "(" + expr + "\n)",
                 false, visibleContext);
  });
  js.setAsyncFunction("waitForPage", [this](const Args& a, std::uint64_t p) {
    std::string expr = a.empty() ? "undefined" : text(a[0]);
    evaluateWait(p, timeoutArg(a.size() > 1 ? a[1] : pf::Value()), "page condition " + expr,
                 "(" + expr + "\n)", true, visibleContext);
  });
  js.setAsyncFunction("pageCall", [this](const Args& a, std::uint64_t p) {
    std::string fn = a.empty() ? std::string() : text(a[0]);
    // Everything after the name goes to the page function. With no arguments at all the range is
    // empty, as begin() + 1 would lie past the end.
    callWait(p, fn, Args(a.size() > 1 ? a.begin() + 1 : a.end(), a.end()), visibleContext);
  });

  // Only reads the alert and leaves it up; tapAlert is what presses a button.
  js.setAsyncFunction("waitForAlert", [this](const Args& a, std::uint64_t p) {
    waitFor(p, timeoutArg(a.empty() ? pf::Value() : a[0]), "an alert",
            []() -> std::optional<pf::Value> {
              auto alert = pf::AlertRegistry::topAlert();
              if (!alert) return std::nullopt;
              pf::Value buttons = pf::Value::array();
              for (std::int64_t i = 0; i < alert->numberOfButtons(); ++i) {
                buttons.push(pf::Value(alert->buttonTitleAtIndex(i)));
              }
              return pf::Value::dictionary({{"title", pf::Value(alert->title())},
                                            {"message", pf::Value(alert->message())},
                                            {"buttons", buttons}});
            });
  });
  js.setAsyncFunction("tapAlert", [this](const Args& a, std::uint64_t p) {
    pf::Value which = a.empty() ? pf::Value(0) : a[0];
    waitFor(p, timeoutArg(a.size() > 1 ? a[1] : pf::Value()), "an alert to tap " + text(which),
            [which]() -> std::optional<pf::Value> {
              auto alert = pf::AlertRegistry::topAlert();
              if (!alert) return std::nullopt;
              // Stays -1 when no title matches, which keeps the wait going. If two buttons share
              // the title, the later one is taken, as the loop runs to the end.
              std::int64_t index = -1;
              if (which.isString()) {
                for (std::int64_t i = 0; i < alert->numberOfButtons(); ++i) {
                  if (alert->buttonTitleAtIndex(i) == which.string()) index = i;
                }
              } else {
                index = which.integerValue();
              }
              // An alert without that button is not the one waited for.
              if (index < 0 || index >= alert->numberOfButtons()) return std::nullopt;
              // Pressed inside the look itself; returning the index right after settles the wait,
              // so the button is pressed once per call.
              alert->tapButton(index);
              return pf::Value(index);
            });
  });
  js.setAsyncFunction("typeAlert", [this](const Args& a, std::uint64_t p) {
    // A negative field number becomes 0 before the conversion to an unsigned type, which would
    // otherwise make it huge.
    std::size_t field = a.empty() ? 0 : static_cast<std::size_t>(std::max<std::int64_t>(0, a[0].integerValue()));
    std::string value = a.size() > 1 ? text(a[1]) : std::string();
    waitFor(p, timeoutArg(a.size() > 2 ? a[2] : pf::Value()), "an alert field",
            [field, value]() -> std::optional<pf::Value> {
              auto alert = pf::AlertRegistry::topAlert();
              // An alert without that field is passed over like no alert, so the wait goes on
              // until a fitting one is on top or the time-out passes.
              if (!alert || !alert->textFieldAtIndex(field)) return std::nullopt;
              pf::AlertRegistry::typeText(field, value);
              return pf::Value(true);
            });
  });
}

}  // namespace app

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
//   tap(selector[, s])              a finger on the page the user sees on top
//                                   (the one the window's hit-test finds at
//                                   the screen's centre) at the centre of
//                                   the first shown element `selector` picks,
//                                   once the page has loaded, the element is
//                                   there and no alert is up: first the page
//                                   is dragged as for scrollTo, then
//                                   touchstart, touchend and click reach what
//                                   lies there (the element, or what covers
//                                   it); resolves with that ("button#pay");
//                                   fails when no scrolling brings the
//                                   element where a finger can reach it
//   tapText(text[, s])              the same on the innermost shown element
//                                   whose text is `text` (blanks collapsed)
//   type(selector, text[, s])       typing into that page's field, dragged
//                                   into view first as for tap: it takes the
//                                   focus, `text` replaces what it held (input
//                                   per character, then change); a <select>
//                                   takes the option of that value or label
//   scrollTo(selector[, s])         drags the page on top, as a finger
//                                   would, the least that brings the first
//                                   shown element `selector` picks into the
//                                   window and above the tab bar when it
//                                   shows (never past the page's ends);
//                                   resolves with its box (as boxOf)
//   boxOf(selector[, s])            the laid-out border box {x, y, width,
//                                   height} of the first element `selector`
//                                   picks in the page on top, in the window's
//                                   points, once the page has loaded and the
//                                   element is laid out and shown
//   waitForAlert([s])               {title, message, buttons} of the top alert
//   tapAlert(indexOrTitle[, s])     presses a button of the top alert
//   typeAlert(field, text[, s])     types into a field of the top alert
//   snapshot(path)                  the screen as PNG (the key window, its pages
//                                   painted as they are now, an alert over
//                                   it); resolves with the path; fails when
//                                   the pages were not painted within the
//                                   default time-out
//   env(name)                       an environment variable ("" when unset)
//   residentMemory()                the process's resident memory, KiB
//   load(file)                      runs a script file (relative to the
//                                   driver script's folder) in the same
//                                   global scope, e.g. shared helpers
//   enterBackground()               sends the app to the background, as the
//                                   user's home button does (its lifecycle
//                                   callbacks and notifications run now)
//
// The tab shell and the payment web view laid over a screen:
//
//   tapTab(index[, s])              taps the tab shell's item `index`
//   tabBarHidden()                  whether the tab bar is hidden (null when
//                                   no tab shell is showing)
//   payView()                       {url, loading} of the payment web view
//                                   on top, and how many lie in the window
//                                   (count); null when none is shown
//   waitForPayView(part[, s])       until the payment view on screen has
//                                   loaded a URL holding `part` (or one of
//                                   the alternatives "a|b"); its URL
//   payState(expr[, s])             `expr` in the payment view's page
//   waitForPayState(expr[, s])      until it is truthy there; its value
//   payCall(fn, ...args)            calls a function of that page
//   waitForNoPayView([s])           until no payment view is on screen
//   viewAt([x, y])                  what a finger at (x, y) of the window
//                                   (default: the screen's centre) reaches,
//                                   by the window's hit-test: {view (its
//                                   class), page (the URL of the page it is
//                                   part of, null for none), payment (a
//                                   payment view's page), screenPage (the
//                                   visible screen's own page)}; null when
//                                   nothing takes the touch there
//
// A payment view counts as on screen whenever one lies in the window, under
// another one too; the one on top is the one these functions look at. tap,
// tapText, type, scrollTo and boxOf act on the page the window's hit-test
// finds at the screen's centre: what a finger reaches there, whatever lies
// on top.
//
// The camera of the screens that scan:
//
//   cameraSees(path)                the back camera shows the picture (PNG
//                                   or JPEG) from now on; answers its path
//
// The crash reporter:
//
//   crashReporter()                 {installed, uploading (a crash or launch
//                                   upload in flight), crashStored (a crash
//                                   record waits for upload), launches (the
//                                   start types of the launch records that
//                                   wait: 1 cold start, 2 hot start, 4 user
//                                   change)}
//   testSignalError()               the reporter's test crash: SIGSEGV on the
//                                   main thread (the process dies)
//
// Waiting on the script's own terms:
//
//   waitUntil(expr[, s])            until the driver-script expression `expr`
//                                   is truthy (looked at on every turn of
//                                   the main loop); its value
//
// Pictures of the screen, in the snapshot folder, are taken where the script
// asks for them, so a road takes the same pictures on every run:
//
//   picture([label][, s])           once what the user sees has settled (no
//                                   page loading, no animation running, the
//                                   screen's view in the window), the screen
//                                   as it is then, written as
//                                   "<prefix>NN-<what>[-<label>].png" where
//                                   <what> is what showed when it was drawn:
//                                   the screen's class, the payment view's
//                                   page, "notabs" for a hidden tab bar,
//                                   "alert" for an alert; announced as a line
//                                   "snapshot <path>"; answers the path (""
//                                   without a snapshot folder). Each page
//                                   on it is painted first, however long
//                                   that takes (a page that cannot be laid
//                                   out shows its text); past s seconds the
//                                   call fails, never drawing a page unpainted
//   waitForSnapshot([s])            picture() without a label
//   lastSnapshot()                  the latest picture's path ("" none)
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
namespace dispatch {
class Queue;
}
class JSContext;
class ScriptEngine;
class View;
class ViewController;
class WebView;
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
    // The seconds the app has so far spent stopped (Ctrl-Z, then fg): a
    // wait's time-out counts only the time the app ran. Null: none.
    std::function<double()> stoppedSeconds;
    // Where the pictures the script takes go ("" for none).
    std::string snapshotFolder;
    // Put before each picture's own name ("NN-<what>.png").
    std::string snapshotPrefix;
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
  // The payment web view on top of the key window, whichever reference
  // holds it; null when none lies there.
  static std::shared_ptr<pf::WebView> shownPaymentView();
  // What a finger at (x, y) of the key window reaches: the topmost shown
  // view that takes touches there (the window's hit-test), and the web view
  // it is part of (null when it is none's).
  static pf::View* viewAt(double x, double y);
  static std::shared_ptr<pf::WebView> webViewAt(double x, double y);

 private:
  struct Wait;
  void installFunctions();
  void installScreenFunctions();
  void installCameraFunctions();
  void installCrashFunctions();
  static void crashThroughTheReporter();
  // Evaluates `script` in the page `context()` answers (once there is one)
  // and settles the promise with its value (when truthy, if `untilTruthy`).
  void evaluateWait(std::uint64_t promise, double timeout, std::string what, std::string script,
                    bool untilTruthy, std::function<std::shared_ptr<pf::JSContext>()> context);
  // Calls the page function `fn` in that page and settles with its answer.
  void callWait(std::uint64_t promise, std::string fn, std::vector<pf::Value> arguments,
                std::function<std::shared_ptr<pf::JSContext>()> context);
  // picture(): the promise settles with the picture's path.
  void takePicture(std::uint64_t promise, double timeout, std::string label);
  struct Capture;
  // Draws the window with `capture`'s pages and writes it (on the picture
  // queue), named after what it shows and `label`.
  void writePicture(const std::shared_ptr<Capture>& capture, const std::string& label);
  // Checks `ready` on every turn until it answers a value (resolves the
  // promise) or the time-out passes (rejects it with `what`).
  void waitFor(std::uint64_t promise, double timeout, std::string what,
               std::function<std::optional<pf::Value>()> ready);
  // The same; a text `ready` puts into `failure` rejects the promise at once.
  void waitFor(std::uint64_t promise, double timeout, std::string what,
               std::function<std::optional<pf::Value>()> ready, std::shared_ptr<std::string> failure);
  // tap, tapText and type: `action` is "tap" or "type".
  void inputWait(std::uint64_t promise, double timeout, std::string action, bool byText, std::string target,
                 std::string text);
  void poll();
  // pf::whenPicturesCurrent on the key window, its guard `timeout` counted
  // in the app's running time as a wait's is: a guard that ran out while
  // the app was stopped asks the window's pictures again for what is left.
  void whenPicturesCurrent(std::function<void(bool current)> done, double timeout);
  double timeoutArg(const pf::Value& v) const;
  double now() const;
  // Monotonic time less the time spent stopped: what a wait's deadline is on.
  double runningNow() const;

  Options options_;
  std::unique_ptr<pf::ScriptEngine> engine_;
  std::vector<std::shared_ptr<Wait>> waits_;
  bool polling_ = false;
  // Queued looks hold it weakly, so none runs on a driver that is gone.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  bool finished_ = false;
  std::string failure_;
  std::string scriptFolder_;
  std::string lastSnapshot_;
  int snapshots_ = 0;
  // Where pictures are finished and written.
  std::shared_ptr<pf::dispatch::Queue> pictureQueue_;
};

}  // namespace app

/*
 * Turns what the app does into JSON lines by two routes that meet in one shared sink. Observers
 * set in the constructor report bridge calls, page scripts, input and alerts as they happen, while
 * a look that queues itself again on the main run loop compares the visible state with the last
 * one written. The sink stamps the time and writes under a mutex, since lines come from more than
 * one thread. The destructor clears the observers, writes the closing state and then closes the
 * file, in that order.
 */
#include "app/driver/DriverTrace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "app/driver/Driver.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/RunLoop.h"
#include "platform/jsc/JSExport.h"
#include "platform/uikit/AlertView.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/NavigationController.h"
#include "platform/webview/WebView.h"
#include "platform/uikit/Window.h"
#include "ui/TKTabBarController.h"

namespace app {

namespace {

// How often the visible state is looked at. Changes between two looks that
// undo each other are not seen; every step of a road lasts far longer.
constexpr double kLookSeconds = 0.005;

std::string pageURL(const pf::WebView& view) {
  const auto& request = view.request();
  // A view with no request, or a request with no URL, gives an empty string.
  return request && request->url() ? request->url()->string() : std::string();
}

pf::Value describe(const pf::AlertView& alert) {
  pf::Value buttons = pf::Value::array();
  for (std::int64_t i = 0; i < alert.numberOfButtons(); ++i) buttons.push(pf::Value(alert.buttonTitleAtIndex(i)));
  // No "kind" here: the same dictionary is nested under "alert" in a screen line and is also the
  // base of an alert line, which adds its own.
  return pf::Value::dictionary(
      {{"title", pf::Value(alert.title())}, {"message", pf::Value(alert.message())}, {"buttons", buttons}});
}

}  // namespace

std::unique_ptr<DriverTrace> DriverTrace::open(const std::string& path, double startMonotonic) {
  // Opened by descriptor because fopen takes no mode bits; O_CLOEXEC keeps the descriptor out of
  // programs the process executes.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, "w");
  // When fdopen fails the descriptor still belongs to this function, so it is closed here;
  // otherwise the stream owns it and fclose ends both.
  if (!file) {
    ::close(fd);
    return nullptr;
  }
  auto sink = std::make_shared<Sink>();
  sink->start = startMonotonic;
  {
    // Nothing else knows the sink yet, but `file` is declared guarded by the mutex. `start` needs
    // no lock, as it is set before the observers share the sink and not changed afterwards.
    pf::MutexLock lock(sink->mutex);
    sink->file = file;
  }
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<DriverTrace>(new DriverTrace(std::move(sink)));
}

std::unique_ptr<DriverTrace> DriverTrace::fromEnvironment(double startMonotonic) {
  const char* path = std::getenv("BRENOXA_DRIVE_TRACE");
  // A variable set to the empty string counts as unset and gives no message; a path that cannot be
  // opened gives one, and the run goes on without a trace.
  if (!path || !*path) return nullptr;
  auto trace = open(path, startMonotonic);
  if (!trace) std::fprintf(stderr, "brenoxa: cannot write the trace %s\n", path);
  return trace;
}

DriverTrace::DriverTrace(std::shared_ptr<Sink> sink) : sink_(std::move(sink)) {
  // The hooks hold the sink, not the trace: a bridge call on the web thread
  // may still be writing while the trace ends.
  pf::setJSExportCallObserver([sink = sink_](const std::string& name, const std::vector<pf::Value>& arguments,
                                     const pf::Value& result) {
    pf::Value args = pf::Value::array();
    // A nil argument becomes null and keeps its position: a call with "a" and nil is written as
    // ["a", null].
    for (const pf::Value& a : arguments) args.push(a.isNil() ? pf::Value::null() : a);
    sink->write(pf::Value::dictionary({{"kind", pf::Value("native")},
                                       {"name", pf::Value(name)},
                                       {"args", args},
                                       {"result", result.isNil() ? pf::Value::null() : result}}));
  });
  pf::WebView::setScriptObserver([sink = sink_](const pf::WebView& view, const std::string& script) {
    sink->write(pf::Value::dictionary(
        {{"kind", pf::Value("page")}, {"url", pf::Value(pageURL(view))}, {"script", pf::Value(script)}}));
  });
  // The typed text itself stays out: it may be a password.
  pf::WebView::setInputObserver([sink = sink_](const pf::WebView& view, const std::string& action,
                                               const pf::WebView::ElementQuery& target, const std::string& text) {
    const bool byText = target.by == pf::WebView::ElementQuery::By::Text;
    pf::Value line = pf::Value::dictionary({{"kind", pf::Value("input")},
                                            {"action", pf::Value(action)},
                                            {"url", pf::Value(pageURL(view))},
                                            {"by", pf::Value(byText ? "text" : "selector")},
                                            {"target", pf::Value(target.value)}});
    // size() counts bytes, not characters: "é" typed as UTF-8 gives 2.
    if (action == "type") line.set("length", pf::Value(static_cast<double>(text.size())));
    sink->write(line);
  });
  // Alerts are written as they come and go: one may be answered between two
  // looks at the screen.
  pf::AlertRegistry::setObserver([sink = sink_](const pf::AlertView& alert, bool shown) {
    pf::Value line = describe(alert);
    line.set("kind", pf::Value("alert"));
    line.set("shown", pf::Value(shown));
    sink->write(line);
  });
  // The first look comes once the observers are in place. lastState_ is still empty, so it writes
  // the starting state, and it queues the looks that follow.
  look();
}

DriverTrace::~DriverTrace() {
  pf::setJSExportCallObserver({});
  pf::WebView::setScriptObserver({});
  pf::WebView::setInputObserver({});
  pf::AlertRegistry::setObserver({});
  // Written straight to the sink, past the comparison in look(), so the closing state appears even
  // when nothing has changed. Its "kind" replaces the "screen" that visibleState() set.
  pf::Value state = visibleState();
  state.set("kind", pf::Value("end"));
  sink_->write(state);
  // Taken only after the last write, because write() locks the same mutex itself.
  pf::MutexLock lock(sink_->mutex);
  std::fclose(sink_->file);
  sink_->file = nullptr;
}

void DriverTrace::Sink::write(const pf::Value& line) {
  // Clock seconds become milliseconds since `start`: with a start of 10.0, a reading of 10.8124
  // gives 812.4. The stamp is taken before the lock, so lines from two threads may stand slightly
  // out of order of "t".
  pf::Value out = pf::Value::dictionary({{"t", pf::Value((pf::Clock::monotonic() - start) * 1000.0)}});
  for (const std::string& key : line.keys()) out.set(key, line.get(key));
  const std::string text = pf::JSONSerialization::write(out, nullptr) + "\n";
  pf::MutexLock lock(mutex);
  // An observer call already under way when the trace ended can still get here; its line is
  // dropped.
  if (!file) return;  // the trace has ended
  std::fwrite(text.data(), 1, text.size(), file);
  // Flushed per line, so what was written does not wait in the stream's buffer if the process ends
  // abruptly.
  std::fflush(file);
}

pf::Value DriverTrace::visibleState() {
  auto screen = Driver::visibleScreen();
  // The tab shell: the window's root, or a screen it presents or holds in a
  // navigation controller.
  pf::Value tabBarHidden = pf::Value::null();
  pf::Window* window = pf::Application::shared().keyWindow();
  pf::ViewControllerPtr shell = window ? window->rootViewController() : nullptr;
  // Goes down from the root until a tab shell is found, at most 8 steps, so a cycle of controllers
  // cannot hang the look. A presented screen is followed before a navigation controller's top one,
  // as it covers it. A null top controller ends the loop, and "tabBarHidden" stays null.
  for (int depth = 0; shell && depth < 8; ++depth) {
    if (auto tabs = std::dynamic_pointer_cast<ui::TKTabBarController>(shell)) {
      tabBarHidden = pf::Value(tabs->isTabBarHidden());
      break;
    }
    if (pf::ViewControllerPtr presented = shell->presentedViewController()) {
      shell = presented;
    } else if (auto nav = std::dynamic_pointer_cast<pf::NavigationController>(shell)) {
      shell = nav->topViewController();
    } else {
      break;
    }
  }
  std::string payment;
  if (auto view = Driver::shownPaymentView()) payment = pageURL(*view);
  // What a finger reaches at the screen's centre: the page's URL, or the
  // class of a view that is no page's.
  std::string top;
  if (window) {
    // The origin counts too: bounds at (0, 0) of 320 by 568 give the point (160, 284).
    const pf::Rect b = window->bounds();
    const double x = b.origin.x + b.size.width / 2;
    const double y = b.origin.y + b.size.height / 2;
    if (auto web = Driver::webViewAt(x, y)) {
      top = pageURL(*web);
    } else if (pf::View* hit = Driver::viewAt(x, y)) {
      top = hit->className();
    }
  }
  pf::Value alert = pf::Value::null();
  // This inner `top` is the alert and hides the string `top` only within this statement.
  if (auto top = pf::AlertRegistry::topAlert()) alert = describe(*top);
  return pf::Value::dictionary({{"kind", pf::Value("screen")},
                                {"screen", pf::Value(screen ? screen->className() : std::string())},
                                {"tabBarHidden", tabBarHidden},
                                {"paymentView", pf::Value(payment)},
                                {"top", pf::Value(top)},
                                {"alert", alert}});
}

void DriverTrace::look() {
  pf::Value state = visibleState();
  // The compared text has no "t", which the sink adds later; with it, every look would seem a
  // change.
  std::string text = pf::JSONSerialization::write(state, nullptr);
  if (text != lastState_) {
    lastState_ = std::move(text);
    sink_->write(state);
  }
  std::weak_ptr<int> alive = alive_;
  pf::RunLoop::main().perform(
      [this, alive] {
        // `this` is touched only after the check. Looks and the destructor both run on the main
        // thread, so the trace cannot go away between the two.
        if (!alive.expired()) look();
      },
      kLookSeconds);
}

}  // namespace app

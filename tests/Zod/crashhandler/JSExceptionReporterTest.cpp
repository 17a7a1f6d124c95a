// Script-error capture on fixture pages in the headless web view: hooking a
// page (once with the capture script, again and again without it), what the
// capture script sends (budget, duplicates, the cross-domain filter, its own
// stacks, wrapped callbacks), the payloads and texts the page's
// `exceptionReporter` takes, context exceptions and the React Native entries,
// each read back as the record the crash store keeps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Zod/ZodConsoleLog.h"
#include "Zod/crashhandler/CrashReporter.h"
#include "Zod/crashhandler/JSExceptionReporter.h"
#include "Zod/crashhandler/internal/ZodCrashModule.h"
#include "Zod/crash/ZodCrashHandler.h"
#include "Zod/crash/ZodFilePersistHandler.h"
#include "Zod/protocol/ZodExpObj.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/URL.h"
#include "platform/jsc/JSContext.h"
#include "platform/webview/WebView.h"
#include "tests/Zod/ZodTestHome.h"
#include "tests/support/TestSupport.h"

namespace zod {
namespace {

// Counts failed loads as well as finished ones, so a wait on `finished` ends either way. It says
// that a load is over, not that it succeeded.
class Finishes : public pf::WebViewDelegate {
 public:
  void webViewDidFinishLoad(pf::WebView&) override { ++finished; }
  void didFailLoadWithError(pf::WebView&, const pf::ErrorPtr&) override { ++finished; }
  int finished = 0;
};

// Each test gets its own store directory, page directory and web view, while CrashReporter,
// ZodCrashHandler and the shared JSExceptionReporter are process-wide and carry over from test to
// test. Results are checked from three sides: values read back out of the page, captured log
// lines, and records read again from disk.
class JSExceptionReporterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Nothing leaves the machine: the collection server is a closed port.
    ::setenv("BRENOXA_SETTING_ZodSyncURL", "https://127.0.0.1:1/zod/sync", 1);
    ::setenv("BRENOXA_SETTING_ZodSyncHTTPURL", "http://127.0.0.1:1/zod/sync", 1);
    // The store on the temporary directory is put in place before the install, so what the
    // reporter persists during a test lands where records() looks for it.
    store_ = std::make_unique<ZodFilePersistHandler>(storeDir_.path());
    store_->setVersionChangedSource([] { return false; });
    store_->loadAllDatas();
    ZodCrashHandler::sharedInstance().setStoreForTesting(store_.get());
    CrashReporter::sharedInstance().enableLog(true);
    // A failed install is fatal here: gtest then skips the test body, which would otherwise use a
    // null view_, but still runs TearDown.
    ASSERT_TRUE(CrashReporter::sharedInstance().installWithAppId("script-capture-test"));
    view_ = std::make_shared<pf::WebView>(pf::Rect(0, 0, 320, 480));
    view_->setDelegate(delegate_);
  }
  void TearDown() override {
    // The install's background start-up uses the home (its keychain) that
    // goes with the fixture: it is done before the home is.
    EXPECT_TRUE(until([] { return ZodCrashModule::sharedInstance().backgroundStartupsFinished() >= 1; }));
    // ZodCrashHandler holds only a raw pointer to a store the fixture owns. Its queued jobs are
    // finished first and the pointer is withdrawn next, because store_ is destroyed right after
    // this method.
    store_->waitForPendingJobs();
    ZodCrashHandler::sharedInstance().setStoreForTesting(nullptr);
  }

  // Runs the main run loop until `done` holds or the limit of 60 is used up, and returns whether
  // it held. Page loads, script results and timers are all awaited through this, so a plain
  // blocking wait must not take its place.
  bool until(const std::function<bool()>& done) { return pf::RunLoop::main().runUntil(done, 60); }

  // Loads a page of `body` (its scripts run before the page is hooked).
  std::string load(const std::string& body) {
    // The counter goes up before it is used, so the first page is page1.html and a second load in
    // the same test gets page2.html instead of overwriting the first.
    const std::string path = pages_.file("page" + std::to_string(++pageCount_) + ".html");
    pf::testing::writeFile(path, "<html><head><script>" + body + "</script></head><body></body></html>");
    // The count is taken before the request, so the finish of an earlier load cannot be mistaken
    // for this one.
    const int before = delegate_->finished;
    view_->loadRequest(pf::net::URLRequest(pf::URL::fileURL(path)));
    EXPECT_TRUE(until([&] { return delegate_->finished > before; }));
    return path;
  }
  // Returns without waiting for the page. Tests that look at the result go through eval(), whose
  // script is queued behind the hook.
  void hook(bool inject, bool pageMayReport = true) {
    JSExceptionReporter::startCaptureJSExceptionWithWebView(view_, inject, pageMayReport);
  }
  // Runs `script` in the page after whatever is queued there (the hook).
  std::string eval(const std::string& script) {
    // An optional is needed because an empty string is a valid script result: no value means that
    // the answer has not come yet. On a timeout the test is marked failed and the caller gets an
    // empty string.
    std::optional<std::string> result;
    view_->stringByEvaluatingJavaScriptFromString(script, [&result](std::string r) { result = std::move(r); });
    EXPECT_TRUE(until([&] { return result.has_value(); })) << script;
    return result.value_or("");
  }

  // The records of the store as a fresh start reads them.
  std::vector<std::shared_ptr<ZodExpObj>> records() {
    // The store under test writes through queued jobs, so they are drained before a second handler
    // opens the same directory. That handler's own jobs are drained as well before it goes out of
    // scope. Reading from disk proves that a report was persisted, not merely held in memory.
    store_->waitForPendingJobs();
    ZodFilePersistHandler fresh(storeDir_.path());
    fresh.setVersionChangedSource([] { return false; });
    fresh.loadAllDatas();
    auto all = fresh.getAllCrashed(1000);
    fresh.waitForPendingJobs();
    return all;
  }
  // Gives the first record of that type, or null if there is none. Each call reads the whole store
  // again, so a record fetched earlier does not show later reports.
  std::shared_ptr<ZodExpObj> record(const std::string& type) {
    for (const auto& r : records()) {
      if (r->exceptionType.string() == type) return r;
    }
    return nullptr;
  }
  static std::string extra(const std::shared_ptr<ZodExpObj>& r, const std::string& key) {
    const pf::Value v = r->userMap.get(key);
    return v.isString() ? v.string() : std::string("<none>");
  }
  // How often a report named `name` reached the native side.
  std::size_t reportsNamed(const std::string& name) const {
    // Works on the captured log, not on the store. The text before the name and the space after it
    // make the match exact: a report named LateError2 would not count for LateError.
    std::size_t n = 0;
    for (const auto& line : log_.lines()) {
      if (line.find("Report JavaScript Exception : " + name + " ") != std::string::npos) ++n;
    }
    return n;
  }

  // Members are destroyed in reverse order, so the order here matters: the view goes before its
  // delegate, the store before the directory it writes to, and the home last of all.
  testing::ZodTestHome home_;
  pf::testing::TempDir storeDir_;
  pf::testing::TempDir pages_;
  int pageCount_ = 0;
  std::unique_ptr<ZodFilePersistHandler> store_;
  std::shared_ptr<Finishes> delegate_ = std::make_shared<Finishes>();
  std::shared_ptr<pf::WebView> view_;
  pf::LogCapture log_;
};

// ---- Hooking ---------------------------------------------------------------

TEST_F(JSExceptionReporterTest, WithTheScriptAPageIsHookedOnce) {
  load("window.mark = 1;");
  hook(true);
  EXPECT_EQ(eval("typeof exceptionReporter + ' ' + typeof window.Ruzar + ' ' + typeof window.onerror"),
            "object object function");
  // A second start finds window.Ruzar and leaves the page's handler alone.
  eval("window.onerror = null;");
  hook(true);
  EXPECT_EQ(eval("String(window.onerror)"), "null");
  // So does the script itself when it runs again.
  eval(JSExceptionReporter::sharedInstance()->javascript());
  EXPECT_EQ(eval("String(window.onerror)"), "null");
}

// With no capture script there is no window.Ruzar for a second start to find, so the handler goes
// in afresh. Setting onerror to null in between is the probe: it must be a function again after
// the second hook().
TEST_F(JSExceptionReporterTest, WithoutTheScriptEveryStartInstallsTheNativeHandlerAgain) {
  load("window.mark = 1;");
  hook(false);
  EXPECT_EQ(eval("typeof exceptionReporter + ' ' + typeof window.Ruzar + ' ' + typeof window.onerror"),
            "object undefined function");
  eval("window.onerror = null;");
  hook(false);
  EXPECT_EQ(eval("typeof window.onerror"), "function");

  // The native handler gets four arguments and no error object. The type is the part of the
  // message before the colon, the stack becomes the fixed text "no stack", and the file goes into
  // url while filePath stays empty. With the capture script the file arrives in filePath instead.
  eval("window.onerror('ReferenceError: x is not defined', 'app.js', 3, 4)");
  auto r = record("ReferenceError");
  ASSERT_NE(nullptr, r);
  EXPECT_EQ("ReferenceError: x is not defined", r->causedBy.string());
  EXPECT_EQ("no stack", r->callStack.string());
  EXPECT_EQ("app.js", extra(r, "url"));
  EXPECT_EQ("", extra(r, "filePath"));
  EXPECT_EQ("3", extra(r, "lineNumber"));
  EXPECT_EQ("4", extra(r, "columnNumber"));
  EXPECT_EQ("107", r->crashType.string());
}

// Three starts are refused, each with its own warning: no view, a view without a script context,
// and a page for which pageMayReport is false. The last one has a working context, so only the
// flag can be what stops it.
TEST_F(JSExceptionReporterTest, PagesTheCallerDoesNotTrustAndMissingPagesAreLeftUnhooked) {
  JSExceptionReporter::startCaptureJSExceptionWithWebView(nullptr, true, true);
  EXPECT_TRUE(log_.containsFragment("<WARN> Ruzar: JS Exception Handler start error : webview should not be nil"));
  hook(true);  // nothing loaded yet: no script context
  EXPECT_TRUE(log_.containsFragment("<WARN> Ruzar: JS Exception Handler start error : Can not get JSContext"));

  load("window.mark = 1;");
  hook(true, false);
  EXPECT_TRUE(log_.containsFragment("<WARN> Ruzar: JS Exception Handler start error : page is not one of"));
  EXPECT_EQ(eval("typeof exceptionReporter + ' ' + typeof window.Ruzar"), "undefined undefined");
  eval("throw new TypeError('not ours')");
  EXPECT_EQ(nullptr, record("TypeError"));
  // The view is remembered even though both starts that passed it were refused.
  EXPECT_EQ(view_, JSExceptionReporter::sharedInstance()->webView());
}

// ---- The capture script ------------------------------------------------------

TEST_F(JSExceptionReporterTest, OneErrorInALoopIsOneReportAndTheBudgetWaitsForRefresh) {
  const std::string page = load("window.mark = 1;");
  hook(true);
  // Twelve identical errors give one report, yet the repeats still use up the budget. That is why
  // the different error that follows is held back until Ruzar.refresh().
  eval("for (var i = 0; i < 12; i++) { try { null.f(); } catch (e) { Ruzar.reportException(e, 'LoopError'); } }");
  EXPECT_EQ(1u, reportsNamed("LoopError"));
  eval("Ruzar.reportException(new Error('late'), 'LateError')");
  EXPECT_EQ(0u, reportsNamed("LateError"));
  eval("Ruzar.refresh(); Ruzar.reportException(new Error('late'), 'LateError')");
  EXPECT_EQ(1u, reportsNamed("LateError"));

  auto r = record("LoopError");
  ASSERT_NE(nullptr, r);
  EXPECT_NE(std::string::npos, r->causedBy.string().find("null"));
  EXPECT_FALSE(r->callStack.string().empty());
  const std::string url = pf::URL::fileURL(page).string();
  EXPECT_EQ(url, extra(r, "url"));
  EXPECT_EQ("file://", extra(r, "projectRoot"));
  EXPECT_EQ(pf::URL::fileURL(page).path(), extra(r, "context"));
  EXPECT_NE("<none>", extra(r, "lineNumber"));
}

TEST_F(JSExceptionReporterTest, CrossDomainErrorsAreOnlyNotedOnTheConsole) {
  load("window.mark = 1;");
  hook(true);
  eval("window.onerror('Script error.', '', 0); window.onerror('Script error', '', 0)");
  EXPECT_TRUE(log_.containsFragment("[Ruzar] Ignoring cross-domain script error."));
  EXPECT_TRUE(records().empty());
  // The same text on a real line is a page error.
  eval("window.onerror('Script error.', 'a.js', 2)");
  // A count of exactly one also confirms that the two filtered calls stored nothing.
  EXPECT_EQ(1u, records().size());
}

TEST_F(JSExceptionReporterTest, GeneratedStacksLoseTheirOwnFrameAndTheOldHandlerStillRuns) {
  // The page's own handler is set while the page loads, before the hook, so the script has an
  // older handler to keep and call.
  load("window.seen = []; window.onerror = function (m, f, l, c, e) { window.seen.push(m + '|' + l); };");
  hook(true);
  // A thrown text has no stack of its own: the script makes one.
  eval("function pageCode() { Ruzar.reportException('plain text', 'TextError'); } pageCode();");
  auto r = record("TextError");
  ASSERT_NE(nullptr, r);
  EXPECT_EQ("plain text", r->causedBy.string());
  EXPECT_EQ(std::string::npos, r->callStack.string().find("generateStacktrace")) << r->callStack.string();
  EXPECT_NE(std::string::npos, r->callStack.string().find("pageCode")) << r->callStack.string();

  // The page error hook reports, then hands the five arguments on.
  eval("window.onerror('ReferenceError: foo is not defined', 'x.js', 7, undefined, undefined)");
  // The page's handler notes message and line, so "...|7" shows that the arguments reached it
  // unchanged and that it ran once.
  EXPECT_EQ("ReferenceError: foo is not defined|7", eval("window.seen.join(',')"));
  auto hooked = record("ReferenceError");
  ASSERT_NE(nullptr, hooked);
  EXPECT_EQ("x.js", extra(hooked, "filePath"));
  EXPECT_EQ("7", extra(hooked, "lineNumber"));
}

TEST_F(JSExceptionReporterTest, WithoutAReporterThePageUploaderGetsJSONText) {
  load("window.got = []; window.exceptionUploader = { reportJSException: function (t) { window.got.push(t); } };");
  // The script is run directly instead of through hook(), which would also install
  // exceptionReporter. Without that object the script turns to the page's exceptionUploader and
  // passes one JSON text.
  view_->javaScriptContext()->perform([](pf::JSContext& c) {
    c.evaluateScript(JSExceptionReporter::sharedInstance()->javascript(), "ruzar.js");
  });
  eval("Ruzar.reportException(new Error('up'), 'UpError')");
  EXPECT_EQ("UpError|up", eval("var p = JSON.parse(window.got[0]); p.name + '|' + p.message"));
  EXPECT_EQ("file://|true", eval("p.projectRoot + '|' + ('stacktrace' in p && 'url' in p && 'context' in p)"));
  // This route stays inside the page, so the native store must remain empty.
  EXPECT_TRUE(records().empty());
}

// Pages whose error events carry no column get their callbacks run under a
// guard: what a callback throws is reported with its own stack and thrown on.
TEST_F(JSExceptionReporterTest, WrappedListenersAndTimersReportWhatTheyThrow) {
  // The page brings its own EventTarget, in place before the hook so that the script wraps these
  // methods. It makes the listener list visible and dispatch synchronous. dispatch() catches what
  // a listener throws and passes it to window.onerror, playing the part of the browser's error
  // event after the guard has thrown it on.
  load(R"JS(
    window.atob = function () { return ''; };
    function EventTarget() { this.listeners = []; }
    EventTarget.prototype.addEventListener = function (type, fn) { this.listeners.push(fn); };
    EventTarget.prototype.removeEventListener = function (type, fn) {
      this.listeners = this.listeners.filter(function (l) { return l !== fn; });
    };
    EventTarget.prototype.dispatch = function () {
      var out = [];
      this.listeners.forEach(function (l) {
        try { typeof l === 'function' ? l({}) : l.handleEvent({}); out.push('ok'); }
        catch (e) { out.push('threw ' + e.message); window.onerror(e.message, 'w.js', 1, 1, e); }
      });
      return out.join(',');
    };
  )JS");
  hook(true);
  // The same function is added twice to see whether its wrapper is reused, and an object with
  // handleEvent is added because listeners may take that form too.
  eval("window.target = new EventTarget();"
       "window.listener = function listenerCode() { throw new RangeError('in listener'); };"
       "target.addEventListener('x', listener);"
       "target.addEventListener('x', listener);"
       "target.addEventListener('x', { handleEvent: function () { throw new SyntaxError('in object'); } });");
  // The function listener throws twice here, so the single RangeError report expected below also
  // shows that the repeat was dropped.
  EXPECT_EQ("threw in listener,threw in listener,threw in object", eval("target.dispatch()"));
  // Removal depends on this identity. The list is filtered by comparing with one wrapper, so both
  // entries go only if they share it: three listeners become one.
  EXPECT_EQ("true", eval("target.listeners[0] === target.listeners[1] && target.listeners[0] !== listener"));
  // Reported by the guard, once (the rethrow's error event is skipped).
  EXPECT_EQ(1u, reportsNamed("RangeError"));
  // Shows that the guard also covers handleEvent on an object, not only plain functions.
  EXPECT_EQ(1u, reportsNamed("SyntaxError"));
  auto r = record("RangeError");
  ASSERT_NE(nullptr, r);
  EXPECT_NE(std::string::npos, r->callStack.string().find("listenerCode")) << r->callStack.string();
  // Removing the plain function removes its wrapper too.
  EXPECT_EQ("1", eval("target.removeEventListener('x', listener); String(target.listeners.length)"));

  // Timers pass their extra arguments on to the wrapped callback.
  eval("setTimeout(function (a, b) { window.timerArgs = a + b; }, 0, 'x', 'y');");
  // Until the timer fires the text is "undefined", so the poll goes on. The condition calls
  // eval(), which runs the main loop itself, so these waits are nested.
  EXPECT_TRUE(until([&] { return eval("String(window.timerArgs)") == "xy"; }));
}

// ---- What the page's reporter takes ------------------------------------------

TEST_F(JSExceptionReporterTest, PayloadsBecomeRecords) {
  load("window.mark = 1;");
  hook(true);
  // A payload as script source, followed by what its record must hold. Empty texts are real
  // expectations: url and filePath must be present and empty.
  struct Case {
    const char* payload;
    const char* type;
    const char* stack;
    const char* url;
    const char* filePath;
  };
  const Case cases[] = {
      // The message names the error when the payload does not.
      {"{message: 'ReferenceError: foo is not defined', stacktrace: 'a@x.js:1'}", "ReferenceError", "a@x.js:1", "", ""},
      // The file stands in for a missing url.
      {"{name: 'FileError', message: 'm', file: 'f.js'}", "FileError", "", "f.js", "f.js"},
      {"{name: 'BothError', message: 'm', file: 'f.js', url: 'u.html'}", "BothError", "", "u.html", "f.js"},
      // The capture script's own frame goes; a stack that is not text is none.
      {"{name: 'GenError', message: 'm', stacktrace: 'one\\ngenerateStacktrace@ruzar.js:9:1\\ntwo'}", "GenError",
       "one\ntwo", "", ""},
      {"{name: 'ListStack', message: 'm', stacktrace: ['one', 'two']}", "ListStack", "", "", ""},
  };
  // Records pile up in one store and are looked up by type, so each case needs an error name that
  // no other case uses.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    eval(std::string("exceptionReporter.reportJSException(") + c.payload + ")");
    auto r = record(c.type);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(c.stack, r->callStack.string());
    EXPECT_EQ(c.url, extra(r, "url"));
    EXPECT_EQ(c.filePath, extra(r, "filePath"));
  }
  // Numbers arrive as their text; every key is there, empty when missing.
  eval("exceptionReporter.reportJSException({name: 'Numbers', message: 'm', lineNumber: 12, columnNumber: 3.5})");
  auto r = record("Numbers");
  ASSERT_NE(nullptr, r);
  EXPECT_EQ("12", extra(r, "lineNumber"));
  EXPECT_EQ("3.5", extra(r, "columnNumber"));
  for (const char* key : {"projectRoot", "context", "userAgent"}) EXPECT_EQ("", extra(r, key)) << key;
  // Not an object: nothing.
  const std::size_t before = records().size();
  // An array is an object to JavaScript but is refused like plain text, and a call without an
  // argument is harmless. The unchanged count shows that none of the three stored anything.
  eval("exceptionReporter.reportJSException('text'); exceptionReporter.reportJSException([1]);"
       "exceptionReporter.reportJSException()");
  EXPECT_EQ(before, records().size());
}

TEST_F(JSExceptionReporterTest, FiveTextsKeepTheStackPastTheFirstTwoLines) {
  load("window.mark = 1;");
  hook(true);
  // The first two lines of the stack are dropped, so "report", "wrapper", "third" leaves "third".
  // The next call has only two lines and keeps both, since cutting them would leave nothing.
  eval("exceptionReporter.reportException('ThreeLines', 'm', 'u', 'f', 'report\\nwrapper\\nthird')");
  eval("exceptionReporter.reportException('TwoLines', 'm', null, undefined, 'first\\nsecond')");
  // Name and message are both required: a report lacking either is dropped. A missing url or file,
  // as in the call before, only becomes empty text.
  eval("exceptionReporter.reportException('NoMessage', null, 'u', 'f', 's');"
       "exceptionReporter.reportException(undefined, 'm', 'u', 'f', 's')");
  auto three = record("ThreeLines");
  ASSERT_NE(nullptr, three);
  EXPECT_EQ("third", three->callStack.string());
  EXPECT_EQ("u", extra(three, "url"));
  EXPECT_EQ("f", extra(three, "filePath"));
  auto two = record("TwoLines");
  ASSERT_NE(nullptr, two);
  EXPECT_EQ("first\nsecond", two->callStack.string());
  EXPECT_EQ("", extra(two, "url"));
  EXPECT_EQ(nullptr, record("NoMessage"));
  EXPECT_EQ(2u, records().size());

  // The undefined argument must do no harm, and the text that is logged starts on a new line after
  // the prefix.
  eval("exceptionReporter.log('hello'); exceptionReporter.log(undefined)");
  EXPECT_TRUE(log_.contains("<INFO> Ruzar: Log from JavaScript : \nhello"));
}

TEST_F(JSExceptionReporterTest, ContextExceptionsAreReportedAndGoNoFurther) {
  load("window.mark = 1;");
  hook(true);
  // Properties the page adds to the error travel with the record as extra entries, the number 7 as
  // the text "7". For `detail` only its presence as text is checked, not its form.
  eval("var e = new TypeError('boom'); e.code = 7; e.detail = {a: 1}; throw e;");
  auto r = record("TypeError");
  ASSERT_NE(nullptr, r);
  EXPECT_EQ("TypeError: boom", r->causedBy.string());
  EXPECT_EQ("no stack", r->callStack.string());
  EXPECT_EQ("7", extra(r, "code"));
  EXPECT_NE("<none>", extra(r, "detail"));
  EXPECT_TRUE(log_.containsFragment("<INFO> Ruzar: JavaScript Exception Catched : TypeError: boom"));
  EXPECT_TRUE(eval("String(1 + 1)") == "2");  // the page goes on
  // An exception whose text form throws again ends, without a loop.
  eval("throw { toString: function () { throw this; } };");
  EXPECT_EQ("3", eval("String(1 + 2)"));

  // A free-standing context gets the handler only.
  auto context = pf::JSContext::create("free");
  JSExceptionReporter::startCaptureJSExceptionWithJSContext(context);
  std::optional<pf::Value> done;
  // The callback comes even though the script throws, so a value in `done` marks the end of the
  // run and the record can be looked up after it.
  context->evaluateScriptAsync("throw new EvalError('free')", "", [&done](pf::Value v) { done = v; });
  ASSERT_TRUE(until([&] { return done.has_value(); }));
  EXPECT_NE(nullptr, record("EvalError"));
  context->evaluateScriptAsync("typeof exceptionReporter", "", [&done](pf::Value v) { done = v; });
  done.reset();
  ASSERT_TRUE(until([&] { return done.has_value(); }));
  EXPECT_EQ("undefined", done->string());
}

TEST_F(JSExceptionReporterTest, ReactNativeErrorsReportAndTheProcessGoesOn) {
  // These entries are called directly on the shared reporter, with no page loaded or hooked. As
  // elsewhere, the type is the message up to the colon.
  auto reporter = JSExceptionReporter::sharedInstance();
  reporter->handleSoftJSExceptionWithMessage("SoftError: two frames",
                                             pf::Value::array({pf::Value("f1"), pf::Value("f2")}), pf::Value(41));
  // The third frame is a dictionary and must show up in the stored stack. The two-frame stack of
  // the soft error above comes out empty, unlike the five-text entry, which keeps a two-line stack
  // whole.
  reporter->handleFatalJSExceptionWithMessage(
      "FatalError: three frames",
      pf::Value::array({pf::Value("f1"), pf::Value("f2"), pf::Value::dictionary({{"methodName", pf::Value("m")}})}),
      pf::Value("id-9"));
  // Without a message there is no record, even for a fatal error. A missing stack or id, as in the
  // next call, does not prevent one.
  reporter->handleFatalJSExceptionWithMessage(std::nullopt, pf::Value::array({pf::Value("f")}), pf::Value(1));
  reporter->handleSoftJSExceptionWithMessage("NoStack", pf::Value(), pf::Value());
  auto soft = record("SoftError");
  ASSERT_NE(nullptr, soft);
  EXPECT_EQ("", soft->callStack.string());
  EXPECT_EQ("41", extra(soft, "exceptionId"));
  auto fatal = record("FatalError");
  ASSERT_NE(nullptr, fatal);
  EXPECT_NE(std::string::npos, fatal->callStack.string().find("methodName"));
  EXPECT_EQ("id-9", extra(fatal, "exceptionId"));
  EXPECT_EQ("FatalError: three frames", fatal->causedBy.string());
  EXPECT_NE(nullptr, record("NoStack"));
  // The three are SoftError, FatalError and NoStack. Getting this far also shows that the fatal
  // entry returns to its caller.
  EXPECT_EQ(3u, records().size());
}

// ---- The built-in script ---------------------------------------------------------

TEST(JSExceptionReporterScript, TheBuiltInTextDecodesAndBadTextIsNone) {
  // A separate instance is used because setJavascript() below replaces the text. On the shared
  // reporter that would change the script for the other tests.
  JSExceptionReporter reporter;
  const std::string script = reporter.javascript();
  EXPECT_NE(std::string::npos, script.find("window.Ruzar")) << script.substr(0, 200);
  reporter.setJavascript("var replaced = 1;");
  EXPECT_EQ("var replaced = 1;", reporter.javascript());

  // Four characters carry 24 bits, so "TWFu" gives three bytes, and each "=" stands for one byte
  // fewer. The "?" fallback keeps a failed decode apart from a successful empty one.
  EXPECT_EQ("Man", JSExceptionReporter::decodeBase64Text("TWFu").value_or("?"));
  EXPECT_EQ("Ma", JSExceptionReporter::decodeBase64Text("TWE=").value_or("?"));
  EXPECT_EQ("M", JSExceptionReporter::decodeBase64Text("TQ==").value_or("?"));
  EXPECT_EQ("", JSExceptionReporter::decodeBase64Text("").value_or("?"));
  // In order: a length that is not a multiple of four, padding in the middle, three pads that
  // leave only 6 bits, a trailing newline, and a character of the URL-safe alphabet. The last is
  // well-formed Base64, but 0xFF never occurs in UTF-8, so it is no text.
  for (const char* bad : {"TWF", "TW=u", "T===", "TWFu\n", "TW-u", "/w=="}) {  // the last: byte 0xFF
    EXPECT_FALSE(JSExceptionReporter::decodeBase64Text(bad).has_value()) << bad;
  }
  EXPECT_EQ("TypeError", JSExceptionReporter::nameFromMessage("TypeError: x is undefined"));
  // Without a colon the whole message serves as the name, which is how the message "NoStack"
  // became a record type in the test before.
  EXPECT_EQ("no colon", JSExceptionReporter::nameFromMessage("no colon"));
}

}  // namespace
}  // namespace zod

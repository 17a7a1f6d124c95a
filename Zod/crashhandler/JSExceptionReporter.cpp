#include "Zod/crashhandler/JSExceptionReporter.h"

#include <mutex>

#include "Zod/ZodConsoleLog.h"
#include "platform/foundation/Log.h"
#include "platform/webview/WebView.h"

namespace zod {

namespace {

// The crash reporter's console lines: warnings from level 3, info from 4.
void logAt(int level, const std::string& line) { consoleLog(level, "%s", line.c_str()); }

// Routes the page's own errors to the reporter and marks the page hooked.
constexpr const char* kCaptureScript = R"JS((function () {
  if (window.Ruzar) return;
  window.Ruzar = { hooked: true };
  window.onerror = function (message, file, line, column, error) {
    var text = String(message);
    var colon = text.indexOf(':');
    var name = colon < 0 ? text : text.substring(0, colon);
    exceptionReporter.reportException(name, text, String(location.href), String(file || ''),
                                      error && error.stack ? String(error.stack) : '');
    return true;
  };
})();)JS";

}  // namespace

const pf::JSExportTable<ZodJSSupportProtocol>& ZodJSSupportProtocol::exportTable() {
  static const auto* table = [] {
    auto* t = new pf::JSExportTable<ZodJSSupportProtocol>("ZodJSSupportProtocol");
    t->add("reportJSExceptionType:message:url:filePath:stack:",
           &ZodJSSupportProtocol::reportJSExceptionType, "reportException");
    t->add("log:", &ZodJSSupportProtocol::log);
    return t;
  }();
  return *table;
}

std::shared_ptr<JSExceptionReporter> JSExceptionReporter::sharedInstance() {
  static std::once_flag once;
  static std::shared_ptr<JSExceptionReporter>* shared = nullptr;
  std::call_once(once, [] { shared = new std::shared_ptr<JSExceptionReporter>(std::make_shared<JSExceptionReporter>()); });
  return *shared;
}

void JSExceptionReporter::installHandler(pf::JSContext& context) {
  context.setExceptionHandler([](pf::JSContext& c, const pf::JSValue& exception) {
    const std::string text = exception.toString();
    logAt(4, "<INFO> Ruzar: JavaScript Exception Catched : " + text);
    const auto colon = text.find(':');
    sharedInstance()->record(colon == std::string::npos ? text : text.substr(0, colon), text);
    c.clearException();
  });
}

void JSExceptionReporter::startCaptureJSExceptionWithWebView(
    const std::shared_ptr<pf::WebView>& webView, bool injectScript) {
  if (!webView) {
    logAt(3, "<WARN> Ruzar: JS Exception Handler start error : webview should not be nil");
    return;
  }
  auto reporter = sharedInstance();
  {
    pf::MutexLock lock(reporter->mutex_);
    reporter->webView_ = webView;
  }
  std::shared_ptr<pf::JSContext> context = webView->javaScriptContext();
  if (!context) {
    logAt(3, "<WARN> Ruzar: JS Exception Handler start error : Can not get JSContext");
    return;
  }
  const std::string script = injectScript ? reporter->javascript() : std::string();
  context->perform([reporter, injectScript, script](pf::JSContext& c) {
    pf::JSValue window = c.globalObject().property("window");
    if (window.isObject() && !window.property("Ruzar").isUndefined()) return;
    installHandler(c);
    if (c.globalObject().property("exceptionReporter").isUndefined()) {
      c.globalObject().setProperty(
          "exceptionReporter",
          c.makeExportObject(pf::JSExportObject::make(reporter, exportTable())));
    }
    if (injectScript) c.evaluateScript(script, "ruzar-capture.js");
  });
}

void JSExceptionReporter::startCaptureJSExceptionWithJSContext(
    const std::shared_ptr<pf::JSContext>& context) {
  if (!context) {
    logAt(3, "<WARN> Ruzar: JS Exception Handler start error : Can not get JSContext");
    return;
  }
  context->perform([](pf::JSContext& c) { installHandler(c); });
}

void JSExceptionReporter::reportJSExceptionType(std::string name, std::string message, std::string,
                                                std::string, std::string) {
  logAt(4, "<INFO> Ruzar: JavaScript Exception Catched : " + message);
  record(name, message);
}

void JSExceptionReporter::log(std::optional<std::string> value) {
  if (!value) return;
  logAt(4, "<INFO> Ruzar: Log from JavaScript : \n" + *value);
}

std::string JSExceptionReporter::javascript() const {
  pf::MutexLock lock(mutex_);
  return javascriptSet_ ? javascript_ : std::string(kCaptureScript);
}

void JSExceptionReporter::setJavascript(std::string script) {
  pf::MutexLock lock(mutex_);
  javascript_ = std::move(script);
  javascriptSet_ = true;
}

std::uint64_t JSExceptionReporter::reportedCount() const {
  pf::MutexLock lock(mutex_);
  return reported_;
}

std::string JSExceptionReporter::lastReport() const {
  pf::MutexLock lock(mutex_);
  return lastReport_;
}

void JSExceptionReporter::record(const std::string& name, const std::string& message) {
  pf::MutexLock lock(mutex_);
  ++reported_;
  (void)name;
  lastReport_ = message;
}

}  // namespace zod

/*
 * Turns script errors from several sources into calls of one function, reportScriptError. Errors
 * arrive through a context's exception handler, the functions put on a page's `exceptionReporter`,
 * a native window.onerror or the React Native entries, and each path shapes a name, a reason, a
 * stack text and a dictionary of extra texts. hookPage sets a page up; it runs directly on a
 * context in hand, or through perform for a web view. The native callbacks capture no reporter and
 * ask for sharedInstance() when they run. mutex_ guards just the script text and the weak web
 * view, and is not held while a report is made.
 */
#include "Zod/crashhandler/JSExceptionReporter.h"

#include <cmath>
#include <cstdint>
#include <mutex>
#include <vector>

#include "Zod/ZodConsoleLog.h"
#include "Zod/ZodRuntime.h"
#include "Zod/crashhandler/CrashReporter.h"
#include "Zod/crashhandler/internal/ZodStackText.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/SequenceChecker.h"
#include "platform/foundation/Text.h"
#include "platform/webview/WebView.h"

namespace zod {

namespace {

// Script errors are reported exceptions of this category.
constexpr std::uint64_t kScriptCategory = 5;

// The capture script as standard Base64 text (generated from
// scripts/ruzar.js at build time).
constexpr char kCaptureScriptBase64[] =
#include "RuzarScriptBase64.inc"
    ;

// The name the capture script runs under in stack traces.
constexpr const char* kCaptureScriptName = "ruzar.js";

// A value as a log line shows it ("%@"): nil as "(null)".
std::string shownOrNull(const std::optional<std::string>& text) { return text ? *text : std::string("(null)"); }

// A number as the platform writes one: whole numbers without a fraction.
std::string payloadNumberText(double n) {
  // The bound keeps the cast inside the range of long long, and NaN and the infinities fail the
  // test. 42.0 becomes "42"; 0.5 goes on to the general form.
  if (std::isfinite(n) && n == std::trunc(n) && std::fabs(n) < 1e15) {
    return pf::text::format("%lld", static_cast<long long>(n));
  }
  // Seventeen significant digits are enough to read the same double back, so 0.1 comes out as
  // "0.10000000000000001".
  return pf::text::format("%.17g", n);
}

// A payload value as text: texts as they are, numbers written out, anything
// else in its description; nil and null are missing.
std::optional<std::string> payloadText(const pf::Value& value) {
  if (value.isNil() || value.isNull()) return std::nullopt;
  if (value.isString()) return value.string();
  if (value.isBool()) return std::string(value.boolValue() ? "1" : "0");
  // Has its own branch because large unsigned values, such as 18446744073709551615, fit no signed
  // 64-bit integer.
  if (value.kind() == pf::Value::Kind::UInt64) return std::to_string(value.unsignedLongLongValue());
  if (value.isInteger()) return std::to_string(value.integerValue());
  if (value.isNumber()) return payloadNumberText(value.doubleValue());
  return value.description();
}

// The fallback stands in for nil and null only; an empty text stays empty. The callers here pass
// none, so a missing value becomes "".
std::string payloadTextOr(const pf::Value& value, std::string fallback = {}) {
  std::optional<std::string> text = payloadText(value);
  return text ? *text : fallback;
}

// A script value as text ("" for undefined and null); a conversion that
// throws goes to the context's handler and gives "".
std::string scriptValueText(const pf::JSValue& value) {
  if (value.isUndefined() || value.isNull()) return {};
  return value.toString();
}

// Keeps a missing value apart from an empty text, which scriptValueText does not.
// reportJSExceptionType depends on the difference: it drops a report without a name, but not one
// whose name is "".
std::optional<std::string> scriptValueTextOrNil(const pf::JSValue& value) {
  if (value.isUndefined() || value.isNull()) return std::nullopt;
  return value.toString();
}

// Puts a line break between lines and none at the end. {"a", "b", "c"} from 1 gives "b\nc"; a
// start at or past the size gives "".
std::string joinStackLines(const std::vector<std::string>& lines, std::size_t from = 0) {
  std::string out;
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (i > from) out += '\n';
    out += lines[i];
  }
  return out;
}

// Every path in this file leaves through here, so the category and the final false, which lets the
// app go on, are set in one place.
void reportScriptError(const std::optional<std::string>& name, const std::optional<std::string>& reason,
            const std::optional<std::string>& callStack, const pf::Value& extraInfo) {
  CrashReporter::sharedInstance().reportException(kScriptCategory, name, reason, callStack, extraInfo, false);
}

}  // namespace

// ---- The shared reporter ---------------------------------------------------

std::shared_ptr<JSExceptionReporter> JSExceptionReporter::sharedInstance() {
  return ZodRuntime::current().shared<JSExceptionReporter>(
      [] { return std::shared_ptr<JSExceptionReporter>(new JSExceptionReporter()); });
}

std::optional<std::string> JSExceptionReporter::decodeBase64Text(std::string_view base64) {
  std::optional<pf::Data> bytes = pf::base64::decode(base64);
  if (!bytes) return std::nullopt;
  std::string out(bytes->begin(), bytes->end());
  // Base64 can carry any bytes, so a good decode does not yet mean text: "/w==" decodes to the
  // single byte 0xFF, which is not UTF-8, and gives nullopt.
  if (!pf::text::isValidUtf8(out)) return std::nullopt;
  return out;
}

std::string JSExceptionReporter::javascript() {
  pf::MutexLock lock(mutex_);
  // A failed decode is stored as "" and so is not tried again. An empty script given to
  // setJavascript counts as set too, and does not bring the built-in one back.
  if (!javascript_) javascript_ = decodeBase64Text(kCaptureScriptBase64).value_or(std::string());
  return *javascript_;
}

// Takes effect for pages hooked later; a hook already handed to a web view's context carries its
// own copy of the earlier text.
void JSExceptionReporter::setJavascript(std::string script) {
  pf::MutexLock lock(mutex_);
  javascript_ = std::move(script);
}

std::shared_ptr<pf::WebView> JSExceptionReporter::webView() const {
  pf::MutexLock lock(mutex_);
  // Gives a strong reference, so the view cannot go away while the caller uses it, or null once
  // the view is gone.
  return webView_.lock();
}

void JSExceptionReporter::setWebView(const std::shared_ptr<pf::WebView>& webView) {
  pf::MutexLock lock(mutex_);
  webView_ = webView;
}

// "TypeError: x is undefined" gives "TypeError", "Script error" comes back whole, and a message
// that starts with ":" gives "".
std::string JSExceptionReporter::nameFromMessage(const std::string& message) {
  const std::size_t colon = message.find(':');
  return colon == std::string::npos ? message : message.substr(0, colon);
}

// ---- Hooking pages -------------------------------------------------------

void JSExceptionReporter::installHandler(pf::JSContext& context) {
  context.setExceptionHandler([](pf::JSContext& c, const pf::JSValue& exception) {
    // An exception the conversion itself raises is kept by the context, not
    // handed back here, and cleared with this one below.
    const std::optional<std::string> reason = exception.isEmpty() ? std::nullopt : std::optional(exception.toString());
    consoleLog(kConsoleInfo, "<INFO> Ruzar: JavaScript Exception Catched : %s", shownOrNull(reason).c_str());
    // The text made above is passed along so that the exception is converted once; the conversion
    // can run the page's own toString. An empty exception has no reason: it is logged as "(null)",
    // not reported, and still cleared.
    if (reason) sharedInstance()->reportContextException(exception, *reason);
    c.clearException();
  });
}

// The page's `exceptionReporter`: its three operations call the shared
// reporter, whose lifetime is the process's.
void JSExceptionReporter::hookPage(pf::JSContext& c, bool injectScript, const std::string& script) {
  pf::JSValue global = c.globalObject();
  pf::JSValue window = global.property("window");
  // A context without a window object uses its global object instead, for the check below as well
  // as for onerror.
  if (!window.isObject()) window = global;
  // Tested before anything is set, so a page that defines `Ruzar` gets neither the handler nor the
  // functions below. A null `Ruzar` counts as defined.
  if (!window.property("Ruzar").isUndefined()) return;
  // Set before the capture script is evaluated, so that a handler is already in place for whatever
  // that script throws.
  installHandler(c);
  // An `exceptionReporter` the page already has is kept as it is; the steps after this block run
  // either way.
  if (global.property("exceptionReporter").isUndefined()) {
    pf::JSValue reporter = c.makeObject();
    reporter.setProperty("reportJSException",
                         c.makeFunction("reportJSException", [](pf::JSContext&, const pf::JSValue&,
                                                                const std::vector<pf::JSValue>& args) {
                           // A call without an argument passes nil, which reportJSException logs
                           // as "(null)" and then drops because it is no dictionary.
                           sharedInstance()->reportJSException(args.empty() ? pf::Value() : args[0].toValue());
                           return pf::JSValue();
                         }));
    reporter.setProperty("reportException",
                         c.makeFunction("reportException", [](pf::JSContext&, const pf::JSValue&,
                                                              const std::vector<pf::JSValue>& args) {
                           auto arg = [&args](std::size_t i) {
                             return i < args.size() ? scriptValueTextOrNil(args[i]) : std::nullopt;
                           };
                           // Arguments the page left out, undefined and null all become nullopt.
                           // reportException("E", "m") is therefore reported without url, path or
                           // stack, while reportException("E") is dropped for want of a message.
                           sharedInstance()->reportJSExceptionType(arg(0), arg(1), arg(2), arg(3), arg(4));
                           return pf::JSValue();
                         }));
    reporter.setProperty("log", c.makeFunction("log", [](pf::JSContext&, const pf::JSValue&,
                                                         const std::vector<pf::JSValue>& args) {
                           // Undefined logs nothing, but null is not an object and is logged as
                           // its text. Objects go over as values, so that log() can show their
                           // description.
                           if (!args.empty() && !args[0].isUndefined()) {
                             sharedInstance()->log(args[0].isObject() ? args[0].toValue()
                                                                      : pf::Value(args[0].toString()));
                           }
                           return pf::JSValue();
                         }));
    global.setProperty("exceptionReporter", reporter);
  }
  if (injectScript) {
    // Comes after `exceptionReporter` is published, so the script can find it while it runs. The
    // early return leaves window.onerror to the script.
    c.evaluateScript(script, kCaptureScriptName);
    return;
  }
  window.setProperty(
      "onerror", c.makeFunction("onerror", [](pf::JSContext&, const pf::JSValue&, const std::vector<pf::JSValue>& args) {
        auto arg = [&args](std::size_t i) { return i < args.size() ? args[i] : pf::JSValue(); };
        const pf::JSValue message = arg(0);
        const pf::JSValue error = arg(4);
        const std::string messageText = scriptValueText(message);
        const std::string url = scriptValueText(arg(1));
        const std::string line = scriptValueText(arg(2));
        const std::string column = scriptValueText(arg(3));
        // The text form of the fifth argument, which for a plain Error is its name and message,
        // serves as the stack text below; "no stack" is used only when the argument is missing.
        const std::optional<std::string> object = scriptValueTextOrNil(error);
        consoleLog(kConsoleInfo, "<INFO> Ruzar: Report Window.onerror \nmsg: %s, url: %s, line: %s, column: %s, object: %s",
                   messageText.c_str(), url.c_str(), line.c_str(), column.c_str(), shownOrNull(object).c_str());
        // The same seven keys as in reportJSException, so both kinds of page error have the same
        // shape; those onerror has no value for are "".
        pf::Value extra = pf::Value::dictionary({{"url", pf::Value(url)},
                                                 {"filePath", pf::Value("")},
                                                 {"lineNumber", pf::Value(line)},
                                                 {"columnNumber", pf::Value(column)},
                                                 {"projectRoot", pf::Value("")},
                                                 {"context", pf::Value("")},
                                                 {"userAgent", pf::Value("")}});
        // Browsers may pass an event object as the message. Its text still becomes the reason, but
        // no name is cut from it. With a null or undefined message the name is "" and the reason
        // is missing.
        reportScriptError(message.isString() ? nameFromMessage(messageText) : std::string(),
               message.isUndefined() || message.isNull() ? std::nullopt : std::optional(messageText),
               object ? *object : std::string("no stack"), extra);
        return pf::JSValue();
      }));
}

void JSExceptionReporter::startCaptureJSExceptionWithWebView(const std::shared_ptr<pf::WebView>& webView,
                                                             bool injectScript, bool pageMayReport) {
  PF_DCHECK_ON_MAIN_THREAD();
  // The script engine is part of every build here: nothing to check for it.
  if (!webView) {
    consoleLog(kConsoleWarn, "<WARN> Ruzar: JS Exception Handler start error : webview should not be nil");
    return;
  }
  auto reporter = sharedInstance();
  // Set ahead of the two checks below, so webView() also returns a view whose page was then left
  // unhooked.
  reporter->setWebView(webView);
  std::shared_ptr<pf::JSContext> context = webView->javaScriptContext();
  if (!context) {
    consoleLog(kConsoleWarn, "<WARN> Ruzar: JS Exception Handler start error : Can not get JSContext");
    return;
  }
  if (!pageMayReport) {
    consoleLog(kConsoleWarn, "<WARN> Ruzar: JS Exception Handler start error : page is not one of the app's own");
    return;
  }
  // The text is fetched now and moved into the closure, which owns it until the hook runs. Without
  // injection it stays empty, as hookPage does not read it then.
  std::string script = injectScript ? reporter->javascript() : std::string();
  context->perform([injectScript, script = std::move(script)](pf::JSContext& c) {
    hookPage(c, injectScript, script);
  });
}

void JSExceptionReporter::startCaptureJSExceptionInPage(pf::JSContext& context, bool injectScript,
                                                        bool pageMayReport) {
  if (!pageMayReport) {
    consoleLog(kConsoleWarn, "<WARN> Ruzar: JS Exception Handler start error : page is not one of the app's own");
    return;
  }
  // Hooks at once on the caller's thread instead of through perform, so the page is set up when
  // this returns. The remembered web view is not changed.
  hookPage(context, injectScript, injectScript ? sharedInstance()->javascript() : std::string());
}

void JSExceptionReporter::startCaptureJSExceptionWithJSContext(const std::shared_ptr<pf::JSContext>& context) {
  if (!context) {
    consoleLog(kConsoleWarn, "<WARN> Ruzar: JS Exception Handler start error : Can not get JSContext");
    return;
  }
  // No `exceptionReporter`, no script and no `Ruzar` check here; a repeated call just sets an
  // equal handler again.
  context->perform([](pf::JSContext& c) { installHandler(c); });
}

// ---- Reports ---------------------------------------------------------------

void JSExceptionReporter::reportJSException(const pf::Value& payload) {
  // Logged before the check for a dictionary, so that a payload refused below still leaves a
  // trace.
  consoleLog(kConsoleInfo, "<INFO> Ruzar: Got JavaScript Exception : %s",
             payload.isNil() ? "(null)" : payload.description().c_str());
  if (!payload.isDictionary()) return;
  // A stack that is not text counts as missing; the capture script's own
  // frame is no part of the page's error.
  std::string stack;
  if (const pf::Value trace = payload.get("stacktrace"); trace.isString()) {
    std::vector<std::string> kept;
    // The returned vector lives until the loop ends, which is what allows its lines to be moved
    // out.
    for (std::string& line : splitStackText(trace.string())) {
      if (line.find("generateStacktrace") == std::string::npos) kept.push_back(std::move(line));
    }
    stack = joinStackLines(kept);
  }
  const pf::Value message = payload.get("message");
  std::optional<std::string> name = payloadText(payload.get("name"));
  // Used only when the payload has no name; an empty name is kept. {message: "RangeError: too
  // long"} gets the name "RangeError", while a message that is a number yields none and the report
  // goes out with "".
  if (!name && message.isString()) name = nameFromMessage(message.string());
  const pf::Value file = payload.get("file");
  std::optional<std::string> url = payloadText(payload.get("url"));
  // Only a text can stand in for the url; a file given as a number still appears under filePath.
  if (!url && file.isString()) url = file.string();
  const std::optional<std::string> reason = payloadText(message);
  consoleLog(kConsoleInfo, "<INFO> Ruzar: Report JavaScript Exception : %s %s", shownOrNull(name).c_str(),
             shownOrNull(reason).c_str());
  pf::Value extra = pf::Value::dictionary({{"url", pf::Value(url.value_or(""))},
                                           {"filePath", pf::Value(payloadTextOr(file))},
                                           {"lineNumber", pf::Value(payloadTextOr(payload.get("lineNumber")))},
                                           {"columnNumber", pf::Value(payloadTextOr(payload.get("columnNumber")))},
                                           {"projectRoot", pf::Value(payloadTextOr(payload.get("projectRoot")))},
                                           {"context", pf::Value(payloadTextOr(payload.get("context")))},
                                           {"userAgent", pf::Value(payloadTextOr(payload.get("userAgent")))}});
  // Missing parts turn into "" only here, after the log line has shown them as "(null)". A stack
  // whose lines were all removed goes out as "" too.
  reportScriptError(name.value_or(""), reason.value_or(""), stack, extra);
}

void JSExceptionReporter::reportJSExceptionType(const std::optional<std::string>& name,
                                                const std::optional<std::string>& message,
                                                const std::optional<std::string>& url,
                                                const std::optional<std::string>& filePath,
                                                const std::optional<std::string>& stack) {
  // Name and message are both required, but may be empty; without either, nothing is logged or
  // reported.
  if (!name || !message) return;
  consoleLog(kConsoleInfo, "<INFO> Ruzar: Report JS Exception : %s %s %s %s \n %s", name->c_str(), message->c_str(),
             shownOrNull(url).c_str(), shownOrNull(filePath).c_str(), shownOrNull(stack).c_str());
  // The first two lines are the page's own reporting frames.
  std::string frames;
  if (stack) {
    const std::vector<std::string> lines = splitStackText(*stack);
    // Five lines leave the last three and three leave one. With one or two lines nothing is
    // skipped, so a short stack is not emptied.
    frames = joinStackLines(lines, lines.size() >= 3 ? 2 : 0);
  }
  pf::Value extra = pf::Value::dictionary({{"url", pf::Value(url.value_or(""))},
                                           {"filePath", pf::Value(filePath.value_or(""))}});
  reportScriptError(*name, *message, frames, extra);
}

void JSExceptionReporter::log(const pf::Value& value) {
  if (value.isNil()) return;
  // The pointers come from temporaries that live until the end of this statement, so the call has
  // to stay one expression.
  consoleLog(kConsoleInfo, "<INFO> Ruzar: Log from JavaScript : \n%s",
             value.isString() ? value.string().c_str() : value.description().c_str());
}

void JSExceptionReporter::reportJSContectEexception(const pf::JSValue& exception) {
  if (exception.isEmpty()) return;
  // Makes the text itself, for callers that have only the exception; the installed handler has it
  // already and calls reportContextException directly.
  reportContextException(exception, exception.toString());
}

void JSExceptionReporter::reportContextException(const pf::JSValue& exception, const std::string& reason) {
  pf::Value extra = pf::Value::dictionary();
  if (exception.isObject()) {
    const pf::Value own = exception.toValue();
    // A thrown object's own entries become extra texts: `throw {code: 7}` adds "code" with "7".
    // Primitives, and objects that do not convert to a dictionary, leave the extra information
    // empty.
    if (own.isDictionary()) {
      for (const std::string& key : own.keys()) extra.set(key, pf::Value(payloadTextOr(own.get(key))));
    }
  }
  reportScriptError(nameFromMessage(reason), reason, std::string("no stack"), extra);
}

void JSExceptionReporter::handleSoftJSExceptionWithMessage(const std::optional<std::string>& message,
                                                           const pf::Value& stack, const pf::Value& exceptionId) {
  reportReactNative(message, stack, exceptionId);
}

void JSExceptionReporter::handleFatalJSExceptionWithMessage(const std::optional<std::string>& message,
                                                            const pf::Value& stack, const pf::Value& exceptionId) {
  // Reported like a soft error: the process is not ended for it.
  reportReactNative(message, stack, exceptionId);
}

void JSExceptionReporter::reportReactNative(const std::optional<std::string>& message, const pf::Value& stack,
                                            const pf::Value& exceptionId) {
  // The message is the one required part. A missing stack or id does not stop the report; each
  // becomes "".
  if (!message) return;
  const std::string identifier = payloadTextOr(exceptionId);
  std::vector<std::string> frames;
  if (stack.isArray()) {
    // Drops the first two frames once there are two: [a, b, c] leaves c, [a, b] leaves nothing and
    // [a] stays. Frames that are not text are written out by payloadTextOr.
    for (std::size_t i = stack.count() >= 2 ? 2 : 0; i < stack.count(); ++i) frames.push_back(payloadTextOr(stack.at(i)));
  }
  const std::string frameText = joinStackLines(frames);
  // The log shows the stack as it came, with the frames that the report leaves out.
  consoleLog(kConsoleInfo, "<INFO> Ruzar: Report React Native Exception : %s %s %s ", message->c_str(),
             exceptionId.isNil() ? "(null)" : identifier.c_str(),
             stack.isNil() ? "(null)" : stack.description().c_str());
  reportScriptError(nameFromMessage(*message), *message, frameText,
         pf::Value::dictionary({{"exceptionId", pf::Value(identifier)}}));
}

}  // namespace zod

// JSExceptionReporter — script errors as reported exceptions of category 5.
//
// Errors come from the pages of web views, from free-standing script contexts
// and from a React Native layer. Nothing here builds a record: every path ends
// in CrashReporter::reportException with category 5 and terminate false, so a
// script error is stored and uploaded like any reported exception and the app
// keeps running. Before the crash reporter is installed the facade drops them.
//
// Hooking a web view's page (startCaptureJSExceptionWithWebView) sets the
// page context's exception handler, publishes the reporter to the page as
// `exceptionReporter` (reportJSException, reportException, log) and either runs
// the capture script (built in as Base64 text, see javascript()) or sets the
// page's window.onerror to a native handler. A page whose `window.Ruzar` is
// there already is left as it is. The caller decides whether the page may
// report at all: a page of an origin the app does not trust could otherwise
// fill the crash store at will, so such a page is left unhooked.
//
// Threads: the start operations on the main thread (they read the web view),
// startCaptureJSExceptionInPage on the web thread; the hook itself, the page's calls and every report on the web thread, where
// the record is stored before the call returns. The React Native entries and
// the payload operations may be called on any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Mutex.h"
#include "platform/foundation/Value.h"
#include "platform/jsc/JSContext.h"
#include "platform/jsc/JSValue.h"

namespace pf {
class WebView;
}

namespace zod {

// What a page's scripts may call on `exceptionReporter`.
class ZodJSSupportProtocol {
 public:
  virtual ~ZodJSSupportProtocol() = default;
  // reportJSException(object): one page error as a key/value payload.
  virtual void reportJSException(const pf::Value& payload) = 0;
  // reportException(name, message, url, filePath, stack).
  virtual void reportJSExceptionType(const std::optional<std::string>& name,
                                     const std::optional<std::string>& message,
                                     const std::optional<std::string>& url,
                                     const std::optional<std::string>& filePath,
                                     const std::optional<std::string>& stack) = 0;
  // log(value).
  virtual void log(const pf::Value& value) = 0;
};

class JSExceptionReporter : public ZodJSSupportProtocol,
                            public std::enable_shared_from_this<JSExceptionReporter> {
 public:
  static std::shared_ptr<JSExceptionReporter> sharedInstance();

  // Hooks the page the web view holds now. `pageMayReport` is the caller's
  // decision whether that page is one of its own (false: a warning, nothing
  // hooked). Main thread.
  static void startCaptureJSExceptionWithWebView(const std::shared_ptr<pf::WebView>& webView,
                                                 bool injectScript, bool pageMayReport);
  // Hooks a page's script context directly, as the page loads: what a web
  // view's page script hook calls (pf::WebView::setPageScriptHook) so that a
  // page is hooked before its own scripts run. Same steps and the same
  // install-once check as above, with the caller's `pageMayReport`. Web
  // thread.
  static void startCaptureJSExceptionInPage(pf::JSContext& context, bool injectScript, bool pageMayReport);
  // Only the exception handler, on a free-standing context. Any thread.
  static void startCaptureJSExceptionWithJSContext(const std::shared_ptr<pf::JSContext>& context);

  // ---- ZodJSSupportProtocol ----------------------------------------------
  void reportJSException(const pf::Value& payload) override;
  void reportJSExceptionType(const std::optional<std::string>& name, const std::optional<std::string>& message,
                             const std::optional<std::string>& url, const std::optional<std::string>& filePath,
                             const std::optional<std::string>& stack) override;
  // "Log from JavaScript" at info level; nothing for nil.
  void log(const pf::Value& value) override;

  // An exception a context's handler caught (web thread).
  void reportJSContectEexception(const pf::JSValue& exception);

  // React Native errors: `stack` a list of frames (or nil), `exceptionId`
  // any value. Soft and fatal alike report and return; the process goes on.
  void handleSoftJSExceptionWithMessage(const std::optional<std::string>& message, const pf::Value& stack,
                                        const pf::Value& exceptionId);
  void handleFatalJSExceptionWithMessage(const std::optional<std::string>& message, const pf::Value& stack,
                                         const pf::Value& exceptionId);

  // The capture script put into pages: the built-in text, decoded on first
  // use (empty when it does not decode), until setJavascript replaces it.
  std::string javascript() PF_EXCLUDES(mutex_);
  void setJavascript(std::string script) PF_EXCLUDES(mutex_);
  // The web view hooked last (held weakly: the reporter outlives screens).
  std::shared_ptr<pf::WebView> webView() const PF_EXCLUDES(mutex_);
  void setWebView(const std::shared_ptr<pf::WebView>& webView) PF_EXCLUDES(mutex_);

  // The name of an error taken from its message: the text before the first
  // ":", or the whole message.
  static std::string nameFromMessage(const std::string& message);
  // Standard Base64 to UTF-8 text; nullopt when it is not both.
  static std::optional<std::string> decodeBase64Text(std::string_view base64);

  JSExceptionReporter() = default;

 private:
  void reportContextException(const pf::JSValue& exception, const std::string& reason);
  void reportReactNative(const std::optional<std::string>& message, const pf::Value& stack,
                         const pf::Value& exceptionId);
  static void installHandler(pf::JSContext& context);
  static void hookPage(pf::JSContext& context, bool injectScript, const std::string& script);

  mutable pf::Mutex mutex_;
  std::optional<std::string> javascript_ PF_GUARDED_BY(mutex_);
  std::weak_ptr<pf::WebView> webView_ PF_GUARDED_BY(mutex_);
};

}  // namespace zod

// JSExceptionReporter — script-error capture for the pages of web views.
//
// startCaptureJSExceptionWithWebView hooks the web view's current script
// context: unless the page's `window.Ruzar` is already there, it sets the
// context's exception handler (which logs the exception and reports it),
// publishes the reporter to the page as `exceptionReporter` and, with script
// injection on, runs the capture script that routes the page's own errors
// (window.onerror) to that object. Reports are counted and logged here; the
// crash records built from them come with the crash reporter's store.
//
// Threads: startCapture... on the main thread (it reads the web view); the
// hook itself and every report run on the web thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Mutex.h"
#include "platform/jsc/JSContext.h"
#include "platform/jsc/JSExport.h"

namespace pf {
class WebView;
}

namespace zod {

// What a page's scripts may call on `exceptionReporter`.
class ZodJSSupportProtocol {
 public:
  virtual ~ZodJSSupportProtocol() = default;
  virtual void reportJSExceptionType(std::string name, std::string message, std::string url,
                                     std::string filePath, std::string stack) = 0;
  virtual void log(std::optional<std::string> value) = 0;
  static const pf::JSExportTable<ZodJSSupportProtocol>& exportTable();
};

class JSExceptionReporter : public ZodJSSupportProtocol,
                            public std::enable_shared_from_this<JSExceptionReporter> {
 public:
  static std::shared_ptr<JSExceptionReporter> sharedInstance();

  static void startCaptureJSExceptionWithWebView(const std::shared_ptr<pf::WebView>& webView,
                                                 bool injectScript);
  // Only the exception handler, on a free-standing context.
  static void startCaptureJSExceptionWithJSContext(const std::shared_ptr<pf::JSContext>& context);

  void reportJSExceptionType(std::string name, std::string message, std::string url,
                             std::string filePath, std::string stack) override;
  void log(std::optional<std::string> value) override;

  // The capture script put into pages.
  std::string javascript() const PF_EXCLUDES(mutex_);
  void setJavascript(std::string script) PF_EXCLUDES(mutex_);

  // How many script errors were reported, and the last one's message.
  std::uint64_t reportedCount() const PF_EXCLUDES(mutex_);
  std::string lastReport() const PF_EXCLUDES(mutex_);

  JSExceptionReporter() = default;

 private:
  void record(const std::string& name, const std::string& message) PF_EXCLUDES(mutex_);
  static void installHandler(pf::JSContext& context);

  mutable pf::Mutex mutex_;
  std::string javascript_ PF_GUARDED_BY(mutex_);
  bool javascriptSet_ PF_GUARDED_BY(mutex_) = false;
  std::uint64_t reported_ PF_GUARDED_BY(mutex_) = 0;
  std::string lastReport_ PF_GUARDED_BY(mutex_);
  std::weak_ptr<pf::WebView> webView_ PF_GUARDED_BY(mutex_);
};

}  // namespace zod

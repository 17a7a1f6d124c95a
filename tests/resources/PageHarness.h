// Runs one resource page (or an app-server page) in the headless web view
// with a small recording `native`: a plain script object that offers exactly
// the operations of one screen's bridge, records every call with its
// arguments, and answers from a table the test fills. Pages reach the
// app-server stand-in through their own XMLHttpRequests.
#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/net/URLRequest.h"
#include "platform/webview/WebView.h"

namespace pages_test {

using Json = nlohmann::json;

// The bridge operations (script names) of each screen, as the app offers them.
std::vector<std::string> loginOperations();
std::vector<std::string> homeOperations(bool station);
std::vector<std::string> purchaseOperations();
std::vector<std::string> orderOperations();
std::vector<std::string> mineOperations(bool station);
std::vector<std::string> shoppingCartOperations();

struct Call {
  std::string name;
  Json args;
};

// Calls and escaped exceptions, shared by the web thread and the test.
class CallLog {
 public:
  void add(Call call);
  void exception(std::string message);
  std::vector<Call> calls() const;
  std::vector<Call> callsOf(const std::string& name) const;
  std::vector<std::string> exceptions() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  std::vector<std::string> exceptions_;
};

class LoadRecorder : public pf::WebViewDelegate {
 public:
  void webViewDidFinishLoad(pf::WebView&) override { ++finished; }
  void didFailLoadWithError(pf::WebView&, const pf::ErrorPtr& e) override { error = e; }
  int finished = 0;
  pf::ErrorPtr error;
};

class PageHarness {
 public:
  // `serverBase`: what the pages take for the app server's address.
  explicit PageHarness(std::string serverBase);

  // The file URL of the page <name>.html in the build's bundle (HTML/html),
  // where the rendered pages are too.
  static pf::net::URLRequest resourcePage(const std::string& name);

  // Loads `request` and publishes the recording native at once (before the
  // page's first script), offering `operations` with `answers` (script name
  // -> the JSON value answered; operations without an entry answer nothing).
  // Answers of the names in `mirrors` follow the last call of their setter
  // (e.g. saveLoginInfo -> getLoginInfo).
  void load(const pf::net::URLRequest& request, const std::vector<std::string>& operations, Json answers = Json::object());
  // Loads without a native; publish() later, as the app's screens do once a
  // page has finished loading.
  void loadBare(const pf::net::URLRequest& request);
  void publish(const std::vector<std::string>& operations, Json answers = Json::object());

  // Waits (up to 60 s) until the load finished or failed; true when finished.
  bool waitLoaded();
  // Waits until `name` was called at least `count` times.
  bool waitCall(const std::string& name, std::size_t count = 1);
  // Evaluates `script` in the page and answers its result as text.
  std::string eval(const std::string& script);
  // Calls the page function `name` with `arguments` as script values.
  void callPageFunction(const std::string& name, std::vector<pf::Value> arguments);

  CallLog& log() { return *log_; }
  std::shared_ptr<pf::WebView> view() { return view_; }
  std::shared_ptr<LoadRecorder> recorder() { return recorder_; }

 private:
  std::string serverBase_;
  std::shared_ptr<pf::WebView> view_;
  std::shared_ptr<LoadRecorder> recorder_;
  std::shared_ptr<CallLog> log_;
};

}  // namespace pages_test

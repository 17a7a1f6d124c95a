// The HTTP roads against plain libcurl doing the same work over loopback
// HTTPS (the JSON service), each reporting requests per second
// (items_per_second):
//
//   Manager/Sequential  the operation manager's signed form POST with a JSON
//                       reply, 1,000 one after the other: each waits for its
//                       success block on the main loop
//   Manager/InFlight8   the same with 8 POSTs outstanding: each completion
//                       queues the next
//   Vsec/Sequential     the security SDK's client, the same POST 1,000 times
//   Page/XHR            a page's script sending 500 small GETs one after the
//                       other through XMLHttpRequest
//   Curl/Easy           one libcurl easy handle reused for every POST
//   Curl/Multi8         libcurl multi with 8 easy handles in flight
//   Curl/EasyGet        one easy handle, the page's 500 GETs
//   Curl/.../fresh      a new connection for every request
//   Headers/Loader      a reply of 10,000 header lines through URL loading
//   Headers/Curl        the same reply read by a bare easy handle
//
// Both sides verify the server's certificate against the service's CA, ask
// for "gzip, deflate" (the stand-in then gzips its JSON) and read the whole
// reply; the HTTP stacks also parse it. URL loading keeps connections and
// TLS sessions between loads and still answers the trust question for each.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <any>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VsecSecurity/net/SGDHTTPClient.h"
#include "VsecSecurity/net/SGDJSONRequestOperation.h"
#include "http/HTHTTPRequestOperationManager.h"
#include "platform/foundation/RunLoop.h"
#include "platform/net/Trust.h"
#include "platform/net/URLConnection.h"
#include "platform/webview/WebView.h"
#include "sim/JsonService.h"
#include "sim/RawServer.h"

namespace {

constexpr int kRequests = 1000;
constexpr int kPageRequests = 500;
constexpr int kInFlight = 8;
const char* kFormBody = "account=6200&amount=12.50&sign=0a1b2c3d";

sim::JsonService& service() {
  static std::unique_ptr<sim::JsonService> s = [] {
    auto started = sim::JsonService::start();
    pf::net::addTrustedAnchor(pf::net::Certificate::createWithPEM(started->ca()->certificatePEM()));
    return started;
  }();
  return *s;
}

pf::Value formParameters() {
  return pf::Value(pf::Dictionary{{"account", pf::Value("6200")},
                                  {"amount", pf::Value("12.50")},
                                  {"sign", pf::Value("0a1b2c3d")}});
}

std::shared_ptr<http::HTHTTPRequestOperationManager> makeManager() {
  auto manager = http::HTHTTPRequestOperationManager::initWithBaseURL(pf::URL::parse(service().url("/api")));
  manager->requestSerializer()->setValue("application/json", "Accept");
  return manager;
}

// Counts the connections the service accepts while it lives, and among them
// the TLS handshakes that resumed an earlier session; reported as counters.
class ConnectionCount {
 public:
  ConnectionCount()
      : connections_(service().server().connectionCount()), resumed_(service().server().resumedSessionCount()) {}
  void report(benchmark::State& state) const {
    state.counters["connections"] = static_cast<double>(service().server().connectionCount() - connections_);
    state.counters["resumed"] = static_cast<double>(service().server().resumedSessionCount() - resumed_);
  }

 private:
  std::size_t connections_;
  std::size_t resumed_;
};

// kRequests POSTs one after the other: `post(done, failed)` sends one and
// calls `done` (after `failed` on failure) when it ends.
template <class Post>
void postSequentially(benchmark::State& state, Post post) {
  int failures = 0;
  ConnectionCount count;
  for (auto _ : state) {
    for (int i = 0; i < kRequests; ++i) {
      bool done = false;
      post([&] { done = true; }, [&] { ++failures; });
      pf::RunLoop::main().runUntil([&] { return done; }, 60);
    }
  }
  count.report(state);
  if (failures) state.SkipWithError("a POST failed");
  state.SetItemsProcessed(state.iterations() * kRequests);
}

void ManagerSequential(benchmark::State& state) {
  auto manager = makeManager();
  auto params = formParameters();
  postSequentially(state, [&](auto done, auto failed) {
    manager->POST(
        "echo", params, [done](const auto&, const http::HTResponseObject&) { done(); },
        [done, failed](const auto&, const pf::ErrorPtr&) {
          failed();
          done();
        });
  });
}
BENCHMARK(ManagerSequential)->Name("Manager/Sequential")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// URL loading alone, without the operation layer: the same POST sent
// synchronously from the main thread, one after the other.
void LoaderSequential(benchmark::State& state) {
  pf::net::URLRequest request(*pf::URL::parse(service().url("/api/echo")));
  request.setHTTPMethod("POST");
  request.setHTTPBody(std::string(kFormBody));
  request.setValue("application/x-www-form-urlencoded", "Content-Type");
  request.setValue("application/json", "Accept");
  int failures = 0;
  ConnectionCount count;
  for (auto _ : state) {
    for (int i = 0; i < kRequests; ++i) {
      std::optional<pf::net::URLResponse> response;
      pf::ErrorPtr error;
      auto body = pf::net::URLConnection::sendSynchronousRequest(request, &response, &error);
      if (error || !body || body->find("\"resCode\":0") == std::string::npos) ++failures;
    }
  }
  count.report(state);
  if (failures) state.SkipWithError("a POST failed");
  state.SetItemsProcessed(state.iterations() * kRequests);
}
BENCHMARK(LoaderSequential)->Name("Loader/Sequential")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void ManagerInFlight(benchmark::State& state) {
  auto manager = makeManager();
  auto params = formParameters();
  int failures = 0;
  for (auto _ : state) {
    int sent = 0;
    int finished = 0;
    std::function<void()> sendNext = [&] {
      ++sent;
      manager->POST(
          "echo", params,
          [&](const auto&, const http::HTResponseObject&) {
            ++finished;
            if (sent < kRequests) sendNext();
          },
          [&](const auto&, const pf::ErrorPtr&) {
            ++failures;
            ++finished;
            if (sent < kRequests) sendNext();
          });
    };
    for (int i = 0; i < kInFlight; ++i) sendNext();
    pf::RunLoop::main().runUntil([&] { return finished == kRequests; }, 300);
  }
  if (failures) state.SkipWithError("a POST failed");
  state.SetItemsProcessed(state.iterations() * kRequests);
}
BENCHMARK(ManagerInFlight)->Name("Manager/InFlight8")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void VsecSequential(benchmark::State& state) {
  auto client = vsec::SGDHTTPClient::clientWithBaseURL(pf::URL::parse(service().url("/api")));
  client->registerHTTPOperationClass(vsec::SGDJSONRequestOperation::operationClass());
  client->setDefaultHeader("Accept", "application/json");
  auto params = formParameters();
  postSequentially(state, [&](auto done, auto failed) {
    client->postPath(
        "echo", params, [done](const auto&, const std::any&) { done(); },
        [done, failed](const auto&, const pf::ErrorPtr&) {
          failed();
          done();
        });
  });
}
BENCHMARK(VsecSequential)->Name("Vsec/Sequential")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// A page of the service whose script GETs /api/echo kPageRequests times, one
// after the other, then marks itself done.
void PageXHR(benchmark::State& state) {
  const std::string page =
      "<html><body><script>var left = " + std::to_string(kPageRequests) + "; window.failed = 0;"
      "function next() { if (left-- == 0) { window.finished = true; return; }"
      " var x = new XMLHttpRequest(); x.onload = next; x.onerror = function() { window.failed++; next(); };"
      " x.open('GET', '/api/echo?n=' + left); x.send(); }"
      "next();</script></body></html>";
  service().server().route("GET", "/page.html", sim::Reply{200, page, "text/html", {}});
  auto view = std::make_shared<pf::WebView>(pf::Rect(0, 0, 320, 480));
  int failures = 0;
  for (auto _ : state) {
    view->loadRequest(pf::net::URLRequest(*pf::URL::parse(service().url("/page.html"))));
    std::string answer;
    while (answer != "true") {
      bool asked = false;
      view->stringByEvaluatingJavaScriptFromString("String(window.finished === true)", [&](std::string a) {
        answer = std::move(a);
        asked = true;
      });
      pf::RunLoop::main().runUntil([&] { return asked; }, 60);
      // Asked every 10 ms: each question is a turn of the page's thread, which
      // would otherwise slow the loads it measures.
      if (answer != "true") pf::RunLoop::main().runUntil([] { return false; }, 0.01);
    }
    bool asked = false;
    view->stringByEvaluatingJavaScriptFromString("String(window.failed)", [&](std::string a) {
      failures += a == "0" ? 0 : 1;
      asked = true;
    });
    pf::RunLoop::main().runUntil([&] { return asked; }, 60);
  }
  if (failures) state.SkipWithError("a GET failed");
  state.SetItemsProcessed(state.iterations() * kPageRequests);
}
BENCHMARK(PageXHR)->Name("Page/XHR")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

size_t collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// An easy handle set up for the echo POST, verifying against the CA.
CURL* makeEasy(const std::string& url, const std::string& caPEM, std::string* body, curl_slist* headers,
               bool fresh) {
  CURL* easy = curl_easy_init();
  if (fresh) {
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
  }
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, kFormBody);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, body);
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
  curl_blob ca{const_cast<char*>(caPEM.data()), caPEM.size(), CURL_BLOB_COPY};
  curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &ca);
  return easy;
}

curl_slist* formHeaders() {
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded");
  return curl_slist_append(headers, "Accept: application/json");
}

// The service's first few hundred connections are slower than later ones
// (each is a thread of its own, and the process's allocator and thread
// stacks settle in meanwhile): whichever road ran first paid for it. A run
// of plain POSTs before any timing leaves every road the same service.
void warmUpService() {
  const std::string ca = service().ca()->certificatePEM();
  curl_slist* headers = formHeaders();
  std::string body;
  CURL* easy = makeEasy(service().url("/api/echo"), ca, &body, headers, false);
  for (int i = 0; i < 2 * kRequests; ++i) {
    body.clear();
    curl_easy_perform(easy);
  }
  curl_easy_cleanup(easy);
  curl_slist_free_all(headers);
}

void CurlEasy(benchmark::State& state) {
  const bool fresh = state.range(0) != 0;
  const std::string url = service().url("/api/echo");
  const std::string ca = service().ca()->certificatePEM();
  curl_slist* headers = formHeaders();
  std::string body;
  CURL* easy = makeEasy(url, ca, &body, headers, fresh);
  int failures = 0;
  ConnectionCount count;
  for (auto _ : state) {
    for (int i = 0; i < kRequests; ++i) {
      body.clear();
      if (curl_easy_perform(easy) != CURLE_OK || body.find("\"resCode\":0") == std::string::npos) ++failures;
    }
  }
  count.report(state);
  curl_easy_cleanup(easy);
  curl_slist_free_all(headers);
  if (failures) state.SkipWithError("a POST failed");
  state.SetItemsProcessed(state.iterations() * kRequests);
}
BENCHMARK(CurlEasy)->Name("Curl/Easy")->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(CurlEasy)->Name("Curl/Easy/fresh")->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void CurlMulti(benchmark::State& state) {
  const bool fresh = state.range(0) != 0;
  const std::string url = service().url("/api/echo");
  const std::string ca = service().ca()->certificatePEM();
  curl_slist* headers = formHeaders();
  CURLM* multi = curl_multi_init();
  std::vector<std::string> bodies(kInFlight);
  std::vector<CURL*> handles;
  for (int i = 0; i < kInFlight; ++i) handles.push_back(makeEasy(url, ca, &bodies[i], headers, fresh));
  int failures = 0;
  for (auto _ : state) {
    int sent = 0;
    int finished = 0;
    for (CURL* easy : handles) {
      curl_multi_add_handle(multi, easy);
      ++sent;
    }
    while (finished < kRequests) {
      int running = 0;
      curl_multi_perform(multi, &running);
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
        if (msg->msg != CURLMSG_DONE) continue;
        CURL* easy = msg->easy_handle;
        ++finished;
        if (msg->data.result != CURLE_OK) ++failures;
        curl_multi_remove_handle(multi, easy);
        if (sent < kRequests) {
          for (std::size_t i = 0; i < handles.size(); ++i) {
            if (handles[i] == easy) bodies[i].clear();
          }
          curl_multi_add_handle(multi, easy);
          ++sent;
        }
      }
      if (finished < kRequests) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
  }
  for (CURL* easy : handles) curl_easy_cleanup(easy);
  curl_multi_cleanup(multi);
  curl_slist_free_all(headers);
  if (failures) state.SkipWithError("a POST failed");
  state.SetItemsProcessed(state.iterations() * kRequests);
}
BENCHMARK(CurlMulti)->Name("Curl/Multi8")->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(CurlMulti)->Name("Curl/Multi8/fresh")->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void CurlEasyGet(benchmark::State& state) {
  const std::string ca = service().ca()->certificatePEM();
  std::string body;
  CURL* easy = makeEasy(service().url("/api/echo"), ca, &body, nullptr, false);
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  int failures = 0;
  for (auto _ : state) {
    for (int i = 0; i < kPageRequests; ++i) {
      body.clear();
      std::string url = service().url("/api/echo?n=" + std::to_string(i));
      curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
      if (curl_easy_perform(easy) != CURLE_OK || body.find("\"resCode\":0") == std::string::npos) ++failures;
    }
  }
  curl_easy_cleanup(easy);
  if (failures) state.SkipWithError("a GET failed");
  state.SetItemsProcessed(state.iterations() * kPageRequests);
}
BENCHMARK(CurlEasyGet)->Name("Curl/EasyGet")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// A reply of 10,000 header lines, served once per connection.
sim::RawServer& headerServer() {
  static std::unique_ptr<sim::RawServer> s = [] {
    auto started = sim::RawServer::start();
    std::string reply = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 10000; ++i) reply += "X-F" + std::to_string(i) + ": " + std::to_string(i) + "\r\n";
    reply += "Content-Length: 2\r\nConnection: close\r\n\r\nok";
    started->setReply(reply);
    return started;
  }();
  return *s;
}

void HeadersLoader(benchmark::State& state) {
  const pf::net::URLRequest request(*pf::URL::parse(headerServer().url("/headers")));
  int failures = 0;
  for (auto _ : state) {
    std::optional<pf::net::URLResponse> response;
    pf::ErrorPtr error;
    pf::net::URLConnection::sendSynchronousRequest(request, &response, &error);
    if (error || !response || response->allHeaderFields().fields().size() != 10002) ++failures;
  }
  if (failures) state.SkipWithError("a load failed");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(HeadersLoader)->Name("Headers/Loader")->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

void HeadersCurl(benchmark::State& state) {
  const std::string url = headerServer().url("/headers");
  int failures = 0;
  for (auto _ : state) {
    std::string body;
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    if (curl_easy_perform(easy) != CURLE_OK || body != "ok") ++failures;
    curl_easy_cleanup(easy);
  }
  if (failures) state.SkipWithError("a load failed");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(HeadersCurl)->Name("Headers/Curl")->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Completions run on the main queue, which this thread's loop drains.
  pf::RunLoop::markMainThread();
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  warmUpService();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

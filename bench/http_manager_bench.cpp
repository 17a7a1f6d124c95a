// The HTTP roads against plain libcurl doing the same work over loopback,
// each reporting requests per second (items_per_second) and the connections
// the server accepted meanwhile (connections; resumed: TLS handshakes among
// them that resumed a session), with the CPU time and the threads' waits a
// request costs the whole process (cpu_us, waits). The roads marked /tls and
// /plain run against the JSON service over HTTPS and over plain HTTP.
//
//   Manager/Sequential  the operation manager's signed form POST with a JSON
//                       reply, 1,000 one after the other: each waits for its
//                       success block on the main loop
//   Manager/InFlight8   the same with 8 POSTs outstanding: each completion
//                       queues the next
//   Loader/Sequential   URL loading alone, without the operation layer: the
//                       same POST sent synchronously, its reply parsed
//   Vsec/Sequential     the security SDK's client, the same POST 1,000 times
//   Page/XHR            a page's script sending 500 small GETs one after the
//                       other through XMLHttpRequest
//   Curl/Easy           one libcurl easy handle reused for every POST
//   Curl/Multi8         libcurl multi with 8 easy handles in flight
//   Curl/EasyGet        one easy handle, the page's 500 GETs
//   Curl/.../fresh      a new connection for every request
//   Curl/Handoffs3      Curl/Easy with the operation's three hand-offs and
//                       nothing else: the main thread asks a loop thread,
//                       which sends the POST; a concurrent queue parses the
//                       reply; the main loop is told. What any operation
//                       that keeps those hand-offs can reach here.
//   Curl/Handoffs2      the same with URL loading's two: the main thread
//                       waits while a loop thread sends the POST, then
//                       parses the reply itself
//   Headers/Loader      a reply of 10,000 header lines through URL loading,
//                       its fields kept in the response
//   Headers/Curl        the same reply read by a bare easy handle that keeps
//                       every field by its name, as the loader does
//
// What each side does: both verify the server's certificate against the
// service's CA, ask for "gzip, deflate" (the stand-in then gzips its JSON),
// read the whole reply and parse it with the project's JSON parser into the
// same values (checking resCode is 0). URL loading keeps connections and TLS
// sessions between loads; it asks the trust question once a connection and
// reuses the answer for later loads of the same policy and delegate. The
// server is the tests' stand-in (cpp-httplib, a thread a connection) and
// keeps each connection for as many requests as its client sends, as a real
// server does; each serving thread keeps its gzip compressor from reply to
// reply, as a server's worker does, so no side pays for the server setting
// one up (and page-faulting through it) for every reply. Run pinned, with the sides interleaved and repeated:
//
//   taskset -c 0,1 build-bench/bench/http_manager_bench
//       --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
//
// (one command line). Each repetition's figures and their median are given.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <strings.h>
#include <sys/resource.h>

#include <algorithm>
#include <any>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VsecSecurity/net/SGDHTTPClient.h"
#include "VsecSecurity/net/SGDJSONRequestOperation.h"
#include "http/HTHTTPRequestOperationManager.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/NativeSemaphore.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/RunLoopThread.h"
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

// The JSON service over HTTPS (`tls`) or plain HTTP, started on first use.
sim::JsonService& service(bool tls = true) {
  static std::unique_ptr<sim::JsonService> secure = [] {
    auto started = sim::JsonService::start(true);
    pf::net::addTrustedAnchor(pf::net::Certificate::createWithPEM(started->ca()->certificatePEM()));
    return started;
  }();
  static std::unique_ptr<sim::JsonService> plain = sim::JsonService::start(false);
  return tls ? *secure : *plain;
}

bool tlsArg(const benchmark::State& state) { return state.range(0) != 0; }

// What every side does with a reply body: parse it into values with the
// project's JSON parser and check that the service accepted the request.
bool accepted(std::string_view body) {
  pf::Value reply = pf::JSONSerialization::read(body);
  pf::Value code = reply.get("resCode");
  return code.isInteger() && code.integerValue() == 0 && reply.get("resData").isDictionary();
}

pf::Value formParameters() {
  return pf::Value(pf::Dictionary{{"account", pf::Value("6200")},
                                  {"amount", pf::Value("12.50")},
                                  {"sign", pf::Value("0a1b2c3d")}});
}

std::shared_ptr<http::HTHTTPRequestOperationManager> makeManager(bool tls) {
  auto manager = http::HTHTTPRequestOperationManager::initWithBaseURL(pf::URL::parse(service(tls).url("/api")));
  manager->requestSerializer()->setValue("application/json", "Accept");
  return manager;
}

double processCPUSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The times a thread of the process went to sleep waiting (for a reply, a
// wake-up, a lock): each hand-over between threads costs one.
long processVoluntarySwitches() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_nvcsw;
}

// Counts the connections the service accepts while it lives, and among them
// the TLS handshakes that resumed an earlier session, and the process's CPU
// time a request (every thread's, the server's included: cpu_us) and its
// threads' waits a request (the server's included: waits); reported as
// counters.
class ConnectionCount {
 public:
  explicit ConnectionCount(bool tls = true)
      : server_(service(tls).server()),
        connections_(server_.connectionCount()),
        resumed_(server_.resumedSessionCount()),
        cpu_(processCPUSeconds()),
        waits_(processVoluntarySwitches()) {}
  void report(benchmark::State& state, int requests = kRequests) const {
    state.counters["connections"] = static_cast<double>(server_.connectionCount() - connections_);
    state.counters["resumed"] = static_cast<double>(server_.resumedSessionCount() - resumed_);
    state.counters["cpu_us"] =
        (processCPUSeconds() - cpu_) * 1e6 / static_cast<double>(state.iterations() * requests);
    state.counters["waits"] =
        static_cast<double>(processVoluntarySwitches() - waits_) / static_cast<double>(state.iterations() * requests);
  }

 private:
  sim::HttpServer& server_;
  std::size_t connections_;
  std::size_t resumed_;
  double cpu_;
  long waits_;
};

// kRequests POSTs one after the other: `post(done, failed)` sends one and
// calls `done` (after `failed` on failure) when it ends.
template <class Post>
void postSequentially(benchmark::State& state, bool tls, Post post) {
  int failures = 0;
  ConnectionCount count(tls);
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

// The manager's success block gets the reply as its JSON serializer parsed it.
bool acceptedObject(const http::HTResponseObject& object) {
  const pf::Value& reply = object.value();
  pf::Value code = reply.get("resCode");
  return code.isInteger() && code.integerValue() == 0 && reply.get("resData").isDictionary();
}

void ManagerSequential(benchmark::State& state) {
  const bool tls = tlsArg(state);
  auto manager = makeManager(tls);
  auto params = formParameters();
  postSequentially(state, tls, [&](auto done, auto failed) {
    manager->POST(
        "echo", params,
        [done, failed](const auto&, const http::HTResponseObject& object) {
          if (!acceptedObject(object)) failed();
          done();
        },
        [done, failed](const auto&, const pf::ErrorPtr&) {
          failed();
          done();
        });
  });
}
BENCHMARK(ManagerSequential)->Name("Manager/Sequential/plain")->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(ManagerSequential)->Name("Manager/Sequential/tls")->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// URL loading alone, without the operation layer: the same POST sent
// synchronously from the main thread, one after the other.
void LoaderSequential(benchmark::State& state) {
  const bool tls = tlsArg(state);
  pf::net::URLRequest request(*pf::URL::parse(service(tls).url("/api/echo")));
  request.setHTTPMethod("POST");
  request.setHTTPBody(std::string(kFormBody));
  request.setValue("application/x-www-form-urlencoded", "Content-Type");
  request.setValue("application/json", "Accept");
  int failures = 0;
  ConnectionCount count(tls);
  for (auto _ : state) {
    for (int i = 0; i < kRequests; ++i) {
      std::optional<pf::net::URLResponse> response;
      pf::ErrorPtr error;
      auto body = pf::net::URLConnection::sendSynchronousRequest(request, &response, &error);
      if (error || !body || !accepted(*body)) ++failures;
    }
  }
  count.report(state);
  if (failures) state.SkipWithError("a POST failed");
  state.SetItemsProcessed(state.iterations() * kRequests);
}
BENCHMARK(LoaderSequential)->Name("Loader/Sequential/plain")->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(LoaderSequential)->Name("Loader/Sequential/tls")->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void ManagerInFlight(benchmark::State& state) {
  const bool tls = tlsArg(state);
  auto manager = makeManager(tls);
  auto params = formParameters();
  int failures = 0;
  ConnectionCount count(tls);
  for (auto _ : state) {
    int sent = 0;
    int finished = 0;
    std::function<void()> sendNext = [&] {
      ++sent;
      manager->POST(
          "echo", params,
          [&](const auto&, const http::HTResponseObject& object) {
            if (!acceptedObject(object)) ++failures;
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
  count.report(state);
  if (failures) state.SkipWithError("a POST failed");
  state.SetItemsProcessed(state.iterations() * kRequests);
}
BENCHMARK(ManagerInFlight)->Name("Manager/InFlight8/plain")->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(ManagerInFlight)->Name("Manager/InFlight8/tls")->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void VsecSequential(benchmark::State& state) {
  auto client = vsec::SGDHTTPClient::clientWithBaseURL(pf::URL::parse(service().url("/api")));
  client->registerHTTPOperationClass(vsec::SGDJSONRequestOperation::operationClass());
  client->setDefaultHeader("Accept", "application/json");
  auto params = formParameters();
  postSequentially(state, true, [&](auto done, auto failed) {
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

// An easy handle set up for the echo POST of the service over HTTPS (`tls`,
// verifying against its CA) or plain HTTP.
CURL* makeEasy(bool tls, std::string* body, curl_slist* headers, bool fresh) {
  CURL* easy = curl_easy_init();
  if (fresh) {
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
  }
  // As our loader's handles: a program with threads cannot let curl time
  // out through signals, and without this curl sets up and puts back its
  // SIGPIPE handler around every request (work our side does not do).
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  const std::string url = service(tls).url("/api/echo");
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, kFormBody);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, body);
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
  if (tls) {
    const std::string caPEM = service(true).ca()->certificatePEM();
    curl_blob ca{const_cast<char*>(caPEM.data()), caPEM.size(), CURL_BLOB_COPY};
    curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &ca);
  }
  return easy;
}

curl_slist* formHeaders() {
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded");
  return curl_slist_append(headers, "Accept: application/json");
}

// The service's first few hundred requests are slower than later ones (the
// process's allocator and the server's threads settle in meanwhile):
// whichever road ran first paid for it. A run of plain POSTs on fresh
// connections before any timing leaves every road the same services.
void warmUpService() {
  curl_slist* headers = formHeaders();
  for (bool tls : {true, false}) {
    std::string body;
    CURL* easy = makeEasy(tls, &body, headers, true);
    for (int i = 0; i < kRequests; ++i) {
      body.clear();
      curl_easy_perform(easy);
    }
    curl_easy_cleanup(easy);
  }
  curl_slist_free_all(headers);
}

void CurlEasy(benchmark::State& state) {
  const bool tls = tlsArg(state);
  const bool fresh = state.range(1) != 0;
  curl_slist* headers = formHeaders();
  std::string body;
  CURL* easy = makeEasy(tls, &body, headers, fresh);
  int failures = 0;
  ConnectionCount count(tls);
  for (auto _ : state) {
    for (int i = 0; i < kRequests; ++i) {
      body.clear();
      if (curl_easy_perform(easy) != CURLE_OK || !accepted(body)) ++failures;
    }
  }
  count.report(state);
  curl_easy_cleanup(easy);
  curl_slist_free_all(headers);
  if (failures) state.SkipWithError("a POST failed");
  state.SetItemsProcessed(state.iterations() * kRequests);
}
BENCHMARK(CurlEasy)->Name("Curl/Easy/plain")->Args({0, 0})->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(CurlEasy)->Name("Curl/Easy/tls")->Args({1, 0})->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(CurlEasy)->Name("Curl/Easy/tls/fresh")->Args({1, 1})->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void CurlMulti(benchmark::State& state) {
  const bool tls = tlsArg(state);
  const bool fresh = state.range(1) != 0;
  curl_slist* headers = formHeaders();
  CURLM* multi = curl_multi_init();
  std::vector<std::string> bodies(kInFlight);
  std::vector<CURL*> handles;
  for (int i = 0; i < kInFlight; ++i) handles.push_back(makeEasy(tls, &bodies[i], headers, fresh));
  int failures = 0;
  ConnectionCount count(tls);
  for (auto _ : state) {
    int sent = 0;
    int finished = 0;
    for (auto& body : bodies) body.clear();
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
        const std::size_t at = static_cast<std::size_t>(std::find(handles.begin(), handles.end(), easy) - handles.begin());
        if (msg->data.result != CURLE_OK || !accepted(bodies[at])) ++failures;
        curl_multi_remove_handle(multi, easy);
        if (sent < kRequests) {
          bodies[at].clear();
          curl_multi_add_handle(multi, easy);
          ++sent;
        }
      }
      if (finished < kRequests) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
  }
  count.report(state);
  for (CURL* easy : handles) curl_easy_cleanup(easy);
  curl_multi_cleanup(multi);
  curl_slist_free_all(headers);
  if (failures) state.SkipWithError("a POST failed");
  state.SetItemsProcessed(state.iterations() * kRequests);
}
BENCHMARK(CurlMulti)->Name("Curl/Multi8/plain")->Args({0, 0})->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(CurlMulti)->Name("Curl/Multi8/tls")->Args({1, 0})->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(CurlMulti)->Name("Curl/Multi8/tls/fresh")->Args({1, 1})->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Curl/Easy's handle driven from a loop thread of ours, with the hand-offs
// of the operation (`handoffs` 3) or of a synchronous load (2) around it.
void CurlHandoffs(benchmark::State& state) {
  const bool tls = tlsArg(state);
  const bool operation = state.range(1) == 3;
  curl_slist* headers = formHeaders();
  std::string body;
  CURL* easy = makeEasy(tls, &body, headers, false);
  pf::RunLoopThread loopThread;
  loopThread.start("bench.curl");
  const pf::dispatch::QueuePtr processing = pf::dispatch::createConcurrentQueue("bench.processing");
  pf::NativeSemaphore sent;
  int failures = 0;
  ConnectionCount count(tls);
  for (auto _ : state) {
    for (int i = 0; i < kRequests; ++i) {
      if (operation) {
        bool done = false;
        loopThread.loop().perform([&] {
          body.clear();
          const bool ok = curl_easy_perform(easy) == CURLE_OK;
          pf::dispatch::async(processing, [&, ok] {
            const bool good = ok && accepted(body);
            pf::dispatch::async(pf::dispatch::mainQueue(), [&, good] {
              if (!good) ++failures;
              done = true;
            });
          });
        });
        pf::RunLoop::main().runUntil([&] { return done; }, 60);
      } else {
        CURLcode code = CURLE_OK;
        loopThread.loop().perform([&] {
          body.clear();
          code = curl_easy_perform(easy);
          sent.post();
        });
        sent.wait();
        if (code != CURLE_OK || !accepted(body)) ++failures;
      }
    }
  }
  count.report(state);
  loopThread.stop();
  curl_easy_cleanup(easy);
  curl_slist_free_all(headers);
  if (failures) state.SkipWithError("a POST failed");
  state.SetItemsProcessed(state.iterations() * kRequests);
}
BENCHMARK(CurlHandoffs)->Name("Curl/Handoffs3/plain")->Args({0, 3})->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(CurlHandoffs)->Name("Curl/Handoffs3/tls")->Args({1, 3})->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(CurlHandoffs)->Name("Curl/Handoffs2/plain")->Args({0, 2})->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(CurlHandoffs)->Name("Curl/Handoffs2/tls")->Args({1, 2})->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void CurlEasyGet(benchmark::State& state) {
  std::string body;
  CURL* easy = makeEasy(true, &body, nullptr, false);
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  int failures = 0;
  for (auto _ : state) {
    for (int i = 0; i < kPageRequests; ++i) {
      body.clear();
      std::string url = service().url("/api/echo?n=" + std::to_string(i));
      curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
      if (curl_easy_perform(easy) != CURLE_OK || !accepted(body)) ++failures;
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

// The header fields of a reply by name, any case, repeated ones joined, as
// the loader keeps them.
struct CaseInsensitiveLess {
  bool operator()(const std::string& a, const std::string& b) const { return strcasecmp(a.c_str(), b.c_str()) < 0; }
};
using KeptHeaders = std::map<std::string, std::string, CaseInsensitiveLess>;

size_t keepHeader(char* data, size_t size, size_t count, void* user) {
  auto& kept = *static_cast<KeptHeaders*>(user);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.rfind("HTTP/", 0) == 0) {
    kept.clear();
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    auto [at, added] = kept.try_emplace(std::string(line.substr(0, colon)), value);
    if (!added) at->second.append(", ").append(value);
  }
  return size * count;
}

void HeadersCurl(benchmark::State& state) {
  const std::string url = headerServer().url("/headers");
  int failures = 0;
  for (auto _ : state) {
    std::string body;
    KeptHeaders headers;
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);  // as makeEasy's
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, keepHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &headers);
    if (curl_easy_perform(easy) != CURLE_OK || body != "ok" || headers.size() != 10002) ++failures;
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

// Shared fixtures of the URL-loading tests: a delegate that records what a
// connection reports, and pumping the test thread's loop.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/RunLoop.h"
#include "platform/net/URLConnection.h"
#include "platform/net/URLError.h"

namespace pf::net::testing {

// Lets a test run a URL load on its own thread and look afterwards at what the delegate was told.
// The recorder turns callbacks into short strings in arrival order and keeps the response, the
// joined body and the error, while optional hooks let a test answer a challenge, change a redirect
// or act on arriving data. The load helper starts a connection with a recorder and turns the
// current loop until a finish or failure is recorded.
struct Recorder : URLConnectionDelegate {
  std::vector<std::string> events;
  std::optional<URLResponse> response;
  std::string data;
  ErrorPtr error;
  bool finished = false;
  bool offThread = false;
  std::int64_t uploaded = 0, uploadTotal = 0, uploadExpected = 0;
  std::thread::id thread = std::this_thread::get_id();
  std::function<ChallengeAnswer(const AuthenticationChallenge&)> onChallenge;
  std::function<std::optional<URLRequest>(const URLRequest&, const URLResponse&)> onRedirect;
  std::function<void(URLConnection&)> onData;
  bool useCredentialStorage = true;

  // Notes a callback from a thread other than the one that built the recorder. It fails nothing by
  // itself: a test has to look at the flag.
  void check() {
    if (std::this_thread::get_id() != thread) offThread = true;
  }
  ChallengeAnswer willSendRequestForAuthenticationChallenge(URLConnection&, const AuthenticationChallenge& c) override {
    check();
    events.push_back("challenge");
    return onChallenge ? onChallenge(c) : ChallengeAnswer{};
  }
  bool connectionShouldUseCredentialStorage(URLConnection&) override { return useCredentialStorage; }
  std::optional<URLRequest> willSendRequest(URLConnection&, const URLRequest& proposed, const URLResponse& r) override {
    check();
    events.push_back("redirect " + std::to_string(r.statusCode()));
    return onRedirect ? onRedirect(proposed, r) : std::optional<URLRequest>(proposed);
  }
  void didSendBodyData(URLConnection&, std::int64_t n, std::int64_t total, std::int64_t expected) override {
    check();
    uploaded += n;
    uploadTotal = total;
    uploadExpected = expected;
  }
  void didReceiveResponse(URLConnection&, const URLResponse& r) override {
    check();
    events.push_back("response " + std::to_string(r.statusCode()));
    response = r;
  }
  void didReceiveData(URLConnection& c, std::string_view d) override {
    check();
    // A run of chunks makes one entry, however the bytes were split: a response, two chunks and a
    // finish give "response 200", "data", "finish".
    if (events.empty() || events.back() != "data") events.push_back("data");
    data.append(d);
    if (onData) onData(c);
  }
  void didFinishLoading(URLConnection&) override {
    check();
    events.push_back("finish");
    finished = true;
  }
  void didFailWithError(URLConnection&, const ErrorPtr& e) override {
    check();
    events.push_back("fail " + std::to_string(e->code()));
    error = e;
  }
  bool done() const { return finished || error != nullptr; }
};

// Loads `request` on the calling thread's loop; returns the recorder once the
// load has ended (or after the guard).
inline std::shared_ptr<Recorder> load(const URLRequest& request, std::shared_ptr<Recorder> rec = nullptr) {
  if (!rec) rec = std::make_shared<Recorder>();
  auto conn = URLConnection::create(request, rec);
  conn->start();
  // A time-out fails the test without stopping it: the recorder then comes back with neither
  // finished nor error set, so callers check before using its results.
  EXPECT_TRUE(RunLoop::current().runUntil([&] { return rec->done(); }, 60.0));
  return rec;
}

inline URLRequest requestFor(const std::string& url) {
  URLRequest r = URLRequest::withString(url);
  EXPECT_TRUE(r.url().has_value()) << url;
  return r;
}

}  // namespace pf::net::testing

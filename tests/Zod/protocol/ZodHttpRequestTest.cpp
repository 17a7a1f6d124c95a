// The POST helper under the collection-server request: one start, one
// completion, and cancel.
#include "Zod/protocol/internal/ZodHttpRequest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "Zod/protocol/ZodLocalStrategy.h"
#include "platform/foundation/URL.h"
#include "sim/HttpServer.h"
#include "tests/Zod/protocol/ZodCodecTestSupport.h"
#include "tests/Zod/protocol/ZodExchangeTestSupport.h"

namespace zod {
namespace {

// Counts completions; waits for one on real time (a guard).
struct Completions {
  // Guards the fields below, because the completion may run on another thread than the one that
  // waits.
  std::mutex mutex;
  std::condition_variable cv;
  int calls = 0;
  std::string body;
  int status = 0;
  // The handler captures this object by pointer, so a Completions must outlive any request that
  // can still call it. A call without data or response is still counted, but leaves the body empty
  // and the status 0.
  ZodHttpRequest::Completion handler() {
    return [this](const ZodData& data, const std::optional<pf::net::URLResponse>& response, const pf::ErrorPtr&) {
      std::lock_guard lock(mutex);
      ++calls;
      if (data) body.assign(data->begin(), data->end());
      if (response) status = response->statusCode();
      cv.notify_all();
    };
  }
  // Checks the count under the lock, so a completion that came before the wait is not missed.
  // Returns false after 60 seconds without one.
  bool wait() {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(60), [&] { return calls > 0; });
  }
};

// The parse result is dereferenced unchecked, so the address has to be a valid one.
pf::net::URLRequest post(const std::string& url, const std::string& body) {
  pf::net::URLRequest request(*pf::URL::parse(url));
  request.setHTTPMethod("POST");
  request.setHTTPBody(body);
  return request;
}

class ZodHttpRequestTest : public ::testing::Test {
 protected:
  // The framework builds a new fixture for each test, so each gets its own server and its request
  // list starts empty. That is what lets the tests assert exact request counts.
  void SetUp() override {
    server_ = sim::HttpServer::start();
    server_->route("POST", "/zod/sync", [](const sim::RecordedRequest& r) {
      sim::Reply reply;
      // Echoing the body ties a reply to its request: a send of "first" must come back as
      // "echo:first".
      reply.body = "echo:" + r.body;
      return reply;
    });
  }
  std::unique_ptr<sim::HttpServer> server_;
};

TEST_F(ZodHttpRequestTest, OneStartOneCompletion) {
  Completions done;
  auto request = ZodHttpRequest::initWithUrlRequest(post(server_->url("/zod/sync"), "first"), done.handler());
  EXPECT_FALSE(request->isLoading());
  request->start();
  EXPECT_TRUE(request->isLoading());
  request->start();  // while loading: nothing more goes out
  ASSERT_TRUE(done.wait());
  EXPECT_FALSE(request->isLoading());
  EXPECT_EQ("echo:first", done.body);
  EXPECT_EQ(200, done.status);

  // A marker sent afterwards is the server's second request: the second
  // start sent nothing.
  Completions marker;
  auto next = ZodHttpRequest::initWithUrlRequest(post(server_->url("/zod/sync"), "marker"), marker.handler());
  next->start();
  ASSERT_TRUE(marker.wait());
  const auto seen = server_->requests();
  // Two requests, not three: the first start and the marker. A second send of "first" would have
  // come before the marker and shown up here.
  ASSERT_EQ(2u, seen.size());
  EXPECT_EQ("first", seen[0].body);
  EXPECT_EQ("marker", seen[1].body);
  EXPECT_EQ(1, done.calls);
}

TEST_F(ZodHttpRequestTest, WithoutACompletionNothingIsSent) {
  // With a null completion, start() neither enters the loading state nor sends; the marker below
  // being the server's sole request proves the latter.
  auto silent = ZodHttpRequest::initWithUrlRequest(post(server_->url("/zod/sync"), "silent"), nullptr);
  silent->start();
  EXPECT_FALSE(silent->isLoading());

  Completions marker;
  auto next = ZodHttpRequest::initWithUrlRequest(post(server_->url("/zod/sync"), "marker"), marker.handler());
  next->start();
  ASSERT_TRUE(marker.wait());
  const auto seen = server_->requests();
  ASSERT_EQ(1u, seen.size());
  EXPECT_EQ("marker", seen[0].body);
}

TEST_F(ZodHttpRequestTest, CancelDropsTheCompletion) {
  sim::Fault slow;
  // Holds the reply back so that the cancel lands while the request is still in flight.
  slow.delay = std::chrono::milliseconds(200);
  server_->setFault("/zod/sync", slow);
  Completions cancelled;
  auto request = ZodHttpRequest::initWithUrlRequest(post(server_->url("/zod/sync"), "cancelled"), cancelled.handler());
  request->start();
  // Without this wait the cancel could come before the request reached the server, and the test
  // would no longer cover a reply that arrives after a cancel.
  ASSERT_TRUE(server_->waitForRequests(1));
  request->cancel();
  EXPECT_FALSE(request->isLoading());

  // Once a later send has completed, the cancelled one's reply (sent first)
  // has long been handled: its completion was never called.
  server_->clearFault("/zod/sync");
  Completions marker;
  auto next = ZodHttpRequest::initWithUrlRequest(post(server_->url("/zod/sync"), "marker"), marker.handler());
  next->start();
  ASSERT_TRUE(marker.wait());
  EXPECT_EQ(0, cancelled.calls);
}

// Covers the factory that builds the request itself from an address and data. Neither request is
// started, so no server has to listen at that address and a null completion does no harm.
TEST_F(ZodHttpRequestTest, ItsOwnRequestCarriesTheIdentityAndTls) {
  testing::setIdentity();
  auto secure = ZodHttpRequest::initWithUrlString(std::string("https://127.0.0.1:1/zod/sync"),
                                                  makeData(pf::Data{1, 2, 3}), nullptr);
  ASSERT_TRUE(secure);
  const auto& fields = secure->request().headers().fields();
  // The fields are checked by index, so their order counts as well as their number: pid, pver,
  // bid, tls.
  ASSERT_EQ(4u, fields.size());
  EXPECT_EQ("pid", fields[0].first);
  EXPECT_EQ("app-42", fields[0].second);
  EXPECT_EQ("pver", fields[1].first);
  EXPECT_EQ("bid", fields[2].first);
  EXPECT_EQ("tls", fields[3].first);
  EXPECT_EQ(120.0, secure->request().timeoutInterval().count());
  EXPECT_EQ("POST", secure->request().httpMethod());
  EXPECT_EQ(std::string("\x01\x02\x03", 3), secure->request().httpBody());

  // A missing address falls back to the built-in https endpoint, and null data leaves the body
  // unset.
  auto fallback = ZodHttpRequest::initWithUrlString(std::nullopt, nullptr, nullptr);
  ASSERT_TRUE(fallback);
  EXPECT_EQ(ZodLocalStrategy::httpsSyncUrl(), fallback->request().url()->string());
  EXPECT_FALSE(fallback->request().httpBody());
}

}  // namespace
}  // namespace zod

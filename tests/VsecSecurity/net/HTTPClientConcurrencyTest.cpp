// SGDHTTPClient's batches enqueued from several threads at once (also run
// under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "VsecSecurity/net/SGDHTTPClient.h"
#include "platform/foundation/RunLoop.h"
#include "sim/HttpServer.h"

namespace vsec {
namespace {

using OperationPtr = std::shared_ptr<SGDHTTPRequestOperation>;

// Batches enqueued from several threads at once each complete exactly once.
TEST(HTTPClientConcurrency, BatchesFromSeveralThreads) {
  auto server = sim::HttpServer::start();
  for (int i = 0; i < 4; ++i) {
    sim::Reply r;
    r.body = std::to_string(i);
    server->route("GET", "/api/n" + std::to_string(i), r);
  }
  auto client = SGDHTTPClient::clientWithBaseURL(pf::URL::parse(server->url("/api")));
  constexpr int kThreads = 4;
  std::atomic<int> completions{0};
  std::atomic<int> progressCalls{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<pf::net::URLRequest> requests;
      // The paths overlap between threads: thread 3 asks for n3, n0 and n1. Batches must therefore
      // be told apart by their own operations and not by URL.
      for (int i = 0; i < 3; ++i) requests.push_back(client->requestWithMethod("GET", "n" + std::to_string((t + i) % 4), pf::Value()));
      client->enqueueBatchOfHTTPRequestOperationsWithRequests(
          requests, [&](std::uint64_t, std::uint64_t total) {
            EXPECT_EQ(total, 3u);
            ++progressCalls;
          },
          [&](const std::vector<OperationPtr>& ops) {
            EXPECT_EQ(ops.size(), 3u);
            ++completions;
          });
    });
  }
  // Joining shows only that the batches are enqueued. Their blocks still need the main run loop,
  // which the next line pumps until the fourth completion or 60 seconds. The counters and the
  // client outlive the threads because this function owns them.
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE(pf::RunLoop::main().runUntil([&] { return completions.load() == kThreads; }, 60.0));
  // Progress is read right after the last completion without a further wait, which holds only if a
  // batch reports its three steps before it completes: 4 batches of 3 give 12.
  EXPECT_EQ(progressCalls.load(), kThreads * 3);
  EXPECT_EQ(server->requestCount(), static_cast<std::size_t>(kThreads * 3));
}

}  // namespace
}  // namespace vsec

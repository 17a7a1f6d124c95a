// Sends from several threads at once, and cancels racing replies: each send
// has exactly one outcome, a cancelled one at most one, and the stand-in
// sees every request whole.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Zod/protocol/internal/ZodHttpRequest.h"
#include "Zod/protocol/ZodNetRequest.h"
#include "platform/foundation/URL.h"
#include "tests/Zod/protocol/ZodCodecTestSupport.h"
#include "tests/Zod/protocol/ZodExchangeTestSupport.h"

namespace zod {
namespace {

TEST(ZodExchangeConcurrency, SendsFromManyThreadsEachHaveOneOutcome) {
  // The identity and the reply class go into shared objects, so both are set before the first
  // worker starts building packages.
  testing::setIdentity();
  testing::registerStrategyReply();
  auto collector = sim::ZodCollector::start(testing::collectorOptions());
  sim::ZodCollector::ReplyPlan plan;
  plan.strategy = sim::ZodCollector::Strategy{};
  plan.gateWayIp = "10.0.0.9";
  collector->setReply(plan);

  constexpr int kThreads = 4;
  constexpr int kEach = 3;
  // Sized up front so that no worker makes the vectors grow; each one writes only its own slots
  // and needs no lock.
  std::vector<std::shared_ptr<testing::RecordingDelegate>> delegates(kThreads * kEach);
  std::vector<std::shared_ptr<ZodNetRequest>> requests(kThreads * kEach);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Gives each send its own slot: thread 2 with i = 1 gets 2 * 3 + 1 = 7. Odd slots send
        // launches and even ones crash records, so both commands overlap.
        const int n = t * kEach + i;
        delegates[n] = std::make_shared<testing::RecordingDelegate>();
        auto pkg = n % 2 ? testing::launchPackage()
                         : testing::crashPackage({testing::exceptionRecord("E" + std::to_string(n), "r")});
        requests[n] = ZodNetRequest::initWithUrl(collector->syncURL(), pkg, delegates[n]);
        requests[n]->startAsync();
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int n = 0; n < kThreads * kEach; ++n) {
    ASSERT_TRUE(delegates[n]->waitForOutcome()) << n;
    EXPECT_EQ(1, delegates[n]->finished()) << n;
    EXPECT_EQ(0, delegates[n]->failed()) << n;
  }
  const auto received = collector->received();
  ASSERT_EQ(static_cast<std::size_t>(kThreads * kEach), received.size());
  for (const auto& r : received) EXPECT_TRUE(r.accepted) << r.reason;
  // All twelve replies carry the same address, so the model holds it whichever reply was handled
  // last.
  EXPECT_EQ(std::optional<std::string>("10.0.0.9"), ZodModelBase::getDefualtAnaModel().gatewayIP());
}

TEST(ZodExchangeConcurrency, CancelRacingTheReplyCompletesAtMostOnce) {
  auto server = sim::HttpServer::start();
  server->route("POST", "/zod/sync", sim::Reply{200, "ok", "text/plain", {}});
  constexpr int kRounds = 12;
  std::vector<std::shared_ptr<std::atomic<int>>> calls;
  std::vector<std::shared_ptr<ZodHttpRequest>> requests;
  for (int i = 0; i < kRounds; ++i) {
    auto count = std::make_shared<std::atomic<int>>(0);
    pf::net::URLRequest request(*pf::URL::parse(server->url("/zod/sync")));
    request.setHTTPMethod("POST");
    request.setHTTPBody(std::string("round ") + std::to_string(i));
    // The completion holds its own reference to the counter, so a late call still has a live
    // object to increment.
    auto http = ZodHttpRequest::initWithUrlRequest(
        request, [count](const ZodData&, const std::optional<pf::net::URLResponse>&, const pf::ErrorPtr&) { ++*count; });
    http->start();
    calls.push_back(count);
    requests.push_back(http);
  }
  // Cancelling begins after all twelve starts, so some replies may already be in. That is why a
  // count of either 0 or 1 passes at the end.
  std::thread canceller([&] {
    for (auto& r : requests) r->cancel();
  });
  canceller.join();
  for (auto& r : requests) EXPECT_FALSE(r->isLoading());
  // A marker sent last completes after every earlier reply has been handled.
  std::atomic<int> marker{0};
  pf::net::URLRequest last(*pf::URL::parse(server->url("/zod/sync")));
  last.setHTTPMethod("POST");
  auto tail = ZodHttpRequest::initWithUrlRequest(
      last, [&marker](const ZodData&, const std::optional<pf::net::URLResponse>&, const pf::ErrorPtr&) { ++marker; });
  tail->start();
  // The deadline turns a marker that never completes into a failed assertion instead of a hang.
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (marker.load() == 0 && std::chrono::steady_clock::now() < guard) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(1, marker.load());
  for (const auto& c : calls) EXPECT_LE(c->load(), 1);
}

}  // namespace
}  // namespace zod

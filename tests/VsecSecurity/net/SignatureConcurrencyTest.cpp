// Signing on several threads at once while the clock moves: every request's
// "x-hmac-auth-date" header must be the time its signature was made with.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "VsecSecurity/net/HMHTTPSignatureRequest.h"
#include "platform/foundation/Clock.h"

namespace {

using vsec::HMHTTPSignatureRequest;

TEST(HMHTTPSignatureConcurrencyTest, HeaderTimeIsTheSignedTimeUnderConcurrentSigning) {
  pf::ScopedVirtualClock clock(1'700'000'000.0);
  HMHTTPSignatureRequest::setDefaultAppId("id");
  HMHTTPSignatureRequest::setDefaultAppKey("secret");

  std::atomic<bool> done{false};
  std::thread ticker([&] {
    while (!done.load()) clock.advance(0.001);
  });

  constexpr int kThreads = 4;
  constexpr int kRequests = 300;
  std::atomic<int> mismatches{0};
  std::atomic<int> missing{0};
  std::vector<std::thread> signers;
  for (int t = 0; t < kThreads; ++t) {
    signers.emplace_back([&, t] {
      for (int i = 0; i < kRequests; ++i) {
        const pf::Value params = pf::Value::dictionary({{"thread", t}, {"i", i}});
        auto request = HMHTTPSignatureRequest::requestWithMethod("POST", "http://h/p", params);
        if (!request) {
          ++missing;
          continue;
        }
        const std::string date = request->valueForHTTPHeaderField("x-hmac-auth-date").value_or("");
        auto expected = HMHTTPSignatureRequest::sign("id", "secret", date, params);
        if (!expected || request->valueForHTTPHeaderField("x-hmac-auth-signature") != expected->signature) {
          ++mismatches;
        }
        // Reading the class-level values while others write the last time.
        (void)HMHTTPSignatureRequest::lastSigningTime();
      }
    });
  }
  for (auto& s : signers) s.join();
  done = true;
  ticker.join();
  EXPECT_EQ(missing.load(), 0);
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace

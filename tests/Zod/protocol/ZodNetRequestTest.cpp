// One send to the collection server, against the stand-in on loopback: what
// goes out, the reply checks with their codes and texts, and what a reply
// leaves in the environment record and the delegate.
#include "Zod/protocol/ZodNetRequest.h"

#include <gtest/gtest.h>

#include "Zod/ZodModelBase.h"
#include "Zod/protocol/ZodHttpRequest.h"
#include "Zod/protocol/ZodLocalStrategy.h"
#include "Zod/protocol/ZodReqDataPackage.h"
#include "tests/Zod/protocol/ZodCodecTestSupport.h"
#include "tests/Zod/protocol/ZodExchangeTestSupport.h"

namespace zod {
namespace {

using testing::RecordingDelegate;

class ZodNetRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::setIdentity();
    testing::registerStrategyReply();
    collector_ = sim::ZodCollector::start(testing::collectorOptions());
  }

  // Sends `pkg` to the stand-in and waits for the outcome.
  std::shared_ptr<RecordingDelegate> send(std::shared_ptr<ZodRequestPackage> pkg,
                                          std::shared_ptr<ZodNetRequest>* kept = nullptr) {
    auto delegate = std::make_shared<RecordingDelegate>();
    auto request = ZodNetRequest::initWithUrl(collector_->syncURL(), std::move(pkg), delegate);
    request->startAsync();
    EXPECT_TRUE(delegate->waitForOutcome());
    if (kept) *kept = request;
    return delegate;
  }

  std::unique_ptr<sim::ZodCollector> collector_;
};

TEST_F(ZodNetRequestTest, CrashRecordsReachTheCollectorAndItsStrategyComesBack) {
  sim::ZodCollector::ReplyPlan plan;
  sim::ZodCollector::Strategy strategy;
  strategy.enable = false;
  strategy.url = "https://elsewhere.example/zod/sync";
  strategy.valueMap = {{"isMerge", "true"}};
  strategy.strategylastUpdateTime = 77;
  plan.strategy = strategy;
  collector_->setReply(plan);

  auto delegate = send(testing::crashPackage({testing::exceptionRecord("SIGSEGV", "bad access")}));
  ASSERT_EQ(1, delegate->finished()) << (delegate->error() ? delegate->error()->description() : "");

  const auto received = collector_->received();
  ASSERT_EQ(1u, received.size());
  ASSERT_TRUE(received[0].accepted) << received[0].reason;
  EXPECT_EQ(630, received[0].cmd);
  ASSERT_EQ(1u, received[0].records.size());
  EXPECT_EQ("SIGSEGV", received[0].records[0].exceptionType);
  EXPECT_EQ("bad access", received[0].records[0].causedBy);
  EXPECT_EQ("app-42", received[0].header.at("productId"));

  const auto response = delegate->response();
  ASSERT_TRUE(response);
  EXPECT_EQ(0, response->result());
  EXPECT_EQ(510, response->cmd());
  auto decoded = std::dynamic_pointer_cast<ZodLocalStrategy>(response->sBuffer());
  ASSERT_TRUE(decoded);
  EXPECT_FALSE(decoded->enable);
  EXPECT_EQ("https://elsewhere.example/zod/sync", decoded->url());
  EXPECT_EQ(77, decoded->strategylastUpdateTime());
  EXPECT_EQ(delegate->reqPkg()->cmd(), 630);
}

TEST_F(ZodNetRequestTest, LaunchRecordsReachTheCollector) {
  auto delegate = send(testing::launchPackage());
  ASSERT_EQ(1, delegate->finished());
  const auto launches = collector_->accepted(640);
  ASSERT_EQ(1u, launches.size());
  EXPECT_EQ("brenoxa", launches[0].proceName);
  EXPECT_EQ("device-1", launches[0].deviceId);
  ASSERT_EQ(2u, launches[0].launches.size());
  EXPECT_TRUE(launches[0].launches[0].coldStart);
  EXPECT_EQ(2, launches[0].launches[1].startType);
  EXPECT_EQ("user-7", launches[0].launches[1].userid);
}

}  // namespace
}  // namespace zod

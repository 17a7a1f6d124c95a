// The road of a six-digit code as the authorisation SDK drives it, on the
// stand-ins: the device id from the security service, the user token, the
// code-script package (unpacked on a thread of its own), then the digit
// block once a second with a new code every 3 s, on the virtual clock. Also
// the QR road's images on a downloaded package, and the silence after logout.
#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "VsecSecurity/tsc/identity/VSECDevice.h"
#include "VsecSecurity/tsc/time/VsecTimeServerEntry.h"
#include "platform/foundation/Clock.h"
#include "sim/SntpResponder.h"
#include "sim/security/DemoAlgorithmPackage.h"
#include "tests/VsecSecurity/tsc/TscFacadeFixture.h"
#include "tests/support/TestSupport.h"

namespace tsc_facade_test {
namespace {

using sim::SecurityService;
using vsec::SGDTSC;

// One report of the digit view: the count, and the code when it carries one.
struct DigitReport {
  std::int64_t timeCount = 0;
  std::optional<std::string> number;
};

DigitReport digitReport(const Answer& a) {
  EXPECT_EQ(nullptr, a.error);
  EXPECT_EQ(1u, a.result.count());
  pf::Value d = a.result.at(0);
  DigitReport r;
  r.timeCount = d.get("timeCount").integerValue();
  if (d.get("number").isString()) r.number = d.get("number").string();
  return r;
}

class TransactionCodeEndToEndTest : public TscFacadeTest {
 protected:
  void SetUp() override {
    TscFacadeTest::SetUp();
    sntp_ = sim::SntpResponder::start();
  }
  void TearDown() override {
    TscFacadeTest::TearDown();
    sntp_.reset();
  }

  pf::Value contextWithTimeServer() const {
    pf::Value context = tscContext();
    context.set(vsec::SGDTSCContextTimeSynchronizeHost,
                pf::Value::array({pf::Value::dictionary({
                    {vsec::SGDTSCContextTimeSynchronizeHostURL, "127.0.0.1"},
                    {vsec::SGDTSCContextTimeSynchronizeHostPort, static_cast<std::int64_t>(sntp_->port())},
                })}));
    return context;
  }

  // Advances the virtual clock by one second and waits for the view's tick.
  void tick(Answers& answers) {
    const std::size_t before = answers.size();
    ASSERT_TRUE(pf::testing::advanceWhenArmed(clock_, 1.0));
    ASSERT_TRUE(pumpUntil([&] { return answers.size() > before; }));
  }

  // Virtual time from the real "now", so certificates made for the stand-in
  // are valid and the service's signature window holds.
  pf::ScopedVirtualClock clock_{pf::SystemClock().wallNow()};
  std::unique_ptr<sim::SntpResponder> sntp_;
};

TEST_F(TransactionCodeEndToEndTest, DigitCodeEverySecondWithANewCodeEveryThree) {
  initDeviceModule(/*testMode=*/false);
  const std::optional<std::string> deviceId = vsec::VSECDevice::deviceId();
  ASSERT_TRUE(deviceId.has_value());
  EXPECT_EQ(1u, requestsTo(SecurityService::kDeviceIdPath));

  // As the authorisation SDK does: the digit request from the init block.
  Answers digit;
  SGDTSC::init(contextWithTimeServer(), [&](pf::ErrorPtr error) {
    ASSERT_EQ(nullptr, error);
    SGDTSC::generateDigitCodeWithbusinessType(kType, *deviceId, 3, digit.block());
  });
  ASSERT_TRUE(pumpUntil([&] { return digit.size() > 0; }));
  EXPECT_EQ(1u, requestsTo(SecurityService::kUserBindPath));
  EXPECT_EQ(1u, requestsTo(SecurityService::kCheckAlgorithmPath));

  std::vector<DigitReport> reports{digitReport(digit.back())};
  ASSERT_EQ(3, reports[0].timeCount);
  ASSERT_TRUE(reports[0].number.has_value());
  for (int second = 1; second <= 9; ++second) {
    tick(digit);
    reports.push_back(digitReport(digit.back()));
  }
  std::vector<std::int64_t> counts;
  std::vector<std::string> codes;
  for (const auto& r : reports) {
    counts.push_back(r.timeCount);
    EXPECT_EQ(r.timeCount == 3, r.number.has_value()) << "count " << r.timeCount;
    if (r.number) codes.push_back(*r.number);
  }
  EXPECT_EQ((std::vector<std::int64_t>{3, 2, 1, 3, 2, 1, 3, 2, 1, 3}), counts);
  ASSERT_EQ(4u, codes.size());
  for (const auto& code : codes) {
    EXPECT_EQ(6u, code.size());
    EXPECT_EQ(std::string::npos, code.find_first_not_of("0123456789")) << code;
  }
  // The time input moved by 3 s between codes: each differs from the last.
  for (std::size_t i = 1; i < codes.size(); ++i) EXPECT_NE(codes[i - 1], codes[i]);

  // After logout the view says nothing more.
  SGDTSC::logout(kType);
  const std::size_t reported = digit.size();
  for (int second = 0; second < 5; ++second) {
    clock_.advance(1.0);
    pumpFor(0.05);
  }
  EXPECT_EQ(reported, digit.size());
  // A new request logs in again.
  Answers again;
  SGDTSC::generateDigitCodeWithbusinessType(kType, *deviceId, 3, again.block());
  ASSERT_TRUE(pumpUntil([&] { return again.size() > 0; }));
  EXPECT_EQ(2u, requestsTo(SecurityService::kUserBindPath));
  EXPECT_TRUE(digitReport(again.back()).number.has_value());
}

TEST_F(TransactionCodeEndToEndTest, QRRoadOnADownloadedPackageReportsBothImagesEverySecond) {
  // The demo's package: version 2, downloaded and unpacked on a thread.
  auto packages = sim::serveDemoAlgorithmPackage(*service_);
  ASSERT_NE(nullptr, packages);
  initDeviceModule();
  SGDTSC::init(contextWithTimeServer(), [](pf::ErrorPtr) {});
  Answers qr;
  SGDTSC::generateQRCode(pf::Value::array({0, 1}), kType, "ext", qr.block());
  ASSERT_TRUE(pumpUntil([&] { return qr.size() > 0; }));
  std::set<std::string> codes;
  for (int second = 0; second < 3; ++second) {
    if (second > 0) {
      const std::size_t before = qr.size();
      ASSERT_TRUE(pf::testing::advanceWhenArmed(clock_, 1.0));
      ASSERT_TRUE(pumpUntil([&] { return qr.size() > before; }));
    }
    const Answer& a = qr.back();
    ASSERT_EQ(nullptr, a.error);
    ASSERT_EQ(2u, a.result.count());
    pf::Value qrEntry = a.result.at(0);
    pf::Value barEntry = a.result.at(1);
    EXPECT_FALSE(qrEntry.get("QRImage").isNil());
    EXPECT_FALSE(barEntry.get("BarImage").isNil());
    const std::string text = qrEntry.get("QRNumber").stringValue();
    EXPECT_EQ(23u, text.size());
    EXPECT_EQ(text, barEntry.get("BarNumber").stringValue());
    codes.insert(text);
  }
  EXPECT_GE(codes.size(), 2u);  // a new code with the seconds
  EXPECT_EQ(1u, packages->downloads().size());
  SGDTSC::logout(kType);
  const std::size_t reported = qr.size();
  clock_.advance(1.0);
  clock_.advance(1.0);
  pumpFor(0.3);
  EXPECT_EQ(reported, qr.size());
}

}  // namespace
}  // namespace tsc_facade_test

// A payment across two processes: this test is the app, the program
// brenoxa-yoowa-standin the Yoowa app; URLs go over the socket URL-scheme
// registry of the shared device directory.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/uikit/SocketURLSchemeRegistry.h"
#include "sim/yoowa/YoowaAppStandIn.h"
#include "tests/yoowa/YoowaFixtures.h"
#include "yoowa/YWApi.h"

// Sends payment requests to a second process and checks the answers that come back. The fixture
// installs the socket registry and registers this app, StandInProcess runs the other side, and a
// RecordingDelegate collects the responses while pump turns the loop. A test waits for "ready"
// before it sends, and calls finish() before it judges the output or checks that the other side is
// gone.
extern char** environ;

namespace yoowa {
namespace {

// Serves as the URL scheme, the id registered with YWApi and the signed appid, which have to agree
// for an answer to find its way back.
constexpr const char* kAppId = "wx1b2c3";
// Signs requests here and is passed to the child on its command line, so both sides share it. The
// digest in StandInSignatureTest depends on it and on kAppId; changing either needs a new digest.
constexpr const char* kMerchantKey = "k4p9w2m7x1q8z3r6t0v5n2b7c9d4f1g8";

// The stand-in program with pipes on its standard input and output.
class StandInProcess {
 public:
  explicit StandInProcess(const std::string& outcome) {
    int in[2], out[2];
    // Close-on-exec keeps the parent's pipe ends out of the child. If the child inherited the
    // write end of its own input, closing it here would never give it end of file. The dup2
    // actions below make copies without that flag.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::string program = YOOWA_STANDIN_PROGRAM;
    std::vector<std::string> args{program, "--merchant-key", kMerchantKey, "--outcome", outcome,
                                  "--timeout", "90"};
    // These pointers lead into the strings of args, so args must not change or go away before
    // posix_spawn returns.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
      // After a failed spawn pid_ has no defined value; -1 makes started() false and keeps
      // finish() from waiting for a child.
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // The parent keeps one end of each pipe. Since its copy of the child's output end is closed
    // above, reading reaches end of file once the child exits.
    stdin_ = in[1];
    stdout_ = out[0];
  }
  // Also stops and reaps the child when a failed ASSERT leaves the test early.
  ~StandInProcess() { finish(); }
  bool started() const { return pid_ > 0; }
  // Reads what the program printed so far (waits up to 30 s for a line).
  bool readUntil(const std::string& needle) {
    // 300 waits of 100 ms make the 30 s. Text already collected is searched first, so a line that
    // arrived earlier matches without waiting.
    for (int i = 0; i < 300 && output_.find(needle) == std::string::npos; ++i) {
      pollfd p{stdout_, POLLIN, 0};
      if (::poll(&p, 1, 100) > 0) {
        char buf[512];
        ssize_t n = ::read(stdout_, buf, sizeof buf);
        if (n <= 0) break;
        output_.append(buf, static_cast<std::size_t>(n));
      }
    }
    return output_.find(needle) != std::string::npos;
  }
  // Closes its input (it then stops) and collects the rest of its output.
  std::string finish() {
    // The order matters: the child stops when its input ends, its output is drained to end of file
    // so it cannot block on a full pipe, and only then is it waited for. Setting each member to -1
    // lets the destructor call this again without effect.
    if (stdin_ >= 0) ::close(stdin_), stdin_ = -1;
    if (stdout_ >= 0) {
      char buf[512];
      ssize_t n;
      while ((n = ::read(stdout_, buf, sizeof buf)) > 0) output_.append(buf, static_cast<std::size_t>(n));
      ::close(stdout_), stdout_ = -1;
    }
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
    return output_;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  std::string output_;
};

class CrossProcessTest : public testing::YoowaTest {
 protected:
  void SetUp() override {
    YoowaTest::SetUp();
    pf::URLSchemeRegistry::install(std::make_shared<pf::SocketURLSchemeRegistry>());
    delegate_ = std::make_shared<testing::RecordingDelegate>();
    // The registry keeps the handler, so a weak pointer stops it from extending the delegate's
    // life.
    std::weak_ptr<testing::RecordingDelegate> weak = delegate_;
    ASSERT_TRUE(pf::URLSchemeRegistry::current()->registerScheme(
        kAppId, "com.example.app",
        [weak](const std::string& url, const std::string&) {
          return YWApi::handleOpenURL(url, weak.lock());
        }));
    ASSERT_TRUE(YWApi::registerApp(std::string(kAppId)));
  }

  static std::shared_ptr<PayReq> signedPay(const std::string& prepayId) {
    auto req = std::make_shared<PayReq>();
    req->setOpenID(std::string(kAppId));
    req->setPartnerId("1900000109");
    req->setPrepayId(prepayId);
    req->setNonceStr("5K8264ILTKCH16CQ2502SI8ZNMTM67VS");
    req->setTimeStamp(1700000000);
    req->setPackage("Sign=YWPay");
    // Covers the six fields as they stand now. A setter called on the request later does not renew
    // the signature, which the forged payment below relies on.
    req->setSign(sim::YoowaAppStandIn::paySign(
        {{"appid", kAppId}, {"noncestr", *req->nonceStr()}, {"package", "Sign=YWPay"},
         {"partnerid", "1900000109"}, {"prepayid", prepayId}, {"timestamp", "1700000000"}},
        kMerchantKey));
    return req;
  }

  std::shared_ptr<testing::RecordingDelegate> delegate_;
};

// Pins paySign to a digest computed elsewhere, since signedPay uses the same function. The "sign"
// entry and the empty one must leave the digest unchanged.
TEST(StandInSignatureTest, MatchesTheKnownAnswer) {
  // md5 of "appid=...&noncestr=...&package=Sign=YWPay&partnerid=...&prepayid=...
  // &timestamp=1700000000&key=<merchant key>", computed with openssl.
  EXPECT_EQ(sim::YoowaAppStandIn::paySign(
                {{"timestamp", "1700000000"},
                 {"appid", kAppId},
                 {"noncestr", "5K8264ILTKCH16CQ2502SI8ZNMTM67VS"},
                 {"package", "Sign=YWPay"},
                 {"partnerid", "1900000109"},
                 {"prepayid", "wx201410272009395522657a690389285100"},
                 {"sign", "ignored"},
                 {"empty", ""}},
                kMerchantKey),
            "2667D37E1FA8A54E234EEC95BAAA31C6");
}

TEST_F(CrossProcessTest, PaymentRoundTripAcrossTwoProcesses) {
  StandInProcess yoowa("success");
  ASSERT_TRUE(yoowa.started());
  ASSERT_TRUE(yoowa.readUntil("ready"));
  ASSERT_TRUE(pump([] { return YWApi::isYWAppInstalled(); }));

  ASSERT_TRUE(YWApi::sendReq(signedPay("wx201410272009395522657a690389285100")));
  ASSERT_TRUE(pump([&] { return !delegate_->resps.empty(); }));
  auto pay = std::dynamic_pointer_cast<PayResp>(delegate_->resps[0]);
  ASSERT_TRUE(pay);
  EXPECT_EQ(pay->errCode(), 0);
  EXPECT_TRUE(pay->returnKey() && pay->returnKey()->size() == 32);

  // A request signed for another order is refused by the stand-in: -1.
  auto forged = signedPay("wx-order-one");
  forged->setPrepayId("wx-order-two");
  // Sending succeeds even with a wrong signature; the refusal arrives later as a second response.
  ASSERT_TRUE(YWApi::sendReq(forged));
  ASSERT_TRUE(pump([&] { return delegate_->resps.size() == 2; }));
  EXPECT_EQ(delegate_->resps[1]->errCode(), -1);

  std::string output = yoowa.finish();
  EXPECT_NE(output.find("received pay accepted=1"), std::string::npos) << output;
  EXPECT_NE(output.find("received pay accepted=0 bad signature"), std::string::npos) << output;
}

TEST_F(CrossProcessTest, CancelledPaymentAcrossTwoProcesses) {
  StandInProcess yoowa("cancel");
  ASSERT_TRUE(yoowa.started());
  ASSERT_TRUE(yoowa.readUntil("ready"));
  ASSERT_TRUE(YWApi::sendReq(signedPay("wx-order-3")));
  ASSERT_TRUE(pump([&] { return !delegate_->resps.empty(); }));
  EXPECT_EQ(delegate_->resps[0]->errCode(), -2);
  // Waits for the child to exit, so the checks below cannot run while it still answers.
  yoowa.finish();
  // Once the stand-in is gone, nothing answers "yoowa://".
  EXPECT_FALSE(YWApi::isYWAppInstalled());
  EXPECT_FALSE(YWApi::sendReq(signedPay("wx-order-4")));
}

}  // namespace
}  // namespace yoowa

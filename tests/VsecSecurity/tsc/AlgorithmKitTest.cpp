// The algorithm kit against the security service stand-in over HTTPS on
// loopback: the version check, the fallback package of the build's bundle,
// the download of the stand-in's packages (good and bad), the hidden page
// and its answers, and the digit road.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "VsecSecurity/net/HMHTTPSignatureRequest.h"
#include "VsecSecurity/tsc/codes/DIVIZAlgorithmKit.h"
#include "VsecSecurity/runtime/VsecRuntime.h"
#include "VsecSecurity/tsc/identity/VSECDevice.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Settings.h"
#include "platform/net/Trust.h"
#include "platform/webview/WebView.h"
#include "sim/security/AlgorithmPackages.h"
#include "sim/security/SecurityService.h"
#include "tests/support/TestSupport.h"

namespace vsec {
namespace {

using Kind = sim::AlgorithmPackages::Kind;
namespace fs = std::filesystem;

std::string readSource(const std::string& path) { return pf::testing::readFile(std::string(BRENOXA_SOURCE_DIR) + "/" + path); }

// The fixture page's answer, computed here from what doGenerate should get:
// two 32-bit FNV-1a hashes of the six texts joined with U+0001 (ASCII
// texts: one code unit per byte), ten digits each.
std::string expectedPayload(const std::vector<std::string>& args) {
  std::string text;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i) text += '\x01';
    text += args[i];
  }
  auto hash = [&](std::uint32_t h) {
    for (unsigned char c : text) h = (h ^ c) * 16777619u;
    std::string s = std::to_string(h);
    return std::string(10 - s.size(), '0') + s;
  };
  return hash(2166136261u) + hash(1315423911u);
}

class AlgorithmKitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The build's bundle holds the fallback package packed at build time.
    const char* previous = std::getenv("BRENOXA_RESOURCES");
    if (previous) previousResources_ = previous;
    ::setenv("BRENOXA_RESOURCES", BRENOXA_BUNDLE_DIR, 1);
    pf::Bundle::resetMain();

    service_ = sim::SecurityService::start();
    pf::net::addTrustedAnchor(pf::net::Certificate::createWithPEM(service_->ca()->certificatePEM()));
    service_->setKey("app-30", "key-30");
    packages_ = std::make_unique<sim::AlgorithmPackages>(*service_);
    freshKit();
    observer_ = pf::NotificationCenter::defaultCenter().addObserver(
        this, kVOVNotificationAlgorithmState, nullptr, [this](const pf::Notification& n) {
          posted_.push_back(DIVIZAlgorithmKit::stateOf(n).value_or(-1));
        });
  }

  void TearDown() override {
    pf::NotificationCenter::defaultCenter().removeObserver(observer_);
    kit_.reset();
    VsecRuntime::reset();
    packages_.reset();
    service_.reset();
    pf::net::removeAddedTrustedAnchors();
    if (previousResources_.empty()) {
      ::unsetenv("BRENOXA_RESOURCES");
    } else {
      ::setenv("BRENOXA_RESOURCES", previousResources_.c_str(), 1);
    }
    pf::Bundle::resetMain();
  }

  // The device id and the signing credentials known (the runtime's, as
  // after a start) and a kit of its own.
  void freshKit() {
    VsecRuntime::reset();
    HMHTTPSignatureRequest::setDefaultAppId(std::string("app-30"));
    HMHTTPSignatureRequest::setDefaultAppKey(std::string("key-30"));
    VSECDevice::updateDeviceId(pf::Value::dictionary({{"deviceId", "dev-1"}, {"uuid", "uuid-1"}}));
    ASSERT_EQ(VSECDevice::deviceId(), "dev-1");
    kit_ = DIVIZAlgorithmKit::sharedInstance();
    kit_->setHostURL(service_->baseURL());
  }

  pf::Value context() const {
    return pf::Value::dictionary(
        {{"VSECSecurityContextPartnerCodeKey", "000"}, {"VSECSecurityContextAppId", "app-30"}});
  }
  std::string password(const std::string& version) const {
    return pf::Settings::string(kVsecAlgorithmZipPasswordSetting) + version;
  }
  std::string page() const { return readSource("VsecSecurity/tsc/package/libDcEncryptSzb/index.html"); }

  bool until(const std::function<bool()>& pred) { return pf::RunLoop::main().runUntil(pred, 60); }

  // Runs the QR/bar initialisation to its end; the states its block got.
  std::vector<std::int64_t> prepare() {
    std::vector<std::int64_t> states;
    EXPECT_TRUE(kit_->initAlgorithm(context(), [&states](std::int64_t s) { states.push_back(s); }));
    EXPECT_TRUE(until([&] { return !states.empty(); }));
    return states;
  }

  // Asks the page for a script code; the result dictionary the block got.
  pf::Value generate(const std::string& token, std::int64_t bits = kAlgorithmSupportScriptMask) {
    pf::Value result;
    EXPECT_TRUE(kit_->generateDynamicCode(std::string("dev-1"), std::string("1700000000"), token,
                                          std::string("000"), std::string("000"), bits,
                                          [&result](const pf::Value& r) { result = r.copy(); }));
    EXPECT_TRUE(until([&] { return !result.isNil(); }));
    return result;
  }

  pf::testing::ScopedHome home_;
  std::string previousResources_;
  std::unique_ptr<sim::SecurityService> service_;
  std::unique_ptr<sim::AlgorithmPackages> packages_;
  std::shared_ptr<DIVIZAlgorithmKit> kit_;
  pf::NotificationCenter::Token observer_ = 0;
  std::vector<std::int64_t> posted_;
};

TEST_F(AlgorithmKitTest, VersionOneUsesTheFallbackAndThePageAnswersWithTheTypePrefixedCode) {
  EXPECT_EQ(prepare(), std::vector<std::int64_t>({DIVIZAlgorithmKit::kStateReady}));
  EXPECT_EQ(posted_, std::vector<std::int64_t>({1, 2}));
  EXPECT_TRUE(DIVIZAlgorithmKit::algorithmZipIsExistAtLocal("1"));
  EXPECT_TRUE(packages_->downloads().empty());
  ASSERT_EQ(service_->checked().size(), 1u);
  EXPECT_TRUE(service_->checked()[0].accepted) << service_->checked()[0].reason;
  // The extracted package sits in a folder only its owner can enter.
  struct stat st {};
  ASSERT_EQ(::stat(DIVIZAlgorithmKit::algorithmUnzipFilesPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  const pf::Value result = generate("tok");
  const std::string code = "000" + expectedPayload({"dev-1", "1700000000", "tok", "tok", "000", "10"});
  EXPECT_EQ(result.get(kDIVIZAlgorithmTypeQRCode).stringValue(), code);
  EXPECT_EQ(result.get(kDIVIZAlgorithmTypeBarCode).stringValue(), code);
  EXPECT_EQ(code.size(), 23u);
}

// The texts reach the page as data, whatever quotes or script they hold.
TEST_F(AlgorithmKitTest, ArgumentsReachThePageAsTheyAre) {
  ASSERT_EQ(prepare(), std::vector<std::int64_t>({2}));
  const std::string hostile = "t'); location.href='/PGSSDK/pwned'; (\"\\";
  const pf::Value result = generate(hostile);
  EXPECT_EQ(result.get(kDIVIZAlgorithmTypeQRCode).stringValue(),
            "000" + expectedPayload({"dev-1", "1700000000", hostile, hostile, "000", "10"}));
}

TEST_F(AlgorithmKitTest, StoredResultRefusesLaterNavigationsAndCallsTheBlockAgain) {
  ASSERT_EQ(prepare(), std::vector<std::int64_t>({2}));
  auto view = kit_->myWebView();
  ASSERT_TRUE(view);
  const std::string folder = DIVIZAlgorithmKit::algorithmUnzipFilesPath();
  pf::testing::writeFile(folder + "/other.html", "<html></html>");

  int calls = 0;
  pf::Value last;
  ASSERT_TRUE(kit_->generateDynamicCode(std::string("dev-1"), std::string("1"), std::string("tok"),
                                        std::string("000"), std::string("000"), kAlgorithmSupportQRCode,
                                        [&](const pf::Value& r) {
                                          ++calls;
                                          last = r.copy();
                                        }));
  ASSERT_TRUE(until([&] { return calls == 1; }));
  const pf::Value first = last;
  view->clickLink(pf::net::URLRequest(pf::URL::fileURL(folder + "/other.html")));
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(last, first);
  EXPECT_EQ(view->request()->url()->lastPathComponent(), "index.html");

  // A call without script bits empties the result and runs nothing.
  EXPECT_TRUE(kit_->generateDynamicCode(std::string("d"), std::string("1"), std::string("t"), std::string("000"),
                                        std::string("000"), kAlgorithmSupportDigit,
                                        [&](const pf::Value&) { ++calls; }));
  EXPECT_EQ(kit_->dynamicCodeInfo().size(), 0u);
  pf::RunLoop::main().runUntil([] { return false; }, 0.5);
  EXPECT_EQ(calls, 2);
}

// Before it answers, the page may move within its folder only.
TEST_F(AlgorithmKitTest, PageNavigationsLeaveNotItsFolder) {
  ASSERT_EQ(prepare(), std::vector<std::int64_t>({2}));
  auto view = kit_->myWebView();
  const std::string folder = DIVIZAlgorithmKit::algorithmUnzipFilesPath();
  pf::testing::writeFile(folder + "/other.html", "<html></html>");
  for (const std::string& outside : {std::string("https://127.0.0.1:1/x"), pf::URL::fileURL(folder + "/../x").string(),
                                     pf::URL::fileURL("/etc/hostname").string()}) {
    view->clickLink(pf::net::URLRequest::withString(outside));
    EXPECT_EQ(view->request()->url()->lastPathComponent(), "index.html") << outside;
  }
  view->clickLink(pf::net::URLRequest(pf::URL::fileURL(folder + "/other.html")));
  EXPECT_EQ(view->request()->url()->lastPathComponent(), "other.html");
}

TEST_F(AlgorithmKitTest, DownloadsANewVersionOnceAndReusesTheStoredArchive) {
  packages_->announce(2, "pkg-2");
  packages_->serve("pkg-2", Kind::Good, page(), password("2"));
  EXPECT_EQ(prepare(), std::vector<std::int64_t>({2}));
  ASSERT_EQ(packages_->downloads().size(), 1u);
  EXPECT_EQ(packages_->downloads()[0].path, "/rest/authority/downLoad/algorithm/pkg-2");
  EXPECT_TRUE(DIVIZAlgorithmKit::algorithmZipIsExistAtLocal("2"));
  EXPECT_EQ(generate("tok").get(kDIVIZAlgorithmTypeQRCode).stringValue(),
            "000" + expectedPayload({"dev-1", "1700000000", "tok", "tok", "000", "20"}));

  // A fresh kit (as after a restart) finds the archive and downloads nothing.
  freshKit();
  EXPECT_EQ(prepare(), std::vector<std::int64_t>({2}));
  EXPECT_EQ(packages_->downloads().size(), 1u);
}

TEST_F(AlgorithmKitTest, InitWhilePreparingOrReadyIsRefusedAndKeepsTheEarlierBlock) {
  std::vector<std::string> calls;
  ASSERT_TRUE(kit_->initDigitAlgorithm(context(), [&](std::int64_t s) { calls.push_back("digit " + std::to_string(s)); }));
  EXPECT_EQ(kit_->algorithmState(), DIVIZAlgorithmKit::kStatePreparing);
  EXPECT_TRUE(posted_.empty());  // the digit road posts no "preparing"
  EXPECT_FALSE(kit_->initDigitAlgorithm(context(), [&](std::int64_t) { calls.push_back("second"); }));
  EXPECT_FALSE(kit_->initAlgorithm(context(), [&](std::int64_t) { calls.push_back("qr while preparing"); }));
  ASSERT_TRUE(until([&] { return !calls.empty(); }));
  EXPECT_EQ(calls, std::vector<std::string>({"digit 2"}));
  EXPECT_FALSE(kit_->initAlgorithm(context(), [&](std::int64_t) { calls.push_back("qr while ready"); }));
  EXPECT_FALSE(kit_->isQR());
  EXPECT_EQ(posted_, std::vector<std::int64_t>({2}));
}

TEST_F(AlgorithmKitTest, AfterAFailureANewInitStartsOverAndBothBlocksHearTheOutcome) {
  service_->setFault(sim::SecurityService::kCheckAlgorithmPath, sim::SecurityService::Fault::FailureWithMessage);
  std::vector<std::string> calls;
  ASSERT_TRUE(kit_->initDigitAlgorithm(context(), [&](std::int64_t s) { calls.push_back("digit " + std::to_string(s)); }));
  ASSERT_TRUE(until([&] { return !calls.empty(); }));
  EXPECT_EQ(calls, std::vector<std::string>({"digit 3"}));

  service_->clearFaults();
  ASSERT_TRUE(kit_->initAlgorithm(context(), [&](std::int64_t s) { calls.push_back("qr " + std::to_string(s)); }));
  ASSERT_TRUE(until([&] { return calls.size() == 3; }));
  EXPECT_EQ(calls, std::vector<std::string>({"digit 3", "digit 2", "qr 2"}));
  EXPECT_EQ(posted_, std::vector<std::int64_t>({3, 1, 2}));
  EXPECT_EQ(service_->checked().size(), 2u);
}

TEST_F(AlgorithmKitTest, GenerateCallsOutsideReadyAreRefusedAndTheDigitRoadAnswersAtOnce) {
  int calls = 0;
  EXPECT_FALSE(kit_->generateDigitDynamicCode(std::string("d"), std::string("1"), std::string("t"),
                                              std::string("000"), std::string("000"), kAlgorithmSupportDigit,
                                              [&](const pf::Value&) { ++calls; }));
  EXPECT_FALSE(kit_->generateDynamicCode(std::string("d"), std::string("1"), std::string("t"), std::string("000"),
                                         std::string("000"), kAlgorithmSupportScriptMask,
                                         [&](const pf::Value&) { ++calls; }));
  EXPECT_TRUE(kit_->dynamicDigitCodeInfo().isNil());
  EXPECT_TRUE(kit_->dynamicCodeInfo().isNil());
  ASSERT_EQ(prepare(), std::vector<std::int64_t>({2}));

  pf::Value got;
  EXPECT_TRUE(kit_->generateDigitDynamicCode(std::string("dev-1"), std::string("1700000000"), std::string("tok"),
                                             std::string("000"), std::string("000"), 0x111,
                                             [&](const pf::Value& r) { got = r.copy(); }));
  EXPECT_EQ(got.get(kDIVIZAlgorithmTypeDigitCode).stringValue(),
            *kit_->genTokenWithDeviceId(std::string("dev-1"), std::string("1700000000"), std::string("tok")));

  // No digit bit: YES, the result emptied, no call.
  EXPECT_TRUE(kit_->generateDigitDynamicCode(std::string("dev-1"), std::string("1"), std::string("tok"),
                                             std::string("000"), std::string("000"), kAlgorithmSupportScriptMask,
                                             [&](const pf::Value&) { ++calls; }));
  EXPECT_EQ(kit_->dynamicDigitCodeInfo().size(), 0u);
  // A missing token: the block runs with an empty result.
  EXPECT_TRUE(kit_->generateDigitDynamicCode(std::string("dev-1"), std::string("1"), std::nullopt,
                                             std::string("000"), std::string("000"), kAlgorithmSupportDigit,
                                             [&](const pf::Value& r) { calls += 10 + static_cast<int>(r.size()); }));
  EXPECT_EQ(calls, 10);
}

// Each bad package ends in state 3, writes nothing outside the fresh
// folder, leaves the page an earlier extraction left where it was (and
// never loads it), and is not kept for the next attempt.
TEST_F(AlgorithmKitTest, BadPackagesFailAndLeaveNothingBehind) {
  const std::string folder = DIVIZAlgorithmKit::algorithmUnzipFilesPath();
  const std::string tmp = pf::FileManager::deletingLastPathComponent(folder);
  const std::string outside = home_.path() + "/outside-x";
  pf::FileManager::createDirectory(folder, true);
  pf::testing::writeFile(folder + "/index.html", "<html>left from before</html>");

  struct Case {
    const char* name;
    std::function<void(const std::string& id)> serve;
  };
  const std::vector<Case> cases = {
      {"wrong password", [&](const std::string& id) { packages_->serve(id, Kind::WrongPassword, page(), password("3")); }},
      {"../x", [&](const std::string& id) { packages_->serve(id, Kind::ParentEntry, page(), password("3")); }},
      {"absolute", [&](const std::string& id) { packages_->serve(id, Kind::AbsoluteEntry, page(), password("3"), outside); }},
      {"no index.html", [&](const std::string& id) { packages_->serve(id, Kind::NoIndex, page(), password("3")); }},
      {"truncated", [&](const std::string& id) { packages_->serve(id, Kind::Truncated, page(), password("3")); }},
      {"500 page", [&](const std::string& id) { packages_->serve(id, Kind::ServerError, page(), password("3")); }},
      {"oversized", [&](const std::string& id) { packages_->serve(id, Kind::Oversized, page(), password("3")); }},
      {"not there", [&](const std::string&) {}},
  };
  // All packages are made before the first request: making one runs the zip
  // program and touches files while the server's threads are idle.
  for (std::size_t i = 0; i < cases.size(); ++i) cases[i].serve("bad-" + std::to_string(i));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    packages_->announce(3, "bad-" + std::to_string(i));
    EXPECT_EQ(prepare(), std::vector<std::int64_t>({DIVIZAlgorithmKit::kStateFailed}));
    EXPECT_FALSE(DIVIZAlgorithmKit::algorithmZipIsExistAtLocal("3"));
    EXPECT_FALSE(pf::FileManager::fileExists(outside));
    EXPECT_FALSE(pf::FileManager::fileExists(tmp + "/x"));
    EXPECT_EQ(pf::testing::readFile(folder + "/index.html"), "<html>left from before</html>");
    EXPECT_EQ(pf::FileManager::contentsOfDirectory(tmp), std::vector<std::string>({"libDcEncryptSzb"}));
    EXPECT_FALSE(kit_->myWebView());
  }
  EXPECT_EQ(packages_->downloads().size(), cases.size());
}

// A version check that cannot even be built (no service URL) fails the
// preparation instead of leaving it waiting.
TEST_F(AlgorithmKitTest, AVersionCheckThatCannotBeSentFails) {
  kit_->setHostURL(std::nullopt);
  EXPECT_EQ(prepare(), std::vector<std::int64_t>({DIVIZAlgorithmKit::kStateFailed}));
  EXPECT_EQ(posted_, std::vector<std::int64_t>({1, 3}));
  EXPECT_TRUE(service_->checked().empty());
}

// What the service names goes into a file name and a URL: a version that
// is no number is refused, an id stays one path segment.
TEST_F(AlgorithmKitTest, ServiceTextsStayInTheirPlace) {
  service_->setReply(sim::SecurityService::kCheckAlgorithmPath,
                     R"({"status":0,"message":"ok","data":{"version":"../../evil","id":"x"}})");
  EXPECT_EQ(prepare(), std::vector<std::int64_t>({3}));
  EXPECT_TRUE(packages_->downloads().empty());

  packages_->announce(4, "../a b?c=1#d");
  EXPECT_EQ(prepare(), std::vector<std::int64_t>({3}));
  ASSERT_EQ(packages_->downloads().size(), 1u);
  EXPECT_EQ(packages_->downloads()[0].path, "/rest/authority/downLoad/algorithm/..%2Fa%20b%3Fc%3D1%23d");
}

}  // namespace
}  // namespace vsec

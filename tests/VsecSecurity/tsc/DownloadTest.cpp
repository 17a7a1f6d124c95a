/*
 * Runs the package downloader against local HTTP servers and checks what it reports and what it
 * leaves on disk. The fixture trusts a certificate authority made for the test, puts an older
 * package at the destination and collects each completion notification in a list. Tests start a
 * download, turn the main loop until the list fills, then compare URL, error and file. Some
 * refusals are reported before the start call returns, others only through the loop. The list must
 * be cleared before each further download, since the helper waits for it to become non-empty.
 */
#include "VsecSecurity/tsc/codes/VOVDownLoadMG.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/foundation/ErrorObject.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/net/Trust.h"
#include "sim/HttpServer.h"
#include "sim/TestCertificates.h"
#include "tests/support/TestSupport.h"

namespace vsec {
namespace {

constexpr const char* kPath = "/rest/authority/downLoad/algorithm/pkg-7";

// One completion notification, unpacked. A null error means success, and the thread is noted at
// the moment of delivery because it cannot be found out later.
struct Completion {
  std::string url;
  pf::ErrorPtr error;
  bool onMainThread = false;
};

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server's certificate is issued by an authority that exists only in this test, so without
    // this anchor verification would fail and no download could succeed.
    pf::net::addTrustedAnchor(pf::net::Certificate::createWithPEM(ca->certificatePEM()));
    pf::NotificationCenter::defaultCenter().addObserver(
        this, kPGSSDKDownLoadCompletionNotification, nullptr, [this](const pf::Notification& n) {
          EXPECT_EQ(nullptr, n.object);
          completions.push_back({n.userInfo.get(kPGSSDKNotificationKeyDownloadURL).string(),
                                 pf::errorFromValue(n.userInfo.get(kPGSSDKNotificationKeyError)),
                                 pf::RunLoop::isMainThread()});
        });
    server->route("GET", kPath, sim::Reply{200, body, "application/zip", {}});
    // An earlier file at the destination lets the failure tests show that a failed download does
    // not touch it.
    pf::testing::writeFile(dst, "earlier package");
    // The downloader fetches only from the origin it was given; without this call each URL would
    // be refused.
    downloader->setServiceOrigin(server->url("/"));
  }
  void TearDown() override {
    // The observer captures this fixture and the notification centre is shared, so it must be
    // removed before the fixture is destroyed. The added anchors are shared state too.
    pf::NotificationCenter::defaultCenter().removeObserver(this);
    pf::net::removeAddedTrustedAnchors();
  }

  // Starts a download and pumps the main loop until it reports.
  Completion download(const std::string& url) {
    // The list has to be empty on entry. A leftover entry would end the wait at once and upset the
    // count of one, which also catches a download that reports twice.
    downloader->startDownLoad(url, dst);
    EXPECT_TRUE(pf::RunLoop::main().runUntil([this] { return !completions.empty(); }, 60));
    EXPECT_EQ(1u, completions.size());
    // A wait that timed out leaves the list empty, and back() on an empty vector is undefined, so
    // a blank record is returned instead.
    return completions.empty() ? Completion{} : completions.back();
  }

  // Every failure has an empty domain and code 1, so the text alone separates a URL that cannot be
  // loaded from a download that failed.
  static void expectFailure(const Completion& c, const std::string& url, const char* text) {
    EXPECT_EQ(url, c.url);
    ASSERT_NE(nullptr, c.error);
    EXPECT_EQ("", c.error->domain());
    EXPECT_EQ(1, c.error->code());
    EXPECT_EQ(text, c.error->localizedDescription());
  }

  // Members are built in the order they are declared: the authority must precede the server whose
  // certificate it signs, and the folder must precede the path inside it.
  sim::IdentityPtr ca = sim::TestCertificates::makeCA();
  std::unique_ptr<sim::HttpServer> server = sim::HttpServer::startTLS(sim::TestCertificates::makeServer(*ca));
  std::string body = std::string(300000, 'z') + "end";
  pf::testing::TempDir dir;
  std::string dst = dir.file("libDcEncryptSzb_v7.zip");
  std::shared_ptr<VOVDownLoadMG> downloader = VOVDownLoadMG::create();
  std::vector<Completion> completions;
};

TEST_F(DownloadTest, WritesTheBodyAndPostsTheURL) {
  const std::string url = server->url(kPath);
  Completion c = download(url);
  EXPECT_EQ(url, c.url);
  EXPECT_EQ(nullptr, c.error);
  EXPECT_TRUE(c.onMainThread);
  EXPECT_EQ(body, pf::testing::readFile(dst));
  struct stat st {};
  ASSERT_EQ(0, ::stat(dst.c_str(), &st));
  // The mask drops the file-type bits. What remains must be read and write for the owner and
  // nothing for anyone else.
  EXPECT_EQ(0600u, st.st_mode & 0777u);
  EXPECT_EQ(url, downloader->downloadURL());
  EXPECT_EQ(dst, downloader->downloadDstPath());
  // The connection is let go once the download has ended, so a null value here also means that
  // nothing is running.
  EXPECT_EQ(nullptr, downloader->connection());

  auto requests = server->requests();
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ("GET", requests[0].method);
  EXPECT_EQ("", requests[0].body);
}

TEST_F(DownloadTest, AnythingButAWholeVerifiedAnswerFails) {
  ::setenv("BRENOXA_SETTING_VsecAlgorithmDownloadMaxBytes", "1000", 1);
  server->route("GET", "/error", sim::Reply{500, "<html>server error</html>", "text/html", {}});
  server->route("GET", "/missing", sim::Reply{404, "no", "text/plain", {}});
  server->route("GET", "/moved", sim::Reply{302, "", "text/plain", {{"Location", server->target(kPath)}}});
  // One byte over the limit of 1000 set above; its counterpart "/cap" has exactly 1000 and must
  // pass.
  server->route("GET", "/big", sim::Reply{200, std::string(1001, 'b'), "application/zip", {}});
  server->route("GET", "/cap", sim::Reply{200, std::string(1000, 'c'), "application/zip", {}});
  // At 900 bytes this body is under the limit, so its failure comes from the dropped connection
  // and not from its size.
  server->route("GET", "/drop", sim::Reply{200, std::string(900, 'd'), "application/zip", {}});
  sim::Fault drop;
  drop.dropConnection = true;
  server->setFault("/drop", drop);

  for (const char* path : {"/error", "/missing", "/moved", "/big", "/drop"}) {
    SCOPED_TRACE(path);
    completions.clear();
    expectFailure(download(server->url(path)), server->url(path), "下载失败");
    EXPECT_EQ("earlier package", pf::testing::readFile(dst));
  }
  // The successful case has to come last, because it overwrites the earlier package that the loop
  // checks after each failure.
  completions.clear();
  EXPECT_EQ(nullptr, download(server->url("/cap")).error);  // exactly the cap is fine
}

TEST_F(DownloadTest, OnlyTheServiceOriginOverVerifiedHttpsIsAsked) {
  // Both extra servers offer the same package on the same path, so a request sent to them by
  // mistake would be answered and counted.
  auto plain = sim::HttpServer::start();
  plain->route("GET", kPath, sim::Reply{200, body, "application/zip", {}});
  auto untrusted = sim::HttpServer::startTLS(sim::TestCertificates::makeSelfSigned());
  untrusted->route("GET", kPath, sim::Reply{200, body, "application/zip", {}});

  // Refused before any request: another origin, plain HTTP, credentials in the URL.
  const std::string refused[] = {untrusted->url(kPath), plain->url(kPath),
                                 "https://user:pw@127.0.0.1:" + std::to_string(server->port()) + kPath};
  for (const std::string& url : refused) {
    SCOPED_TRACE(url);
    completions.clear();
    downloader->startDownLoad(url, dst);
    ASSERT_EQ(1u, completions.size());  // before startDownLoad returned
    expectFailure(completions[0], url, "下载失败");
  }
  // The counts cannot be negative, so a sum of zero means that none of the three servers was
  // contacted.
  EXPECT_EQ(0u, plain->requestCount() + untrusted->requestCount() + server->requestCount());

  // No origin set: nothing is downloaded.
  completions.clear();
  // The temporary downloader lives only to the end of this statement, which is long enough because
  // the refusal is reported inside the call.
  VOVDownLoadMG::create()->startDownLoad(server->url(kPath), dst);
  ASSERT_EQ(1u, completions.size());
  EXPECT_NE(nullptr, completions[0].error);

  // The service itself with a certificate that does not verify.
  completions.clear();
  // With the origin moved to the untrusted server the URL passes the origin check, so the request
  // is really attempted and the certificate decides.
  downloader->setServiceOrigin(untrusted->url("/rest"));
  expectFailure(download(untrusted->url(kPath)), untrusted->url(kPath), "下载失败");
  EXPECT_EQ("earlier package", pf::testing::readFile(dst));
}

TEST_F(DownloadTest, UnloadableURLAndUnwritableFile) {
  // An empty text, one without a scheme and one without a host are reported inside the call, with
  // a text of their own.
  for (const char* url : {"", "not a url", "https://"}) {
    completions.clear();
    downloader->startDownLoad(url, dst);
    ASSERT_EQ(1u, completions.size());
    expectFailure(completions[0], url, "无法下载");
  }

  completions.clear();
  // The folder does not exist, so the file cannot be created although the URL is good; this counts
  // as a failed download, not as an unloadable URL.
  dst = dir.file("no-such-folder/pkg.zip");
  expectFailure(download(server->url(kPath)), server->url(kPath), "下载失败");
}

TEST_F(DownloadTest, ANewDownloadReplacesTheRunningOne) {
  sim::Fault slow;
  // The delay keeps the first download waiting for its answer while the second one starts.
  slow.delay = std::chrono::milliseconds(1500);
  server->setFault(kPath, slow);
  server->route("GET", "/second", sim::Reply{200, "second", "application/zip", {}});
  downloader->startDownLoad(server->url(kPath), dst);
  // Waiting until the server has seen the first request makes sure that a running download is
  // replaced, not one that had yet to begin.
  ASSERT_TRUE(pf::RunLoop::main().runUntil([&] { return server->requestCount() == 1; }, 60));
  // The helper expects exactly one completion, so the replaced download must end without a report.
  Completion c = download(server->url("/second"));
  EXPECT_EQ(server->url("/second"), c.url);
  EXPECT_EQ("second", pf::testing::readFile(dst));

  // Let go of, a downloader reports nothing more.
  completions.clear();
  downloader->startDownLoad(server->url(kPath), dst);
  downloader.reset();
  // Three seconds is twice the server's delay of 1.5, so a late answer would have arrived by then
  // and shown up as a completion.
  double end = pf::Clock::realMonotonic() + 3;
  pf::RunLoop::main().runUntil([end] { return pf::Clock::realMonotonic() >= end; }, 10);
  EXPECT_TRUE(completions.empty());
}

TEST_F(DownloadTest, BodiesWithoutALengthAreCappedAsTheyArrive) {
  ::setenv("BRENOXA_SETTING_VsecAlgorithmDownloadMaxBytes", "10", 1);
  const std::string url = server->url(kPath);
  downloader->setDownloadURL(url);
  // This connection is made by hand, and the test plays its events itself by calling the
  // downloader's handlers in order.
  auto connection = pf::net::URLConnection::create(pf::net::URLRequest::withString(url), nullptr);
  downloader->startDownLoad(url, dst);  // reads the cap
  // Must follow the start call, which reads the limit and sets up a connection of its own; this
  // one then takes its place.
  downloader->setConnection(connection);
  completions.clear();
  // The response has no headers, so no length is announced and the limit can be enforced only by
  // counting the bytes that arrive.
  downloader->didReceiveResponse(*connection, pf::net::URLResponse::http(*pf::URL::parse(url), 200, {}));
  downloader->didReceiveData(*connection, "0123456789");
  EXPECT_TRUE(completions.empty());
  // The ten bytes before were exactly the limit and passed. This eleventh byte goes over it, and
  // the failure is reported inside the call.
  downloader->didReceiveData(*connection, "x");
  ASSERT_EQ(1u, completions.size());
  expectFailure(completions[0], url, "下载失败");
  EXPECT_EQ(nullptr, downloader->connection());
}

TEST(DownloadCapTest, SettingOrDefault) {
  EXPECT_EQ(4u * 1024 * 1024, VOVDownLoadMG::maxBytes());
  // An empty, non-numeric, zero or negative setting gives the default, and so does a number with
  // letters after it: "12x" is not read as 12.
  for (const char* bad : {"", "abc", "0", "-5", "12x"}) {
    ::setenv("BRENOXA_SETTING_VsecAlgorithmDownloadMaxBytes", bad, 1);
    EXPECT_EQ(kVsecAlgorithmDownloadDefaultMaxBytes, VOVDownLoadMG::maxBytes()) << bad;
  }
  ::setenv("BRENOXA_SETTING_VsecAlgorithmDownloadMaxBytes", "2048", 1);
  EXPECT_EQ(2048u, VOVDownLoadMG::maxBytes());
}

}  // namespace
}  // namespace vsec

// The socket URL-scheme registry: URLs between two registries (two apps)
// over the device directory's sockets, claims withdrawn when an app goes,
// and peers that send garbage.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/KeptFiles.h"
#include "platform/foundation/Log.h"
#include "platform/uikit/SocketURLSchemeRegistry.h"
#include "tests/platform/uikit/UIKitFixtures.h"

namespace pf {
namespace {

using testing::ScopedDeviceDir;

TEST(SocketURLSchemeRegistryTest, UrlReachesTheHandlerOfAnotherRegistry) {
  ScopedDeviceDir device;
  auto a = std::make_unique<SocketURLSchemeRegistry>();
  SocketURLSchemeRegistry b;
  std::vector<std::string> got;
  ASSERT_TRUE(a->registerScheme("AppA", "com.example.a", [&](const std::string& url,
                                                             const std::string& source) {
    got.push_back(url + " from " + source);
    return true;
  }));
  EXPECT_TRUE(b.canOpenScheme("appa"));
  EXPECT_EQ(b.ownerOfScheme("appa"), "com.example.a");
  EXPECT_FALSE(b.canOpenScheme("appb"));
  EXPECT_FALSE(b.open("appb://x", "com.example.b"));

  ASSERT_TRUE(b.open("appa://pay/?ret=0", "com.example.b"));
  EXPECT_TRUE(got.empty()) << "never inline";
  ASSERT_TRUE(testing::pumpUntil([&] { return !got.empty(); }));
  EXPECT_EQ(got[0], "appa://pay/?ret=0 from com.example.b");

  struct stat st {};
  ASSERT_EQ(::stat((device.path() + "/URLSchemes/com.example.a.sock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((device.path() + "/URLSchemes/appa.scheme").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  a.reset();
  EXPECT_FALSE(b.canOpenScheme("appa")) << "claim withdrawn";
  EXPECT_FALSE(b.open("appa://x", "com.example.b"));
}

TEST(SocketURLSchemeRegistryTest, GarbageFromAPeerIsDropped) {
  ScopedDeviceDir device;
  SocketURLSchemeRegistry a;
  int calls = 0;
  ASSERT_TRUE(a.registerScheme("appa", "com.example.a", [&](auto&, auto&) { return ++calls, true; }));
  // A peer announcing a 4 GiB URL, then one that hangs up mid-frame.
  for (std::uint32_t len : {0xFFFFFFFFu, 100u}) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = device.path() + "/URLSchemes/com.example.a.sock";
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::write(fd, &len, sizeof len), static_cast<ssize_t>(sizeof len));
    ::close(fd);
  }
  SocketURLSchemeRegistry b;
  ASSERT_TRUE(b.open("appa://ok", "b"));
  ASSERT_TRUE(testing::pumpUntil([&] { return calls == 1; }));
  testing::mainTurn();
  EXPECT_EQ(calls, 1);
}

// A claim file this run cannot read is another app's as far as it knows: it
// stays as it is for the run. A claim whose writer was killed before its
// rename leaves a temporary that the next registry removes.
TEST(SocketURLSchemeRegistryTest, AClaimThatCannotBeReadStaysAndHalfWrittenOnesGo) {
  ScopedDeviceDir device;
  const std::string folder = device.path() + "/URLSchemes";
  SocketURLSchemeRegistry first;
  const std::string claim = folder + "/appa.scheme";
  testing::writeFile(claim, "com.example.a");
  testing::writeFile(folder + "/.appb.scheme.tmp-Zx81Qa", "com.exa");
  LogCapture log;
  KeptFiles::setReadFaultForTesting([&](const std::string& p) { return p.ends_with("/appa.scheme") ? EIO : 0; });
  EXPECT_FALSE(first.canOpenScheme("appa"));
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].find("Input/output error"), std::string::npos);
  KeptFiles::setReadFaultForTesting(nullptr);
  EXPECT_FALSE(first.registerScheme("appa", "com.example.b", [](auto&, auto&) { return true; }));
  EXPECT_EQ(testing::readFile(claim), "com.example.a");

  SocketURLSchemeRegistry next;
  struct stat st {};
  EXPECT_NE(::lstat((folder + "/.appb.scheme.tmp-Zx81Qa").c_str(), &st), 0);
  EXPECT_EQ(::lstat(claim.c_str(), &st), 0);
  KeptFiles::forgetHeldFilesForTesting();
}

}  // namespace
}  // namespace pf

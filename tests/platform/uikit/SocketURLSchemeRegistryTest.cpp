// The socket URL-scheme registry: URLs between two registries (two apps)
// over the device directory's sockets, claims withdrawn when an app goes,
// and peers that send garbage.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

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

}  // namespace
}  // namespace pf

// Device and network facts on Linux sources: the configured Wi-Fi interface,
// address helpers, reachability of a host, the public address lookup and
// the cellular wake-up against loopback stand-ins.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "VsecSecurity/Common/DeviceFacts/UIDevice+VOVHardware.h"
#include "VsecSecurity/Common/DeviceFacts/UIDevice+VOVReachability.h"
#include "VsecSecurity/Common/DeviceFacts/wwanconnect.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Settings.h"
#include "sim/HttpServer.h"
#include "tests/support/ClosedPort.h"
#include "tests/support/TestSupport.h"

namespace vsec {
namespace {

// The value goes through the process environment, under the name pf::Settings derives from the
// key. The final 1 overwrites an earlier value, which tests that set one key twice rely on. The
// value stays after the test ends, so a test that depends on a setting must set it first.
void setFactSetting(const char* key, const std::string& value) {
  ::setenv(pf::Settings::environmentName(key).c_str(), value.c_str(), 1);
}

// A TCP listener on loopback that accepts nothing itself (the kernel
// completes the handshake).
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    // sin_port stays zero from the initialiser, so the kernel picks a free port and no fixed
    // number can clash with another process.
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&in), sizeof in);
    ::listen(fd_, 4);
    // The chosen port is known only after the bind, so it is read back here; len has to hold the
    // buffer's size on entry.
    socklen_t len = sizeof in;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&in), &len);
    port_ = ntohs(in.sin_port);
  }
  ~Listener() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(DeviceFactsTest, WiFiFactsComeFromTheConfiguredInterface) {
  pf::LogCapture log;
  setFactSetting(kVsecWiFiInterfaceSetting, "lo");
  // Loopback has a link-layer address of zeros and no Wi-Fi IPv4 address.
  EXPECT_EQ("00:00:00:00:00:00", VOVHardware::macaddress().value_or("none"));
  EXPECT_FALSE(VOVReachability::localWiFiIPAddress().has_value());
  EXPECT_FALSE(VOVReachability::activeWLAN());

  // With no such interface the address is absent altogether, unlike loopback, which has one made
  // of zeros.
  setFactSetting(kVsecWiFiInterfaceSetting, "nosuch9");
  EXPECT_FALSE(VOVHardware::macaddress().has_value());
  EXPECT_TRUE(log.contains("Error: if_nametoindex error"));
  EXPECT_FALSE(VOVReachability::localWiFiIPAddresses().has_value());
}

TEST(DeviceFactsTest, AddressHelpersReadAndWriteIPv4SocketAddresses) {
  sockaddr_in in{};
  // Set before the parse, to show that addressFromString fills in the family and the address but
  // leaves the port alone.
  in.sin_port = htons(8080);
  ASSERT_TRUE(VOVReachability::addressFromString("192.0.2.7", &in));
  EXPECT_EQ(AF_INET, in.sin_family);
  EXPECT_EQ(8080, ntohs(in.sin_port));  // left as it was
  EXPECT_EQ("192.0.2.7:8080", VOVReachability::stringFromAddress(reinterpret_cast<sockaddr*>(&in)).value_or(""));
  const pf::Data data = VOVReachability::dataFromAddress(in);
  // The data is the whole sockaddr_in: 2 bytes of family, 2 of port, 4 of address and 8 of
  // padding.
  EXPECT_EQ(16u, data.size());
  EXPECT_EQ("192.0.2.7", VOVReachability::addressFromData(data).value_or(""));
  EXPECT_EQ("8080", VOVReachability::portFromData(data).value_or(""));

  // Refused in turn: nothing at all, three parts instead of four, a name (no lookup is made), and
  // a part above 255.
  for (const char* bad : {"", "192.0.2", "host.example", "256.1.1.1"}) {
    EXPECT_FALSE(VOVReachability::addressFromString(bad, &in)) << bad;
  }
  EXPECT_FALSE(VOVReachability::stringFromAddress(nullptr).has_value());
  // Only the family tells the helper what the pointer leads to, so an IPv6 address must give no
  // text rather than be read as IPv4.
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  EXPECT_FALSE(VOVReachability::stringFromAddress(reinterpret_cast<sockaddr*>(&v6)).has_value());
  EXPECT_FALSE(VOVReachability::addressFromData(std::nullopt).has_value());
  // Three bytes end before the port field does, so there is no port to read.
  EXPECT_FALSE(VOVReachability::portFromData(pf::Data(3, 0)).has_value());
}

TEST(DeviceFactsTest, LoopbackHostIsAvailable) {
  EXPECT_EQ("127.0.0.1", VOVReachability::getIPAddressForHost("localhost").value_or(""));
  EXPECT_TRUE(VOVReachability::hostAvailable("127.0.0.1"));
}

TEST(DeviceFactsTest, PublicAddressComesFromTheConfiguredService) {
  auto server = sim::HttpServer::start();
  sim::Reply reply;
  reply.body = "203.0.113.9";
  reply.contentType = "text/plain";
  server->route("GET", "/ip", reply);
  setFactSetting(kVsecPublicAddressURLSetting, server->url("/ip"));
  EXPECT_EQ("203.0.113.9", VOVReachability::publicAddressLookup());

  // A failed fetch answers the error's description.
  const pf::testing::ClosedPort closed;
  setFactSetting(kVsecPublicAddressURLSetting, closed.url("/ip"));
  // The lookup returns a plain string in both cases, so a caller can tell failure from an address
  // only by the text.
  const std::string failed = VOVReachability::publicAddressLookup();
  EXPECT_NE(std::string::npos, failed.find("Error")) << failed;
}

// refCon is the pointer handed to ConnectWWAN, here the test's own counter, which must outlive the
// connection.
void countingCallback(void* refCon) { ++*static_cast<int*>(refCon); }

TEST(DeviceFactsTest, WakeUpConnectsToTheConfiguredHostAndStops) {
  pf::LogCapture log;
  Listener listener;
  int called = 0;
  WWANConnectionRecord* record =
      ConnectWWAN(&countingCallback, &called, "127.0.0.1:" + std::to_string(listener.port()));
  ASSERT_NE(nullptr, record);
  EXPECT_TRUE(record->isConnected);
  // Nothing is pumped in between, so the callback has already run, once, by the time ConnectWWAN
  // returns.
  EXPECT_EQ(1, called);
  EXPECT_TRUE(log.contains("write stream connected"));
  EXPECT_TRUE(log.contains("MyCFWriteStreamClientCallBack entered - event is 1"));
  StopWWAN(record);
  EXPECT_TRUE(log.contains("stopWWAN entered"));

  // The kept record of forceWWAN, to the host of the setting.
  setFactSetting(kVsecWWANWakeHostSetting, "127.0.0.1:" + std::to_string(listener.port()));
  // No record is passed out here; shutdownWWAN takes no argument and ends the connection that
  // forceWWAN keeps.
  EXPECT_TRUE(VOVReachability::forceWWAN());
  VOVReachability::shutdownWWAN();
}

TEST(DeviceFactsTest, WakeUpToAClosedPortFails) {
  pf::LogCapture log;
  const pf::testing::ClosedPort closed;
  int called = 0;
  // Failure shows as a null record and a callback that never ran, so there is nothing to hand to
  // StopWWAN.
  EXPECT_EQ(nullptr, ConnectWWAN(&countingCallback, &called, closed.hostAndPort()));
  EXPECT_EQ(0, called);
  EXPECT_TRUE(log.containsFragment("write stream error"));
  EXPECT_TRUE(log.contains("after CFRunLoopRun - returning"));
}

}  // namespace
}  // namespace vsec

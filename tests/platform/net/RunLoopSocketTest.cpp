// pf::RunLoopSocket: callbacks fire once per enable, on the scheduled loop
// and only in its modes.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/foundation/RunLoop.h"
#include "platform/net/RunLoopSocket.h"

namespace {

// Port 0, left by the zeroed address, lets the kernel pick a free port. getsockname then reads
// that port back into the same struct, and it is returned in host byte order, which sendTo
// expects.
std::uint16_t bindLoopback(int fd) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

// Sends one byte from a short-lived socket of its own, so the socket under test only ever becomes
// readable through its peer.
void sendTo(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  ::sendto(fd, "x", 1, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::close(fd);
}

TEST(RunLoopSocket, CallbacksFireOncePerEnable) {
  auto& loop = pf::RunLoop::current();
  int reads = 0, writes = 0;
  auto socket = pf::RunLoopSocket::create(AF_INET, SOCK_DGRAM, 0,
                                          [&](pf::RunLoopSocket&, pf::RunLoopSocket::Callback kind) {
                                            (kind == pf::RunLoopSocket::kReadCallback ? reads : writes)++;
                                          });
  ASSERT_TRUE(socket);
  EXPECT_NE(::fcntl(socket->fd(), F_GETFL) & O_NONBLOCK, 0);
  std::uint16_t port = bindLoopback(socket->fd());
  socket->schedule(loop, {pf::RunLoop::kDefaultMode});

  // A fresh datagram socket is writable at once, so this callback needs no traffic. It uses up the
  // write enable, which is why writes stays at 1 to the end.
  ASSERT_TRUE(loop.runUntil([&] { return writes == 1; }, 30));
  sendTo(port);
  ASSERT_TRUE(loop.runUntil([&] { return reads == 1; }, 30));
  // The datagram is still unread, yet nothing fires until the owner asks.
  for (int i = 0; i < 5; ++i) loop.runMode(pf::RunLoop::kDefaultMode, 0);
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(socket->enabledCallbacks(), 0u);
  // The first datagram still waits in the socket, so enabling reads again is enough for a second
  // callback without another send.
  socket->enableCallbacks(pf::RunLoopSocket::kReadCallback);
  ASSERT_TRUE(loop.runUntil([&] { return reads == 2; }, 30));
  EXPECT_EQ(writes, 1);

  // Another mode does not serve it.
  socket->schedule(loop, {"other"});
  // The second schedule() replaced the default mode instead of adding to it, so the turns below
  // must leave reads at 2.
  socket->enableCallbacks(pf::RunLoopSocket::kReadCallback);
  for (int i = 0; i < 5; ++i) loop.runMode(pf::RunLoop::kDefaultMode, 0);
  EXPECT_EQ(reads, 2);
  ASSERT_TRUE(loop.runUntil([&] { return reads == 3; }, 30, "other"));

  socket->invalidate();
  EXPECT_FALSE(socket->isValid());
  EXPECT_EQ(socket->fd(), -1);
  // A second invalidate() must do no harm.
  socket->invalidate();
}

}  // namespace

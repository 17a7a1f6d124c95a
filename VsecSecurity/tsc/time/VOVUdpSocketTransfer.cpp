// VOVUdpSocket: queued sends and receives, their time-outs and the native
// sockets' read and write callbacks.
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "VsecSecurity/tsc/time/VOVUdpSocket.h"
#include "VsecSecurity/tsc/time/internal/UdpAddress.h"

namespace vsec {
namespace {

pf::ErrorPtr posixError(int err) {
  return pf::Error::withMessage("NSPOSIXErrorDomain", err, std::strerror(err));
}

// A zero timeout makes this a peek that never blocks the run loop. POLLERR is reported without
// being asked for and counts as ready, so that a pending socket error is picked up by the next
// send or receive instead of leaving the packet waiting.
bool pollReady(int fd, short events) {
  pollfd p{fd, events, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (events | POLLERR));
}

pf::Data addressBytes(const void* addr, std::size_t len) {
  const auto* b = static_cast<const std::uint8_t*>(addr);
  return pf::Data(b, b + len);
}

}  // namespace

// ---- sending ----

bool VOVUdpSocket::sendData(const pf::Data& data, double timeout, std::int64_t tag) {
  if (data.empty() || (theFlags_ & (kForbidSendReceive | kDidClose))) return false;
  // This form carries no destination, so it needs a connected socket; the two forms below that
  // name one are refused once connected.
  if (!(theFlags_ & kDidConnect)) return false;
  auto packet = std::make_shared<VOVAsyncSendPacket>();
  packet->buffer = data;
  packet->timeout = timeout;
  packet->tag = tag;
  theSendQueue_.push_back(std::move(packet));
  scheduleDequeueSend();
  return true;
}

bool VOVUdpSocket::sendData(const pf::Data& data, const std::string& host, std::uint16_t port,
                            double timeout, std::int64_t tag) {
  if (data.empty() || (theFlags_ & (kForbidSendReceive | kDidClose))) return false;
  if (theFlags_ & kDidConnect) return false;
  udp::Addresses addr;
  // The lookup happens here, on the calling thread and before queuing, so an unresolvable host is
  // refused at once and never reaches the delegate.
  if (udp::convertForSendHost(host, port, addr) != 0) return false;
  pf::Data address;
  if (addr.v4 && theSocket4_) {
    address = addressBytes(&*addr.v4, sizeof *addr.v4);
  } else if (addr.v6 && theSocket6_) {
    address = addressBytes(&*addr.v6, sizeof *addr.v6);
  } else {
    return false;
  }
  auto packet = std::make_shared<VOVAsyncSendPacket>();
  packet->buffer = data;
  packet->address = std::move(address);
  packet->timeout = timeout;
  packet->tag = tag;
  theSendQueue_.push_back(std::move(packet));
  scheduleDequeueSend();
  return true;
}

bool VOVUdpSocket::sendData(const pf::Data& data, const pf::Data& remoteAddr, double timeout,
                            std::int64_t tag) {
  if (data.empty() || (theFlags_ & (kForbidSendReceive | kDidClose))) return false;
  if (theFlags_ & kDidConnect) return false;
  // The family is told from the length alone. The matching socket must exist, because
  // socketForPacket hands a packet to the sole remaining socket without looking at its address.
  if (remoteAddr.size() == sizeof(sockaddr_in)) {
    if (!theSocket4_) return false;
  } else if (remoteAddr.size() == sizeof(sockaddr_in6)) {
    if (!theSocket6_) return false;
  } else {
    return false;
  }
  auto packet = std::make_shared<VOVAsyncSendPacket>();
  packet->buffer = data;
  packet->address = remoteAddr;
  packet->timeout = timeout;
  packet->tag = tag;
  theSendQueue_.push_back(std::move(packet));
  scheduleDequeueSend();
  return true;
}

// The flag stands for a dequeue that is already on its way, so a burst of sends asks for one;
// maybeDequeueSend clears it first, which lets work done during its run ask for the next.
void VOVUdpSocket::scheduleDequeueSend() {
  if (theFlags_ & kDequeueSendScheduled) return;
  theFlags_ |= kDequeueSendScheduled;
  performInModes(&VOVUdpSocket::maybeDequeueSend);
}

void VOVUdpSocket::maybeDequeueSend() {
  theFlags_ &= ~kDequeueSendScheduled;
  // One packet is in flight at a time. Returning loses nothing, since doSend and doSendTimeout
  // schedule another dequeue once they finish with it.
  if (theCurrentSend_) return;
  if (!theSendQueue_.empty()) {
    theCurrentSend_ = theSendQueue_.front();
    theSendQueue_.pop_front();
    // A negative timeout means no limit, while 0 still arms a timer. It is armed before doSend so
    // that a packet which must wait for a writable socket is covered too.
    if (theCurrentSend_->timeout >= 0) {
      theSendTimer_ = addTimerInModes(theCurrentSend_->timeout, &VOVUdpSocket::doSendTimeout);
    }
    doSend(socketForPacket(*theCurrentSend_));
  } else if (theFlags_ & kCloseAfterSends) {
    // Reached with the send side drained. With both close flags set the receive side must be
    // drained as well; maybeDequeueReceive makes the same test from its side, so whichever
    // finishes last closes.
    if (theFlags_ & kCloseAfterReceives) {
      if (theReceiveQueue_.empty() && !theCurrentReceive_) close();
    } else {
      close();
    }
  }
}

// Null when neither socket exists, which doSend checks. With both open, a packet without an
// address goes to the IPv6 one.
pf::RunLoopSocket* VOVUdpSocket::socketForPacket(const VOVAsyncSendPacket& packet) const {
  if (!theSocket4_) return theSocket6_.get();
  if (!theSocket6_) return theSocket4_.get();
  return packet.address.size() == sizeof(sockaddr_in) ? theSocket4_.get() : theSocket6_.get();
}

bool VOVUdpSocket::canAcceptBytes(pf::RunLoopSocket* sock) const {
  std::uint16_t bit = sock == theSocket4_.get() ? kSock4CanAcceptBytes : kSock6CanAcceptBytes;
  return (theFlags_ & bit) || pollReady(sock->fd(), POLLOUT);
}

bool VOVUdpSocket::hasBytesAvailable(pf::RunLoopSocket* sock) const {
  std::uint16_t bit = sock == theSocket4_.get() ? kSock4HasBytesAvailable : kSock6HasBytesAvailable;
  return (theFlags_ & bit) || pollReady(sock->fd(), POLLIN);
}

void VOVUdpSocket::doSend(pf::RunLoopSocket* sock) {
  if (!theCurrentSend_ || !sock || sock != socketForPacket(*theCurrentSend_)) return;
  // The packet stays current; the write callback brings it back here through doSocketCallback,
  // unless its timer fires first.
  if (!canAcceptBytes(sock)) {
    sock->enableCallbacks(pf::RunLoopSocket::kReadCallback | pf::RunLoopSocket::kWriteCallback);
    return;
  }
  const auto& packet = *theCurrentSend_;
  ssize_t sent;
  if (theFlags_ & kDidConnect) {
    sent = ::send(sock->fd(), packet.buffer.data(), packet.buffer.size(), MSG_NOSIGNAL);
  } else {
    sent = ::sendto(sock->fd(), packet.buffer.data(), packet.buffer.size(), MSG_NOSIGNAL,
                    reinterpret_cast<const sockaddr*>(packet.address.data()),
                    static_cast<socklen_t>(packet.address.size()));
  }
  int err = errno;
  theFlags_ &= ~(sock == theSocket4_.get() ? kSock4CanAcceptBytes : kSock6CanAcceptBytes);
  if (sent < 0) {
    failCurrentSend(posixError(err));
  } else {
    // The system gives an unbound UDP socket a local port on its first send, so from here on it
    // counts as bound.
    theFlags_ |= kDidBind;
    completeCurrentSend();
  }
  scheduleDequeueSend();
}

// The packet stays current while the delegate runs, so a sendData made there only queues. The
// delegate may also close the socket, hence the check that the same packet is still current before
// it is ended; the local copy keeps it alive meanwhile.
void VOVUdpSocket::completeCurrentSend() {
  auto packet = theCurrentSend_;
  if (auto d = lockedDelegate()) d->onUdpSocketDidSendDataWithTag(*this, packet->tag);
  if (theCurrentSend_ == packet) endCurrentSend();
}

void VOVUdpSocket::failCurrentSend(const pf::ErrorPtr& error) {
  auto packet = theCurrentSend_;
  if (auto d = lockedDelegate()) d->onUdpSocketDidNotSendDataWithTagDueToError(*this, packet->tag, error);
  if (theCurrentSend_ == packet) endCurrentSend();
}

void VOVUdpSocket::endCurrentSend() {
  // Stopped together with its packet, so that it cannot fire during a later one.
  if (theSendTimer_) {
    theSendTimer_->invalidate();
    theSendTimer_.reset();
  }
  theCurrentSend_.reset();
}

void VOVUdpSocket::doSendTimeout(pf::RunLoop::Timer& timer) {
  if (&timer != theSendTimer_.get() || !theCurrentSend_) return;
  failCurrentSend(pf::Error::withMessage(kVOVUdpSocketErrorDomain, VOVUdpSocketSendTimeoutError,
                                         "Send operation timed out"));
  scheduleDequeueSend();
}

// ---- receiving ----

void VOVUdpSocket::receiveWithTimeout(double timeout, std::int64_t tag) {
  if (theFlags_ & (kForbidSendReceive | kDidClose)) return;
  auto packet = std::make_shared<VOVAsyncReceivePacket>();
  packet->timeout = timeout;
  packet->tag = tag;
  theReceiveQueue_.push_back(std::move(packet));
  scheduleDequeueReceive();
}

void VOVUdpSocket::scheduleDequeueReceive() {
  if (theFlags_ & kDequeueReceiveScheduled) return;
  theFlags_ |= kDequeueReceiveScheduled;
  performInModes(&VOVUdpSocket::maybeDequeueReceive);
}

void VOVUdpSocket::maybeDequeueReceive() {
  theFlags_ &= ~kDequeueReceiveScheduled;
  if (theCurrentReceive_) return;
  if (!theReceiveQueue_.empty()) {
    theCurrentReceive_ = theReceiveQueue_.front();
    theReceiveQueue_.pop_front();
    if (theCurrentReceive_->timeout >= 0) {
      theReceiveTimer_ = addTimerInModes(theCurrentReceive_->timeout, &VOVUdpSocket::doReceiveTimeout);
    }
    // The family read first alternates from one receive to the next, so steady traffic on one
    // socket cannot starve the other. If the first call completes the receive, the second finds
    // none current and returns at once.
    if (theFlags_ & kFlipFlop) {
      doReceive4();
      doReceive6();
    } else {
      doReceive6();
      doReceive4();
    }
    theFlags_ ^= kFlipFlop;
  } else if (theFlags_ & kCloseAfterReceives) {
    if (theFlags_ & kCloseAfterSends) {
      if (theSendQueue_.empty() && !theCurrentSend_) close();
    } else {
      close();
    }
  }
}

void VOVUdpSocket::doReceive4() {
  if (theSocket4_) doReceive(theSocket4_.get());
}

void VOVUdpSocket::doReceive6() {
  if (theSocket6_) doReceive(theSocket6_.get());
}

void VOVUdpSocket::doReceive(pf::RunLoopSocket* sock) {
  if (!theCurrentReceive_) return;  // the datagram waits for the next dequeue
  // Keep the native socket alive: a delegate may close this object meanwhile.
  auto keep = sock->shared_from_this();
  const std::uint16_t waitingBit =
      sock == theSocket4_.get() ? kSock4HasBytesAvailable : kSock6HasBytesAvailable;
  while (theCurrentReceive_ && sock->isValid() && hasBytesAvailable(sock)) {
    pf::Data buf(maxReceiveBufferSize_);
    sockaddr_storage from{};
    socklen_t fromLen = sizeof from;
    // MSG_DONTWAIT matters because the readiness bit can be out of date; a blocking read would
    // then hold up the run loop. The EAGAIN case below leaves the loop to wait for the next
    // callback.
    ssize_t n = ::recvfrom(sock->fd(), buf.data(), buf.size(), MSG_DONTWAIT,
                           reinterpret_cast<sockaddr*>(&from), &fromLen);
    int err = errno;
    theFlags_ &= ~waitingBit;
    if (n < 0) {
      if (err == EAGAIN || err == EWOULDBLOCK) break;
      failCurrentReceive(posixError(err));
      scheduleDequeueReceive();
      return;
    }
    std::string host;
    std::uint16_t port = 0;
    if (from.ss_family == AF_INET) {
      host = addressHost4(reinterpret_cast<sockaddr_in*>(&from));
      port = ntohs(reinterpret_cast<sockaddr_in*>(&from)->sin_port);
    } else if (from.ss_family == AF_INET6) {
      host = addressHost6(reinterpret_cast<sockaddr_in6*>(&from));
      port = ntohs(reinterpret_cast<sockaddr_in6*>(&from)->sin6_port);
    }
    // A connected socket takes datagrams from its peer only: connected to port 123, one from port
    // 5000 of the same host is dropped and the loop reads on with the receive still pending.
    bool forReceive = !(theFlags_ & kDidConnect) ||
                      (host == connectedHost() && port == connectedPort());
    if (!forReceive) continue;
    // An empty datagram, with n 0, is a valid one and is delivered as empty data.
    buf.resize(static_cast<std::size_t>(n));
    theCurrentReceive_->buffer = std::move(buf);
    theCurrentReceive_->host = host;
    theCurrentReceive_->port = port;
    if (maybeCompleteCurrentReceive()) {
      scheduleDequeueReceive();
      return;
    }
    // The delegate refused the datagram, so the receive stays current with its timer running and
    // the loop tries the next one; the check is needed as the delegate may have ended the receive.
    if (theCurrentReceive_) {
      theCurrentReceive_->buffer.reset();
      theCurrentReceive_->host.clear();
      theCurrentReceive_->port = 0;
    }
  }
  if (sock->isValid()) {
    sock->enableCallbacks(pf::RunLoopSocket::kReadCallback | pf::RunLoopSocket::kWriteCallback);
  }
}

// Without a delegate the datagram counts as taken and the receive ends. A delegate answering false
// leaves it current, which doReceive uses to keep reading. The local pointer keeps the buffer
// valid during the call even if the receive is dropped there.
bool VOVUdpSocket::maybeCompleteCurrentReceive() {
  auto packet = theCurrentReceive_;
  if (auto d = lockedDelegate()) {
    bool take = d->onUdpSocketDidReceiveDataWithTagFromHostPort(*this, *packet->buffer, packet->tag,
                                                                packet->host, packet->port);
    if (!take) return false;
  }
  if (theCurrentReceive_ == packet) endCurrentReceive();
  return true;
}

void VOVUdpSocket::failCurrentReceive(const pf::ErrorPtr& error) {
  auto packet = theCurrentReceive_;
  if (auto d = lockedDelegate()) {
    d->onUdpSocketDidNotReceiveDataWithTagDueToError(*this, packet->tag, error);
  }
  if (theCurrentReceive_ == packet) endCurrentReceive();
}

void VOVUdpSocket::endCurrentReceive() {
  if (theReceiveTimer_) {
    theReceiveTimer_->invalidate();
    theReceiveTimer_.reset();
  }
  theCurrentReceive_.reset();
}

void VOVUdpSocket::doReceiveTimeout(pf::RunLoop::Timer& timer) {
  if (&timer != theReceiveTimer_.get() || !theCurrentReceive_) return;
  failCurrentReceive(pf::Error::withMessage(kVOVUdpSocketErrorDomain, VOVUdpSocketReceiveTimeoutError,
                                            "Receive operation timed out"));
  scheduleDequeueReceive();
}

// ---- native socket events ----

void VOVUdpSocket::doSocketCallback(pf::RunLoopSocket& sock, pf::RunLoopSocket::Callback kind) {
  const bool is4 = &sock == theSocket4_.get();
  if (!is4 && &sock != theSocket6_.get()) return;
  if (kind == pf::RunLoopSocket::kWriteCallback) {
    theFlags_ |= is4 ? kSock4CanAcceptBytes : kSock6CanAcceptBytes;
    doSend(&sock);
  } else if (kind == pf::RunLoopSocket::kReadCallback) {
    // Recorded even with no receive pending: doReceive then returns at once, and the next dequeued
    // receive finds the bit and reads straight away.
    theFlags_ |= is4 ? kSock4HasBytesAvailable : kSock6HasBytesAvailable;
    doReceive(&sock);
  }
}

}  // namespace vsec

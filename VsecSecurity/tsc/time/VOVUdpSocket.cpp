// VOVUdpSocket: creation, binding, connecting, multicast, closing, moving and
// the information calls. Sending and receiving are in VOVUdpSocketTransfer.cpp.
#include "VsecSecurity/tsc/time/VOVUdpSocket.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "VsecSecurity/tsc/time/internal/UdpAddress.h"
#include "platform/foundation/Clock.h"

namespace vsec {
namespace {

// Errors built here carry the socket's own domain. Resolver failures and failed socket options use
// the NetDB and POSIX domains instead, so a code has to be read together with its domain.
pf::ErrorPtr socketError(std::int64_t code, const char* text) {
  return pf::Error::withMessage(kVOVUdpSocketErrorDomain, code, text);
}

// Callers may pass null when they want no details, so errors in this part of the class are stored
// through this check rather than by writing to the pointer directly.
void setError(pf::ErrorPtr* out, pf::ErrorPtr e) {
  if (out) *out = std::move(e);
}

// Reports a failed bind or connect system call with one fixed text.
pf::ErrorPtr generalError() { return socketError(VOVUdpSocketCFSocketError, "General CFSocket error"); }
// Used when an address needs IPv4 but the object holds no IPv4 socket, either because it was not
// created or because an earlier step settled on IPv6 and closed it.
pf::ErrorPtr ipv4Unavailable() {
  return socketError(VOVUdpSocketIPv4Unavailable,
                     "IPv4 is unavailable due to binding/connecting using IPv6 only");
}
pf::ErrorPtr ipv6Unavailable() {
  return socketError(VOVUdpSocketIPv6Unavailable,
                     "IPv6 is unavailable due to binding/connecting using IPv4 only or is not "
                     "supported on this platform");
}

}  // namespace

// ---- creation ----

std::shared_ptr<VOVUdpSocket> VOVUdpSocket::initWithDelegate(
    std::weak_ptr<VOVUdpSocketDelegate> delegate, std::int64_t userData, bool enableIPv4,
    bool enableIPv6) {
  // The object must already be owned by a shared_ptr before the handler below is built, because
  // the handler refers to it through a weak_ptr.
  auto self = std::make_shared<VOVUdpSocket>(Tag{}, std::move(delegate), userData);
  std::weak_ptr<VOVUdpSocket> weak = self;
  // Both sockets get the same handler, and the sock argument tells doSocketCallback which one the
  // event is for. The capture is weak because this object owns the sockets; a strong one would
  // form an ownership cycle and keep the object from being destroyed.
  auto handler = [weak](pf::RunLoopSocket& sock, pf::RunLoopSocket::Callback kind) {
    // The socket object stays alive for the whole event.
    if (auto strong = weak.lock()) strong->doSocketCallback(sock, kind);
  };
  // A family that is not enabled leaves its pointer null, and the other methods test these
  // pointers to learn which families are in use.
  if (enableIPv4) self->theSocket4_ = pf::RunLoopSocket::create(AF_INET, SOCK_DGRAM, IPPROTO_UDP, handler);
  if (enableIPv6) self->theSocket6_ = pf::RunLoopSocket::create(AF_INET6, SOCK_DGRAM, IPPROTO_UDP, handler);
  // The IPv6 socket carries IPv6 only, so both families can bind one port.
  if (self->theSocket6_) {
    // Set at creation because the option has to be in place before the socket is bound.
    int on = 1;
    ::setsockopt(self->theSocket6_->fd(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  }
  // The creating thread's loop becomes the owner. Loop and modes must both be set before
  // scheduleSources, which does nothing without a loop and passes the modes on.
  self->theRunLoop_ = pf::RunLoop::current().shared_from_this();
  self->theRunLoopModes_ = {pf::RunLoop::kDefaultMode};
  self->scheduleSources();
  return self;
}

std::shared_ptr<VOVUdpSocket> VOVUdpSocket::init() { return initWithDelegate({}, 0, true, true); }
std::shared_ptr<VOVUdpSocket> VOVUdpSocket::initWithDelegate(std::weak_ptr<VOVUdpSocketDelegate> d) {
  return initWithDelegate(std::move(d), 0, true, true);
}
std::shared_ptr<VOVUdpSocket> VOVUdpSocket::initWithDelegate(std::weak_ptr<VOVUdpSocketDelegate> d,
                                                             std::int64_t userData) {
  return initWithDelegate(std::move(d), userData, true, true);
}
std::shared_ptr<VOVUdpSocket> VOVUdpSocket::initIPv4() { return initWithDelegate({}, 0, true, false); }
std::shared_ptr<VOVUdpSocket> VOVUdpSocket::initIPv6() { return initWithDelegate({}, 0, false, true); }

VOVUdpSocket::VOVUdpSocket(Tag, std::weak_ptr<VOVUdpSocketDelegate> delegate, std::int64_t userData)
    : theDelegate_(std::move(delegate)), theUserData_(userData) {}

// A socket torn down by its last owner closes without telling its delegate:
// every perform aimed at it is cancelled, the close callback included.
VOVUdpSocket::~VOVUdpSocket() {
  // Performs are cancelled first, while theRunLoop_ still refers to the loop that issued their
  // ids.
  cancelPerforms();
  if (theSendTimer_) theSendTimer_->invalidate();
  if (theReceiveTimer_) theReceiveTimer_->invalidate();
  if (theSocket4_) theSocket4_->invalidate();
  if (theSocket6_) theSocket6_->invalidate();
}

// ---- run-loop bookkeeping ----

void VOVUdpSocket::scheduleSources() {
  // Also run after a move, when the sockets have been taken off the old loop and theRunLoop_ and
  // theRunLoopModes_ hold the new values.
  if (!theRunLoop_) return;
  if (theSocket4_) theSocket4_->schedule(*theRunLoop_, theRunLoopModes_);
  if (theSocket6_) theSocket6_->schedule(*theRunLoop_, theRunLoopModes_);
}

void VOVUdpSocket::unscheduleSourcesAndTimers() {
  // Detaches the sockets but leaves them open, so bindings and connections survive a move. The two
  // time-out timers are replaced separately by moveTimers.
  if (theSocket4_) theSocket4_->unschedule();
  if (theSocket6_) theSocket6_->unschedule();
}

void VOVUdpSocket::cancelPerforms() {
  // The ids belong to the current theRunLoop_, so this has to run before that pointer is changed;
  // another loop would not know them.
  if (theRunLoop_) {
    for (auto id : pendingPerforms_) theRunLoop_->cancelPerform(id);
  }
  pendingPerforms_.clear();
}

// Posts a member function to run on a later turn of the loop and records its id so that a close, a
// move or destruction can cancel it. Returns 0 without posting when there is no loop.
std::uint64_t VOVUdpSocket::performInModes(void (VOVUdpSocket::*op)()) {
  if (!theRunLoop_) return 0;
  std::weak_ptr<VOVUdpSocket> weak = weak_from_this();
  // The callback has to remove its own id from pendingPerforms_, but the id is known only once
  // perform has returned. The shared slot is captured first and filled in afterwards.
  auto slot = std::make_shared<std::uint64_t>(0);
  std::uint64_t id = theRunLoop_->perform(
      [weak, op, slot] {
        auto self = weak.lock();
        if (!self) return;
        auto& pending = self->pendingPerforms_;
        // The id is removed before the operation runs. An operation such as close cancels what is
        // in the list, and it should not find the perform that is currently executing.
        pending.erase(std::remove(pending.begin(), pending.end(), *slot), pending.end());
        ((*self).*op)();
      },
      0, theRunLoopModes_);
  *slot = id;
  pendingPerforms_.push_back(id);
  return id;
}

std::shared_ptr<pf::RunLoop::Timer> VOVUdpSocket::addTimerInModes(
    double seconds, void (VOVUdpSocket::*action)(pf::RunLoop::Timer&)) {
  // Makes a one-shot timer that holds the socket weakly, so a pending time-out does not keep the
  // socket alive. Without a loop the result is null, which moveTimers checks for.
  if (!theRunLoop_) return nullptr;
  std::weak_ptr<VOVUdpSocket> weak = weak_from_this();
  auto timer = theRunLoop_->addTimer(
      seconds, false,
      [weak, action](pf::RunLoop::Timer& t) {
        if (auto self = weak.lock()) ((*self).*action)(t);
      },
      theRunLoopModes_.front());
  // The timer is created in the first mode and the same timer is then added to the rest. With
  // modes A, B and C, it is created in A and the loop adds B and C, giving one timer with one
  // firing date. The mode list must not be empty, since front() is read above.
  for (std::size_t i = 1; i < theRunLoopModes_.size(); ++i) {
    theRunLoop_->addTimer(timer, theRunLoopModes_[i]);
  }
  return timer;
}

// Timers cannot change loops: each is replaced by one with the same firing
// date on the new loop or modes. The date itself is given to the new timer:
// one counted again from the time left would move by however far the clock
// went between the two readings (a virtual clock moved by another thread).
void VOVUdpSocket::moveTimers() {
  // Expects theRunLoop_ and theRunLoopModes_ to hold their new values already, as addTimerInModes
  // reads both. An operation without a time-out has no timer and is passed over.
  auto move = [this](std::shared_ptr<pf::RunLoop::Timer>& timer,
                     void (VOVUdpSocket::*action)(pf::RunLoop::Timer&)) {
    if (!timer) return;
    // The date is read before the old timer is invalidated. If it is 105 and the clock reads 100,
    // the new timer is made with 5 seconds and then set to 105. If it is 98, the delay is clamped
    // to 0 and the date set to 98, so an overdue time-out stays overdue.
    const double date = timer->fireDate();
    timer->invalidate();
    // Made no earlier than the date, then set to it.
    timer = addTimerInModes(std::max(0.0, date - pf::Clock::monotonic()), action);
    if (timer) timer->setFireDate(date);
  };
  move(theSendTimer_, &VOVUdpSocket::doSendTimeout);
  move(theReceiveTimer_, &VOVUdpSocket::doReceiveTimeout);
}

void VOVUdpSocket::performDequeuesAfterMove() {
  // Cancelling the performs may have dropped a waiting dequeue or a pending close, so all three
  // checks are posted again. They go through the loop rather than being called here, so that they
  // run on the new loop and in the new modes.
  performInModes(&VOVUdpSocket::maybeDequeueSend);
  performInModes(&VOVUdpSocket::maybeDequeueReceive);
  performInModes(&VOVUdpSocket::maybeScheduleClose);
}

// Moves sockets, timers and pending work to another loop. Null is refused, and the current loop
// counts as success with nothing disturbed.
bool VOVUdpSocket::moveToRunLoop(pf::RunLoop* runLoop) {
  if (!runLoop) return false;
  if (theRunLoop_.get() == runLoop) return true;
  // Must come before theRunLoop_ is replaced, because the pending ids are valid on the old loop.
  cancelPerforms();
  // The performs these flags stand for have just been cancelled. Left set, they would still claim
  // that a dequeue is on its way.
  theFlags_ &= ~(kDequeueSendScheduled | kDequeueReceiveScheduled);
  unscheduleSourcesAndTimers();
  theRunLoop_ = runLoop->shared_from_this();
  // Comes after the loop is replaced, so that the new timers land on the new loop with their old
  // firing dates.
  moveTimers();
  scheduleSources();
  performDequeuesAfterMove();
  return true;
}

// Follows the same steps as moveToRunLoop, with the modes changing instead of the loop. An empty
// list is refused because addTimerInModes needs a first mode. The comparison is by order too, so
// the same modes in another order go through the full rescheduling.
bool VOVUdpSocket::setRunLoopModes(const std::vector<pf::RunLoop::Mode>& modes) {
  if (modes.empty()) return false;
  if (modes == theRunLoopModes_) return true;
  cancelPerforms();
  theFlags_ &= ~(kDequeueSendScheduled | kDequeueReceiveScheduled);
  unscheduleSourcesAndTimers();
  theRunLoopModes_ = modes;
  moveTimers();
  scheduleSources();
  performDequeuesAfterMove();
  return true;
}

// ---- bind, connect, multicast, broadcast ----

void VOVUdpSocket::failHostConversion(int code, pf::ErrorPtr* error, const std::string& wrap) const {
  // Turns a resolver code into an error whose code is the resolver's own value. With a wrap text
  // such as "Invalid parameter 'group': %@", the first %@ is replaced by the resolver's message,
  // so the caller learns which argument was at fault.
  std::string text = ::gai_strerror(code);
  if (!wrap.empty()) {
    std::string wrapped = wrap;
    auto at = wrapped.find("%@");
    if (at != std::string::npos) wrapped.replace(at, 2, text);
    text = wrapped;
  }
  setError(error, pf::Error::withMessage(kCFStreamErrorDomainNetDB, code, text));
}

bool VOVUdpSocket::bindToPort(std::uint16_t port, pf::ErrorPtr* error) {
  return bindToAddress("", port, error);
}

// Calls in the wrong state throw, while address and system failures return false and fill error.
// The families found for the host decide what remains: an IPv4-only result closes the IPv6 socket,
// an IPv6-only result closes the IPv4 one, and a result with both binds whichever sockets exist.
bool VOVUdpSocket::bindToAddress(const std::string& host, std::uint16_t port, pf::ErrorPtr* error) {
  if (theFlags_ & kDidClose) throw VOVUdpSocketException("The socket is closed.");
  if (theFlags_ & kDidBind) throw VOVUdpSocketException("Cannot bind a socket more than once.");
  if (theFlags_ & kDidConnect) {
    throw VOVUdpSocketException("Cannot bind after connecting. If needed, bind first, then connect.");
  }
  udp::Addresses addr;
  if (int rc = udp::convertForBindHost(host, port, addr); rc != 0) {
    failHostConversion(rc, error);
    return false;
  }
  // SO_REUSEADDR affects the bind call itself, so it is set on both sockets before either is
  // bound.
  int on = 1;
  if (theSocket4_) ::setsockopt(theSocket4_->fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (theSocket6_) ::setsockopt(theSocket6_->fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (addr.v4 && theSocket4_) {
    if (::bind(theSocket4_->fd(), reinterpret_cast<const sockaddr*>(&*addr.v4), sizeof *addr.v4) != 0) {
      setError(error, generalError());
      return false;
    }
    // The host has no IPv6 form, so the IPv6 socket could not share this binding and is closed.
    if (!addr.v6) {
      closeSocket6();
      theFlags_ |= kDidBind;
      return true;
    }
  } else if (addr.v4 && !addr.v6) {
    // The host resolved to IPv4 alone and there is no IPv4 socket, so nothing can be bound. Had it
    // also resolved to IPv6, control would go on to the next block.
    setError(error, ipv4Unavailable());
    return false;
  }
  if (addr.v6) {
    if (!theSocket6_) {
      // The host has both forms but the object holds IPv4 alone. The IPv4 bind above has succeeded
      // by now, so a missing IPv6 socket is no failure.
      if (addr.v4 && theSocket4_) {
        theFlags_ |= kDidBind;
        return true;
      }
      setError(error, ipv6Unavailable());
      return false;
    }
    if (::bind(theSocket6_->fd(), reinterpret_cast<const sockaddr*>(&*addr.v6), sizeof *addr.v6) != 0) {
      setError(error, generalError());
      return false;
    }
    if (!addr.v4) closeSocket4();
  }
  theFlags_ |= kDidBind;
  return true;
}

// A connected object ends up with one family. IPv4 is preferred when the host has an IPv4 address
// and the IPv4 socket exists; otherwise IPv6 is tried. Binding beforehand is allowed, but binding
// afterwards throws.
bool VOVUdpSocket::connectToHost(const std::string& host, std::uint16_t port, pf::ErrorPtr* error) {
  if (theFlags_ & kDidClose) throw VOVUdpSocketException("The socket is closed.");
  if (theFlags_ & kDidConnect) throw VOVUdpSocketException("Cannot connect a socket more than once.");
  udp::Addresses addr;
  if (int rc = udp::convertForSendHost(host, port, addr); rc != 0) {
    failHostConversion(rc, error);
    return false;
  }
  if (addr.v4 && theSocket4_) {
    if (::connect(theSocket4_->fd(), reinterpret_cast<const sockaddr*>(&*addr.v4), sizeof *addr.v4) != 0) {
      setError(error, generalError());
      return false;
    }
    // The peer is reached over IPv4 from here on, so the other socket is dropped and later queries
    // such as hostOf see the connected one.
    closeSocket6();
  } else if (addr.v4 && !addr.v6) {
    setError(error, ipv4Unavailable());
    return false;
  } else if (addr.v6) {
    // Reached when the host has an IPv6 address and either has no IPv4 address or the object has
    // no IPv4 socket.
    if (!theSocket6_) {
      setError(error, ipv6Unavailable());
      return false;
    }
    if (::connect(theSocket6_->fd(), reinterpret_cast<const sockaddr*>(&*addr.v6), sizeof *addr.v6) != 0) {
      setError(error, generalError());
      return false;
    }
    closeSocket4();
  } else {
    return false;
  }
  theFlags_ |= kDidConnect;
  return true;
}

// Connects to a ready-made socket address without any name resolution. The state rules and the
// closing of the other family are the same as in connectToHost.
bool VOVUdpSocket::connectToAddress(const pf::Data& remoteAddr, pf::ErrorPtr* error) {
  if (theFlags_ & kDidClose) throw VOVUdpSocketException("The socket is closed.");
  if (theFlags_ & kDidConnect) throw VOVUdpSocketException("Cannot connect a socket more than once.");
  const auto* addr = reinterpret_cast<const sockaddr*>(remoteAddr.data());
  // The family is chosen by the size of the data: on Linux, 16 bytes means sockaddr_in and 28
  // bytes means sockaddr_in6. Other sizes, empty data included, are rejected as a bad parameter
  // before a system call is made.
  if (remoteAddr.size() == sizeof(sockaddr_in)) {
    if (!theSocket4_) {
      setError(error, ipv4Unavailable());
      return false;
    }
    if (::connect(theSocket4_->fd(), addr, sizeof(sockaddr_in)) != 0) {
      setError(error, generalError());
      return false;
    }
    closeSocket6();
  } else if (remoteAddr.size() == sizeof(sockaddr_in6)) {
    if (!theSocket6_) {
      setError(error, ipv6Unavailable());
      return false;
    }
    if (::connect(theSocket6_->fd(), addr, sizeof(sockaddr_in6)) != 0) {
      setError(error, generalError());
      return false;
    }
    closeSocket4();
  } else {
    setError(error, socketError(VOVUdpSocketBadParameter, "remoteAddr parameter is not a valid address"));
    return false;
  }
  theFlags_ |= kDidConnect;
  return true;
}

bool VOVUdpSocket::joinMulticastGroup(const std::string& group, pf::ErrorPtr* error) {
  return joinMulticastGroup(group, "", error);
}

bool VOVUdpSocket::joinMulticastGroup(const std::string& group, const std::string& address,
                                      pf::ErrorPtr* error) {
  // The socket must be bound and not connected. Group and address are both converted, and a family
  // is used only if the group, the address and an open socket all have it. IPv4 is tried first.
  if (theFlags_ & kDidClose) throw VOVUdpSocketException("The socket is closed.");
  if (!(theFlags_ & kDidBind)) throw VOVUdpSocketException("Must bind a socket before joining a multicast group.");
  if (theFlags_ & kDidConnect) throw VOVUdpSocketException("Cannot join a multicast group if connected.");
  udp::Addresses iface, grp;
  // Port 0 is passed because only the address part of each result is used below.
  if (int rc = udp::convertForBindHost(address, 0, iface); rc != 0) {
    failHostConversion(rc, error, "Invalid parameter 'address': %@");
    return false;
  }
  if (int rc = udp::convertForBindHost(group, 0, grp); rc != 0) {
    failHostConversion(rc, error, "Invalid parameter 'group': %@");
    return false;
  }
  if (theSocket4_ && grp.v4 && iface.v4) {
    ip_mreq req{};
    req.imr_multiaddr = grp.v4->sin_addr;
    req.imr_interface = iface.v4->sin_addr;
    int rc = ::setsockopt(theSocket4_->fd(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &req, sizeof req);
    if (rc != 0) {
      setError(error, pf::Error::withMessage(kCFStreamErrorDomainPOSIX, rc, "Unable to join IPv4 multicast group"));
      return false;
    }
    // The object settles on the family of the group it joined. A later join therefore has to be
    // for the same family.
    closeSocket6();
    return true;
  }
  if (theSocket6_ && grp.v6 && iface.v6) {
    ipv6_mreq req{};
    req.ipv6mr_multiaddr = grp.v6->sin6_addr;
    // Interface index 0 leaves the choice of interface to the system.
    req.ipv6mr_interface = 0;
    int rc = ::setsockopt(theSocket6_->fd(), IPPROTO_IPV6, IPV6_JOIN_GROUP, &req, sizeof req);
    if (rc != 0) {
      setError(error, pf::Error::withMessage(kCFStreamErrorDomainPOSIX, rc, "Unable to join IPv6 multicast group"));
      return false;
    }
    closeSocket4();
    return true;
  }
  // Reached when no family is shared, for example an IPv4 group with an IPv6 address, or an IPv6
  // group after the IPv6 socket has been closed.
  setError(error, socketError(VOVUdpSocketBadParameter,
                              "Invalid group and/or address, not matching existing socket(s)"));
  return false;
}

bool VOVUdpSocket::enableBroadcast(bool flag, pf::ErrorPtr* error) {
  // Broadcast exists in IPv4 but not in IPv6, so without an IPv4 socket there is nothing to set
  // and the call succeeds.
  if (!theSocket4_) return true;
  int value = flag ? 1 : 0;
  int rc = ::setsockopt(theSocket4_->fd(), SOL_SOCKET, SO_BROADCAST, &value, sizeof value);
  if (rc != 0) {
    setError(error, pf::Error::withMessage(kCFStreamErrorDomainPOSIX, rc,
                                           "Unable to enable broadcast message sending"));
    return false;
  }
  return true;
}

// ---- closing ----

void VOVUdpSocket::closeSocket4() {
  // Repeated calls are harmless: the pointer is cleared after the socket is invalidated, and the
  // null pointer then tells the rest of the class that IPv4 is gone.
  if (!theSocket4_) return;
  theSocket4_->invalidate();
  theSocket4_.reset();
}

void VOVUdpSocket::closeSocket6() {
  if (!theSocket6_) return;
  theSocket6_->invalidate();
  theSocket6_.reset();
}

void VOVUdpSocket::emptyQueues() {
  // The operations in progress are ended first, then the waiting packets are dropped without a
  // delegate call. Performs are cancelled last, together with the flags that stand for scheduled
  // dequeues.
  if (theCurrentSend_) endCurrentSend();
  if (theCurrentReceive_) endCurrentReceive();
  theSendQueue_.clear();
  theReceiveQueue_.clear();
  cancelPerforms();
  theFlags_ &= ~(kDequeueSendScheduled | kDequeueReceiveScheduled);
}

void VOVUdpSocket::close() {
  // Must come before the close callback is posted below. It cancels the pending performs, and
  // would otherwise cancel that callback as well.
  emptyQueues();
  closeSocket4();
  closeSocket6();
  if (theRunLoop_ && lockedDelegate()) {
    // Told on a later turn, and only while the socket still has an owner.
    std::weak_ptr<VOVUdpSocket> weak = weak_from_this();
    // Same technique as in performInModes: the slot gives the callback its own id, so that it can
    // take itself off the pending list.
    auto slot = std::make_shared<std::uint64_t>(0);
    *slot = theRunLoop_->perform(
        [weak, slot] {
          auto self = weak.lock();
          if (!self) return;
          auto& pending = self->pendingPerforms_;
          pending.erase(std::remove(pending.begin(), pending.end(), *slot), pending.end());
          // The delegate is looked up again when the callback runs, since it may have been
          // released or replaced since close was called.
          if (auto d = self->lockedDelegate()) d->onUdpSocketDidClose(*self);
        },
        0, theRunLoopModes_);
    pendingPerforms_.push_back(*slot);
  }
  // The run loop is kept for the close callback's cancellation only.
  theFlags_ |= kDidClose;
}

// The close flags add up. Calling this and then closeAfterReceiving leaves both set, and the
// socket then waits for both queues. If nothing is pending, the close is posted straight away.
void VOVUdpSocket::closeAfterSending() {
  if (theFlags_ & kDidClose) return;
  theFlags_ |= kForbidSendReceive | kCloseAfterSends;
  maybeScheduleClose();
}

void VOVUdpSocket::closeAfterReceiving() {
  if (theFlags_ & kDidClose) return;
  theFlags_ |= kForbidSendReceive | kCloseAfterReceives;
  maybeScheduleClose();
}

void VOVUdpSocket::closeAfterSendingAndReceiving() {
  if (theFlags_ & kDidClose) return;
  theFlags_ |= kForbidSendReceive | kCloseAfterSends | kCloseAfterReceives;
  maybeScheduleClose();
}

// Decides whether a requested delayed close is due. Without one of the two close-after flags
// shouldClose stays false, so calling this at other times has no effect.
void VOVUdpSocket::maybeScheduleClose() {
  if (theFlags_ & kDidClose) return;
  bool shouldClose = false;
  // The current packet is checked as well as the queue, because an empty queue does not mean that
  // the last send has finished.
  bool sendsDone = !theCurrentSend_ && theSendQueue_.empty();
  bool receivesDone = !theCurrentReceive_ && theReceiveQueue_.empty();
  if ((theFlags_ & kCloseAfterSends) && (theFlags_ & kCloseAfterReceives)) {
    shouldClose = sendsDone && receivesDone;
  } else if (theFlags_ & kCloseAfterSends) {
    shouldClose = sendsDone;
  } else if (theFlags_ & kCloseAfterReceives) {
    shouldClose = receivesDone;
  }
  // The close is posted rather than called here, so the code that led to this check finishes
  // before the sockets and queues are torn down.
  if (shouldClose) performInModes(&VOVUdpSocket::close);
}

// ---- information ----

std::string VOVUdpSocket::addressHost4(const sockaddr_in* addr) {
  char buf[INET_ADDRSTRLEN];
  // The buffer length includes room for the terminating null, so the longest IPv4 text fits.
  if (!::inet_ntop(AF_INET, &addr->sin_addr, buf, sizeof buf)) {
    throw VOVUdpSocketException("Cannot convert address to string.", kVOVInternalInconsistencyException);
  }
  return buf;
}

std::string VOVUdpSocket::addressHost6(const sockaddr_in6* addr) {
  char buf[INET6_ADDRSTRLEN];
  if (!::inet_ntop(AF_INET6, &addr->sin6_addr, buf, sizeof buf)) {
    throw VOVUdpSocketException("Cannot convert address to string.", kVOVInternalInconsistencyException);
  }
  return buf;
}

std::string VOVUdpSocket::addressHost(const sockaddr* addr) {
  // An address that is not AF_INET is read as IPv6, so the caller must pass one of these two
  // families. hostOf checks this before calling.
  if (addr->sa_family == AF_INET) return addressHost4(reinterpret_cast<const sockaddr_in*>(addr));
  return addressHost6(reinterpret_cast<const sockaddr_in6*>(addr));
}

// The socket's own (peer = false) or its peer's address, from the IPv4
// socket when there is one; "" and port 0 when the system gives none.
std::string VOVUdpSocket::hostOf(bool peer, std::uint16_t* port) {
  *port = 0;
  // Once both sockets are closed there is nothing to ask, and the result is an empty host with
  // port 0.
  const pf::RunLoopSocket* sock = theSocket4_ ? theSocket4_.get() : theSocket6_.get();
  if (!sock) return {};
  // sockaddr_storage is large enough for either family, so one query serves both and the family is
  // read from the result.
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  int rc = peer ? ::getpeername(sock->fd(), reinterpret_cast<sockaddr*>(&ss), &len)
                : ::getsockname(sock->fd(), reinterpret_cast<sockaddr*>(&ss), &len);
  if (rc != 0) return {};
  if (ss.ss_family == AF_INET) {
    *port = ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  } else if (ss.ss_family == AF_INET6) {
    *port = ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
  } else {
    return {};
  }
  return addressHost(reinterpret_cast<sockaddr*>(&ss));
}

std::string VOVUdpSocket::localHost() {
  // The cache is filled only once the socket is bound, since before that the system may still
  // assign an address. A value cached before close stays available afterwards, when the sockets
  // are gone.
  if (!cachedLocalHost_.empty()) return cachedLocalHost_;
  std::uint16_t port;
  std::string host = hostOf(false, &port);
  if (theFlags_ & kDidBind) {
    cachedLocalHost_ = host;
    cachedLocalPort_ = port;
  }
  return host;
}

std::uint16_t VOVUdpSocket::localPort() {
  // Port 0 marks an empty cache. One query yields host and port together, so whichever of the two
  // is asked for first fills the cache for both.
  if (cachedLocalPort_ != 0) return cachedLocalPort_;
  std::uint16_t port;
  std::string host = hostOf(false, &port);
  if (theFlags_ & kDidBind) {
    cachedLocalHost_ = host;
    cachedLocalPort_ = port;
  }
  return port;
}

std::string VOVUdpSocket::connectedHost() {
  // Before connecting, the peer query fails and gives an empty host, which is not cached; a call
  // made after connecting therefore asks the system again.
  if (!cachedConnectedHost_.empty()) return cachedConnectedHost_;
  std::uint16_t port;
  std::string host = hostOf(true, &port);
  if (theFlags_ & kDidConnect) {
    cachedConnectedHost_ = host;
    cachedConnectedPort_ = port;
  }
  return host;
}

std::uint16_t VOVUdpSocket::connectedPort() {
  if (cachedConnectedPort_ != 0) return cachedConnectedPort_;
  std::uint16_t port;
  std::string host = hostOf(true, &port);
  if (theFlags_ & kDidConnect) {
    cachedConnectedHost_ = host;
    cachedConnectedPort_ = port;
  }
  return port;
}

bool VOVUdpSocket::isConnected() const {
  // kDidConnect stays set after close, so the closed flag has to be checked too.
  return (theFlags_ & kDidConnect) && !(theFlags_ & kDidClose);
}

bool VOVUdpSocket::isConnectedToHost(const std::string& host, std::uint16_t port) {
  // The host is compared as text with the numeric address the system reports. A host name does not
  // match, nor does an IPv6 address written differently from the system's form.
  return connectedHost() == host && connectedPort() == port;
}

bool VOVUdpSocket::isClosed() const { return theFlags_ & kDidClose; }
bool VOVUdpSocket::isIPv4() const { return theSocket4_ != nullptr; }
bool VOVUdpSocket::isIPv6() const { return theSocket6_ != nullptr; }

// The path MTU the system knows for the connected peer; 0 when the socket
// is not connected or the system gives none.
std::uint32_t VOVUdpSocket::maximumTransmissionUnit() const {
  int mtu = 0;
  socklen_t len = sizeof mtu;
  if (theSocket4_ && ::getsockopt(theSocket4_->fd(), IPPROTO_IP, IP_MTU, &mtu, &len) == 0 && mtu > 0) {
    return static_cast<std::uint32_t>(mtu);
  }
  // getsockopt writes the result size back into len, so it is reset before the second query.
  len = sizeof mtu;
  if (theSocket6_ && ::getsockopt(theSocket6_->fd(), IPPROTO_IPV6, IPV6_MTU, &mtu, &len) == 0 && mtu > 0) {
    return static_cast<std::uint32_t>(mtu);
  }
  return 0;
}

}  // namespace vsec

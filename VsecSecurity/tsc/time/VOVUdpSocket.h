// VOVUdpSocket — a UDP endpoint driven by a run loop.
//
// The caller queues sends and receives, each with a time-out (seconds,
// negative: none) and a tag of its own, and learns their outcome from the
// delegate on the socket's run loop; nothing blocks except host-name
// resolution. One object can hold an IPv4 and an IPv6 socket at once.
//
// Threads: a socket belongs to one run loop (the creating thread's, or the
// one it was moved to); every call is made on that loop's thread and every
// callback, timer and scheduled dequeue runs there. Nothing is locked. The
// delegate is held weakly. Misuse (bind, connect or join in a state that
// forbids it) throws VOVUdpSocketException.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "VsecSecurity/tsc/time/VOVAsyncReceivePacket.h"
#include "VsecSecurity/tsc/time/VOVAsyncSendPacket.h"
#include "VsecSecurity/tsc/time/VOVUdpSocketException.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Value.h"
#include "platform/net/RunLoopSocket.h"

namespace vsec {

inline constexpr const char* kVOVUdpSocketErrorDomain = "VOVUdpSocketErrorDomain";
inline constexpr const char* kCFStreamErrorDomainNetDB = "kCFStreamErrorDomainNetDB";
inline constexpr const char* kCFStreamErrorDomainPOSIX = "kCFStreamErrorDomainPOSIX";

enum VOVUdpSocketError : std::int64_t {
  VOVUdpSocketCFSocketError = -1,
  VOVUdpSocketNoError = 0,
  VOVUdpSocketBadParameter = 1,
  VOVUdpSocketIPv4Unavailable = 2,
  VOVUdpSocketIPv6Unavailable = 3,
  VOVUdpSocketSendTimeoutError = 4,
  VOVUdpSocketReceiveTimeoutError = 5,
};

class VOVUdpSocket;

// Every callback is optional; all arrive on the socket's run loop.
class VOVUdpSocketDelegate {
 public:
  virtual ~VOVUdpSocketDelegate() = default;
  virtual void onUdpSocketDidSendDataWithTag(VOVUdpSocket&, std::int64_t) {}
  virtual void onUdpSocketDidNotSendDataWithTagDueToError(VOVUdpSocket&, std::int64_t,
                                                          const pf::ErrorPtr&) {}
  // YES completes the current receive; NO drops the datagram and keeps the
  // receive (and its time-out) open.
  virtual bool onUdpSocketDidReceiveDataWithTagFromHostPort(VOVUdpSocket&, const pf::Data&,
                                                            std::int64_t, const std::string&,
                                                            std::uint16_t) {
    return true;
  }
  virtual void onUdpSocketDidNotReceiveDataWithTagDueToError(VOVUdpSocket&, std::int64_t,
                                                             const pf::ErrorPtr&) {}
  virtual void onUdpSocketDidClose(VOVUdpSocket&) {}
};

class VOVUdpSocket : public std::enable_shared_from_this<VOVUdpSocket> {
  struct Tag {};

 public:
  enum Flags : std::uint16_t {
    kDidBind = 0x0001,
    kDidConnect = 0x0002,
    kSock4CanAcceptBytes = 0x0004,
    kSock6CanAcceptBytes = 0x0008,
    kSock4HasBytesAvailable = 0x0010,
    kSock6HasBytesAvailable = 0x0020,
    kForbidSendReceive = 0x0040,
    kCloseAfterSends = 0x0080,
    kCloseAfterReceives = 0x0100,
    kDidClose = 0x0200,
    kDequeueSendScheduled = 0x0400,
    kDequeueReceiveScheduled = 0x0800,
    kFlipFlop = 0x1000,
  };
  static constexpr std::uint32_t kDefaultMaxReceiveBufferSize = 9216;

  // initWithDelegate:userData:enableIPv4:enableIPv6: and its shorthands.
  static std::shared_ptr<VOVUdpSocket> initWithDelegate(
      std::weak_ptr<VOVUdpSocketDelegate> delegate, std::int64_t userData, bool enableIPv4,
      bool enableIPv6);
  static std::shared_ptr<VOVUdpSocket> init();
  static std::shared_ptr<VOVUdpSocket> initWithDelegate(std::weak_ptr<VOVUdpSocketDelegate> d);
  static std::shared_ptr<VOVUdpSocket> initWithDelegate(std::weak_ptr<VOVUdpSocketDelegate> d,
                                                        std::int64_t userData);
  static std::shared_ptr<VOVUdpSocket> initIPv4();
  static std::shared_ptr<VOVUdpSocket> initIPv6();

  VOVUdpSocket(Tag, std::weak_ptr<VOVUdpSocketDelegate> delegate, std::int64_t userData);
  ~VOVUdpSocket();
  VOVUdpSocket(const VOVUdpSocket&) = delete;
  VOVUdpSocket& operator=(const VOVUdpSocket&) = delete;

  std::weak_ptr<VOVUdpSocketDelegate> delegate() const { return theDelegate_; }
  void setDelegate(std::weak_ptr<VOVUdpSocketDelegate> d) { theDelegate_ = std::move(d); }
  std::int64_t userData() const { return theUserData_; }
  void setUserData(std::int64_t v) { theUserData_ = v; }
  std::uint32_t maxReceiveBufferSize() const { return maxReceiveBufferSize_; }
  void setMaxReceiveBufferSize(std::uint32_t v) { maxReceiveBufferSize_ = v; }
  std::uint16_t flags() const { return theFlags_; }

  bool bindToPort(std::uint16_t port, pf::ErrorPtr* error);
  bool bindToAddress(const std::string& host, std::uint16_t port, pf::ErrorPtr* error);
  bool connectToHost(const std::string& host, std::uint16_t port, pf::ErrorPtr* error);
  bool connectToAddress(const pf::Data& remoteAddr, pf::ErrorPtr* error);
  bool joinMulticastGroup(const std::string& group, pf::ErrorPtr* error);
  bool joinMulticastGroup(const std::string& group, const std::string& address,
                          pf::ErrorPtr* error);
  bool enableBroadcast(bool flag, pf::ErrorPtr* error);

  bool sendData(const pf::Data& data, double timeout, std::int64_t tag);
  bool sendData(const pf::Data& data, const std::string& host, std::uint16_t port,
                double timeout, std::int64_t tag);
  bool sendData(const pf::Data& data, const pf::Data& remoteAddr, double timeout,
                std::int64_t tag);
  void receiveWithTimeout(double timeout, std::int64_t tag);

  void close();
  void closeAfterSending();
  void closeAfterReceiving();
  void closeAfterSendingAndReceiving();

  bool moveToRunLoop(pf::RunLoop* runLoop);
  bool setRunLoopModes(const std::vector<pf::RunLoop::Mode>& modes);
  std::vector<pf::RunLoop::Mode> runLoopModes() const { return theRunLoopModes_; }

  std::string localHost();
  std::uint16_t localPort();
  std::string connectedHost();
  std::uint16_t connectedPort();
  bool isConnected() const;
  bool isConnectedToHost(const std::string& host, std::uint16_t port);
  bool isClosed() const;
  bool isIPv4() const;
  bool isIPv6() const;
  std::uint32_t maximumTransmissionUnit() const;

  // The text of a socket address (dotted quad or IPv6 text); throws
  // NSInternalInconsistencyException when the system cannot convert it.
  static std::string addressHost(const sockaddr* addr);
  static std::string addressHost4(const sockaddr_in* addr);
  static std::string addressHost6(const sockaddr_in6* addr);

 private:
  using SocketPtr = std::shared_ptr<pf::RunLoopSocket>;

  std::shared_ptr<VOVUdpSocketDelegate> lockedDelegate() const { return theDelegate_.lock(); }
  void closeSocket4();
  void closeSocket6();
  void emptyQueues();
  void maybeScheduleClose();
  void scheduleDequeueSend();
  void maybeDequeueSend();
  void doSend(pf::RunLoopSocket* sock);
  void completeCurrentSend();
  void failCurrentSend(const pf::ErrorPtr& error);
  void endCurrentSend();
  void doSendTimeout(pf::RunLoop::Timer& timer);
  void scheduleDequeueReceive();
  void maybeDequeueReceive();
  void doReceive4();
  void doReceive6();
  void doReceive(pf::RunLoopSocket* sock);
  bool maybeCompleteCurrentReceive();
  void failCurrentReceive(const pf::ErrorPtr& error);
  void endCurrentReceive();
  void doReceiveTimeout(pf::RunLoop::Timer& timer);
  bool canAcceptBytes(pf::RunLoopSocket* sock) const;
  bool hasBytesAvailable(pf::RunLoopSocket* sock) const;
  pf::RunLoopSocket* socketForPacket(const VOVAsyncSendPacket& packet) const;
  void doSocketCallback(pf::RunLoopSocket& sock, pf::RunLoopSocket::Callback kind);

  std::uint64_t performInModes(void (VOVUdpSocket::*op)());
  std::shared_ptr<pf::RunLoop::Timer> addTimerInModes(double seconds,
                                                      void (VOVUdpSocket::*action)(
                                                          pf::RunLoop::Timer&));
  void scheduleSources();
  void unscheduleSourcesAndTimers();
  void cancelPerforms();
  void moveTimers();
  void performDequeuesAfterMove();
  void failHostConversion(int code, pf::ErrorPtr* error, const std::string& wrap = {}) const;
  std::string hostOf(bool peer, std::uint16_t* port);

  SocketPtr theSocket4_;
  SocketPtr theSocket6_;
  std::shared_ptr<pf::RunLoop> theRunLoop_;
  std::vector<pf::RunLoop::Mode> theRunLoopModes_;
  std::deque<std::shared_ptr<VOVAsyncSendPacket>> theSendQueue_;
  std::shared_ptr<VOVAsyncSendPacket> theCurrentSend_;
  std::shared_ptr<pf::RunLoop::Timer> theSendTimer_;
  std::deque<std::shared_ptr<VOVAsyncReceivePacket>> theReceiveQueue_;
  std::shared_ptr<VOVAsyncReceivePacket> theCurrentReceive_;
  std::shared_ptr<pf::RunLoop::Timer> theReceiveTimer_;
  std::weak_ptr<VOVUdpSocketDelegate> theDelegate_;
  std::uint16_t theFlags_ = 0;
  std::int64_t theUserData_ = 0;
  std::string cachedLocalHost_;
  std::uint16_t cachedLocalPort_ = 0;
  std::string cachedConnectedHost_;
  std::uint16_t cachedConnectedPort_ = 0;
  std::uint32_t maxReceiveBufferSize_ = kDefaultMaxReceiveBufferSize;
  std::vector<std::uint64_t> pendingPerforms_;  // on theRunLoop_, cancelled on close/move
};

}  // namespace vsec

// VOVSntpAssociation — polls one time server at one IPv4 address over SNTP.
//
// Each exchange becomes one clock-offset sample (device minus server, in
// seconds) kept in a window of the last 8; from the window the association
// computes its offset, judges itself trusty or not and says so with the
// notifications "assoc-good", "assoc-fail" and, when it gives up after a
// receive that failed, "assoc-invalid" (object: the association).
//
// Threads: every association has a thread of its own running its run loop,
// which carries its UDP socket and its one-second poll timer; replies,
// judgements and notifications happen there. create(), setIsAuth,
// setNtpPort, enable and finish may be called from any thread; trusty,
// offset and dispersion are safe to read from any thread.
//
// The threads are joined, never left detached: joinFinishedThreads() (the
// clock calls it when it finishes a run) joins every thread whose
// association has been finished, and at process exit every association
// still polling is finished and its thread joined before static objects are
// destroyed. Associations made after that exit step start no thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <string>

#include "VsecSecurity/tsc/time/VOVNtpTimestamp.h"
#include "VsecSecurity/tsc/time/VOVUdpSocket.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Value.h"

namespace vsec {

namespace sntp {
class Window;
}

inline constexpr const char* kAssocGoodNotification = "assoc-good";
inline constexpr const char* kAssocFailNotification = "assoc-fail";
inline constexpr const char* kAssocInvalidNotification = "assoc-invalid";

class VOVSntpAssociation : public VOVUdpSocketDelegate,
                           public std::enable_shared_from_this<VOVSntpAssociation> {
  struct Tag {};

 public:
  static constexpr double kPollInterval = 1.0;   // every entry of the poll-interval table
  static constexpr double kQueryTimeout = 2.0;   // request and receive time-out
  static constexpr std::uint16_t kDefaultPort = 123;

  // init: the association for the server at `serverAddress` (an address
  // text); its thread is running with its poll timer when this returns, and
  // polls one interval later unless enable() moves the first poll.
  static std::shared_ptr<VOVSntpAssociation> create(const std::string& serverAddress);

  VOVSntpAssociation(Tag, std::string serverAddress);
  ~VOVSntpAssociation() override;

  // Moves the next poll to a random moment within 5 seconds; no effect once
  // finished.
  void enable();
  // Stops polling and lets go of the socket; the thread then ends. Further
  // calls do nothing.
  void finish();
  bool isFinished() const;

  // Waits for the thread of every finished association to end. Does nothing
  // when called on an association's thread (a thread cannot join itself,
  // and two association threads joining each other would never end); those
  // threads are joined by the next call from elsewhere or at exit.
  static void joinFinishedThreads();

  bool trusty() const { return trusty_.load(); }
  double offset() const { return offset_.load(); }
  // Root dispersion of the latest reply, milliseconds.
  double dispersion() const { return dispersion_.load(); }
  bool isAuth() const { return isAuth_.load(); }
  void setIsAuth(bool v) { isAuth_.store(v); }
  std::uint16_t ntpPort() const { return ntpPort_.load(); }
  void setNtpPort(std::uint16_t v) { ntpPort_.store(v); }
  std::string ntpServer() const;
  void setNtpServer(std::string server);

  // The poll timer's action: one receive and one request.
  void queryTimeServer();
  // The request as bytes, stamping T1 with the device time.
  pf::Data createPacket();
  void evaluatePacket();

  // Diagnostics.
  static pf::Date dateFromNetworkTime(VOVNtpTimestamp t);
  std::string prettyPrintPacket() const;
  std::string prettyPrintTimers() const;
  std::string description() const;

  // Threads of associations still running, and datagrams this association
  // has handled so far, matching or not (diagnostics and tests).
  static int runningThreads();
  // The calling thread is an association's own thread.
  static bool onAssociationThread();
  int repliesHandled() const { return repliesHandled_.load(); }

  // VOVUdpSocketDelegate
  bool onUdpSocketDidReceiveDataWithTagFromHostPort(VOVUdpSocket& sock, const pf::Data& data,
                                                    std::int64_t tag, const std::string& host,
                                                    std::uint16_t port) override;
  void onUdpSocketDidNotReceiveDataWithTagDueToError(VOVUdpSocket& sock, std::int64_t tag,
                                                     const pf::ErrorPtr& error) override;

 private:
  void threadBody(std::promise<void>& ready);
  bool handleDatagram(const pf::Data& data, const std::string& host, std::uint16_t port);
  void post(const char* name);
  std::string expectedPeerHost() const;

  // Touched from other threads.
  mutable pf::Mutex mutex_;
  std::string ntpServer_ PF_GUARDED_BY(mutex_);
  std::shared_ptr<pf::RunLoop> loop_ PF_GUARDED_BY(mutex_);
  std::shared_ptr<pf::RunLoop::Timer> repeatingTimer_ PF_GUARDED_BY(mutex_);
  bool finished_ PF_GUARDED_BY(mutex_) = false;
  std::atomic<bool> trusty_{false};
  std::atomic<double> offset_{0};
  std::atomic<double> dispersion_{0};
  std::atomic<bool> isAuth_{false};
  std::atomic<std::uint16_t> ntpPort_{0};
  std::atomic<int> repliesHandled_{0};

  // The association's own thread only.
  std::shared_ptr<VOVUdpSocket> socket_;
  int pollingIntervalIndex_ = 4;
  VOVNtpTimestamp ntpClientSendTime_, ntpServerRecvTime_, ntpServerSendTime_, ntpClientRecvTime_,
      ntpServerBaseTime_;
  double root_delay_ = 0;
  double el_time_ = 0, st_time_ = 0, skew1_ = 0, skew2_ = 0;
  int li_ = 0, vn_ = 0, mode_ = 0, stratum_ = 0, poll_ = 0, prec_ = 0;
  std::uint32_t refid_ = 0;
  std::unique_ptr<sntp::Window> window_;
};

}  // namespace vsec

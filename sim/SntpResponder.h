// sim::SntpResponder — an SNTP server on 127.0.0.1 (ephemeral UDP port) for
// the network clock's tests and the demo. Several can run at once, each with
// its own clock offset, root dispersion, stratum and reference time.
//
// It checks every request as a server would (48 or 64 bytes, first byte
// 0x1B, the client's fixed header fields, a zero trailer) and records it with
// its arrival time; a request that fails the checks is recorded with the
// reason and not answered. Its time is pf::Clock's wall time plus the offset,
// so a test's virtual clock drives it too. Fault switches bend the replies.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Mutex.h"

namespace sim {

class SntpResponder {
 public:
  enum class Fault {
    None,
    Silence,           // never answers
    OlderOriginate,    // echoes the originate time of the request before
    ShortReply,        // 40 bytes only
    ClientMode,        // mode 3 instead of 4
    StratumZero,       // kiss-of-death / unsynchronised
    LeapUnsynchronised,  // leap indicator 3
    ZeroTransmit,      // transmit timestamp 0
    Duplicate,         // every reply sent twice
  };

  struct Request {
    std::vector<std::uint8_t> bytes;
    std::string host;  // the sender
    std::uint16_t port = 0;
    double arrival = 0;  // pf::Clock wall time (the machine's, without offset)
    std::string problem;  // empty for a well-formed client request
  };

  static std::unique_ptr<SntpResponder> start();
  ~SntpResponder();
  SntpResponder(const SntpResponder&) = delete;
  SntpResponder& operator=(const SntpResponder&) = delete;

  std::uint16_t port() const { return port_; }

  // Server time = pf::Clock wall time + offset (seconds; negative: behind).
  void setClockOffset(double seconds);
  void setRootDispersion(double seconds);
  void setStratum(int stratum);
  // The reference timestamp (when the server's clock was last set), seconds
  // since 1970; by default 64 s before the server time of each reply.
  void setReferenceTime(double secondsSince1970);
  void setFault(Fault fault);
  // Drops every n-th well-formed request (0: none).
  void setDropEvery(int n);
  // Answers `seconds` of real time late.
  void setDelay(double seconds);

  std::vector<Request> requests() const;
  // Waits (real time) until `count` requests arrived.
  bool waitForRequests(std::size_t count,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
  void stop();

 private:
  SntpResponder() = default;
  void run();
  std::string check(const std::vector<std::uint8_t>& bytes) const;
  std::vector<std::uint8_t> reply(const std::vector<std::uint8_t>& request, double serverTime)
      PF_REQUIRES(mutex_);

  int fd_ = -1;
  int wakeFd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  mutable pf::Mutex mutex_;
  mutable pf::CondVar cv_;
  bool stopping_ PF_GUARDED_BY(mutex_) = false;
  double offset_ PF_GUARDED_BY(mutex_) = 0;
  double dispersion_ PF_GUARDED_BY(mutex_) = 0.01;
  int stratum_ PF_GUARDED_BY(mutex_) = 2;
  bool haveReference_ PF_GUARDED_BY(mutex_) = false;
  double reference_ PF_GUARDED_BY(mutex_) = 0;
  Fault fault_ PF_GUARDED_BY(mutex_) = Fault::None;
  int dropEvery_ PF_GUARDED_BY(mutex_) = 0;
  double delay_ PF_GUARDED_BY(mutex_) = 0;
  std::uint64_t wellFormed_ PF_GUARDED_BY(mutex_) = 0;
  std::vector<std::uint8_t> previousTransmit_ PF_GUARDED_BY(mutex_);
  std::vector<Request> requests_ PF_GUARDED_BY(mutex_);
};

}  // namespace sim

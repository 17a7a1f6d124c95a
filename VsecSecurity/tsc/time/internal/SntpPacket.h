// The SNTP request the association sends and what it reads from a reply:
// header fields, the checks a reply must pass, the sample, and the window
// of the last 8 samples with its judgement.
#pragma once

#include <cstddef>
#include <cstdint>

#include "VsecSecurity/tsc/time/VOVNtpTimestamp.h"
#include "platform/foundation/Value.h"

namespace vsec::sntp {

inline constexpr std::size_t kPacketSize = 48;
inline constexpr std::size_t kAuthTrailerSize = 16;

// The 48-byte client request with `t1` as transmit time (64 bytes, the last
// 16 zero, when `isAuth`).
pf::Data createPacket(VOVNtpTimestamp t1, bool isAuth);

struct Header {
  int li = 0, vn = 0, mode = 0, stratum = 0, poll = 0, prec = 0;
  double rootDelayMs = 0;   // 16.16 seconds as milliseconds
  double dispersionMs = 0;  // the same for the root dispersion
  std::uint32_t refid = 0;
  VOVNtpTimestamp reference, originate, receive, transmit;
};

// The header of a datagram of at least 48 bytes.
Header parseHeader(const std::uint8_t* bytes);

// A reply counts only when it passes the client checks of RFC 4330 beside
// answering the request sent at `t1`: at least 48 bytes, mode 4 (server),
// stratum 1–15, leap indicator not 3 (unsynchronised), a non-zero transmit
// time and the originate time equal to `t1`. Sender checks are the caller's.
bool isAcceptableReply(const pf::Data& datagram, VOVNtpTimestamp t1);

// ((T4 − T3) + (T1 − T2)) / 2: device minus server, in seconds.
double sample(VOVNtpTimestamp t1, VOVNtpTimestamp t2, VOVNtpTimestamp t3, VOVNtpTimestamp t4);

// The last 8 samples; slots never filled hold the marker 1e10.
class Window {
 public:
  static constexpr double kEmpty = 1e10;
  enum class Judgement { None, Trusty, NotTrusty };

  Window();
  // Stores `value` in slot count % 8 and judges the window: Trusty or
  // NotTrusty when at least one slot is good or at least 4 are zero, None
  // otherwise. `offset` becomes the mean of the good slots (0 with none).
  Judgement add(double value, double& offset);
  double slot(std::size_t i) const { return fifo_[i]; }
  std::uint16_t count() const { return index_; }

 private:
  double fifo_[8];
  std::uint16_t index_ = 0;
};

}  // namespace vsec::sntp

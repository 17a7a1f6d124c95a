/*
 * Builds the client request and turns a server's reply into an offset estimate. The request
 * carries t1 as its transmit time, and a reply is accepted only if it returns that value as its
 * originate time. From four timestamps sample() works out one clock difference, and Window
 * averages the last eight and judges the result. Multi-byte fields are read and written with the
 * highest byte first.
 */
#include "VsecSecurity/tsc/time/internal/SntpPacket.h"

#include <cmath>

namespace vsec::sntp {
namespace {

void put32(pf::Data& d, std::size_t at, std::uint32_t v) {
  d[at] = static_cast<std::uint8_t>(v >> 24);
  d[at + 1] = static_cast<std::uint8_t>(v >> 16);
  d[at + 2] = static_cast<std::uint8_t>(v >> 8);
  d[at + 3] = static_cast<std::uint8_t>(v);
}

std::uint32_t get32(const std::uint8_t* b) {
  return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) |
         std::uint32_t(b[3]);
}

VOVNtpTimestamp get64(const std::uint8_t* b) { return {get32(b), get32(b + 4)}; }

}  // namespace

pf::Data createPacket(VOVNtpTimestamp t1, bool isAuth) {
  pf::Data d(isAuth ? kPacketSize + kAuthTrailerSize : kPacketSize, 0);
  d[0] = 0x1B;  // leap indicator 0, version 3, mode 3 (client)
  d[1] = 0;     // stratum
  d[2] = 4;     // poll exponent
  d[3] = 0xFA;  // precision exponent −6
  put32(d, 4, 0x00010000);  // root delay 1.0 s
  put32(d, 8, 0x00010000);  // root dispersion 1.0 s
  put32(d, 40, t1.fullSeconds);
  put32(d, 44, t1.partSeconds);
  return d;
}

Header parseHeader(const std::uint8_t* b) {
  Header h;
  // Top two bits, next three, last three: a first byte of 0x1C (00 011 100) gives li 0, vn 3 and
  // mode 4.
  h.li = (b[0] >> 6) & 0x3;
  h.vn = (b[0] >> 3) & 0x7;
  h.mode = b[0] & 0x7;
  h.stratum = b[1];
  h.poll = b[2];
  h.prec = static_cast<std::int8_t>(b[3]);
  h.rootDelayMs = get32(b + 4) * 1000.0 / 65536.0;
  h.dispersionMs = get32(b + 8) * 1000.0 / 65536.0;
  h.refid = get32(b + 12);
  h.reference = get64(b + 16);
  h.originate = get64(b + 24);
  h.receive = get64(b + 32);
  h.transmit = get64(b + 40);
  return h;
}

bool isAcceptableReply(const pf::Data& datagram, VOVNtpTimestamp t1) {
  if (datagram.size() < kPacketSize) return false;
  Header h = parseHeader(datagram.data());
  if (h.mode != 4) return false;
  if (h.stratum < 1 || h.stratum > 15) return false;
  if (h.li == 3) return false;
  if (h.transmit.fullSeconds == 0 && h.transmit.partSeconds == 0) return false;
  return h.originate == t1;
}

double sample(VOVNtpTimestamp t1, VOVNtpTimestamp t2, VOVNtpTimestamp t3, VOVNtpTimestamp t4) {
  // With t1 10.0, t2 5.1, t3 5.2 and t4 10.3 the two skews are 5.1 and 4.9, so the result is 5.0:
  // equal travel times cancel out.
  double skew1 = VOVNtpTimestamp::difference(t4, t3);
  double skew2 = VOVNtpTimestamp::difference(t1, t2);
  return (skew1 + skew2) / 2;
}

Window::Window() {
  for (double& v : fifo_) v = kEmpty;
}

Window::Judgement Window::add(double value, double& offset) {
  // The counter wraps at 65536, a multiple of 8, so the slot order survives the wrap.
  fifo_[index_ % 8] = value;
  ++index_;
  int empty = 0, zero = 0, good = 0;
  double sum = 0;
  for (double v : fifo_) {
    if (v > 1e9) {
      ++empty;
    } else if (std::fabs(v) < 1e-6) {
      ++zero;
    } else {
      ++good;
      sum += v;
    }
  }
  offset = 0;
  if (good == 0 && zero < 4) return Judgement::None;
  // With no good slot the mean would be 0/0; such a window is never trusty
  // and keeps the offset at 0.
  if (good > 0) offset = sum / good;
  // Holds while at most three slots are zero: a first good sample gives 7 empty + 1 good = 8,
  // Trusty; four zeros and four good give 4, NotTrusty.
  return empty + good >= 5 ? Judgement::Trusty : Judgement::NotTrusty;
}

}  // namespace vsec::sntp

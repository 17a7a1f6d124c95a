// SNTP replies: arbitrary datagrams as answers to one known request. The
// reply checks never crash, and every reply they accept gives a finite
// sample and a finite offset in the sample window. Each input is tried as it
// is and with its originate field set to the request's transmit time, so the
// accepted path is reached on every run.
#include <cmath>

#include "VsecSecurity/tsc/time/internal/SntpPacket.h"
#include "fuzz/FuzzSupport.h"

namespace {

void tryReply(const pf::Data& datagram, vsec::VOVNtpTimestamp t1, vsec::VOVNtpTimestamp t4) {
  namespace sntp = vsec::sntp;
  if (!sntp::isAcceptableReply(datagram, t1)) return;
  fuzz::check(datagram.size() >= sntp::kPacketSize, "an accepted reply has a whole header");
  sntp::Header h = sntp::parseHeader(datagram.data());
  fuzz::check(h.originate == t1, "an accepted reply answers the request");
  fuzz::check(h.mode == 4 && h.stratum >= 1 && h.stratum <= 15 && h.li != 3,
              "an accepted reply comes from a synchronised server");
  fuzz::check(std::isfinite(h.rootDelayMs) && std::isfinite(h.dispersionMs), "finite header values");
  double value = sntp::sample(t1, h.receive, h.transmit, t4);
  fuzz::check(std::isfinite(value), "an accepted reply gives a finite sample");
  sntp::Window window;
  double offset = 0;
  for (double v : {value, 0.0, 0.0, 0.0, value, 0.0, value, value, value}) {
    window.add(v, offset);
    fuzz::check(std::isfinite(offset), "the window's offset stays finite");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto t1 = vsec::VOVNtpTimestamp::fromDeviceTime(1'800'000'000.25);
  const auto t4 = vsec::VOVNtpTimestamp::fromDeviceTime(1'800'000'000.75);
  pf::Data datagram(data, data + size);
  tryReply(datagram, t1, t4);
  if (datagram.size() >= 32) {
    for (int i = 0; i < 4; ++i) {
      datagram[24 + i] = static_cast<std::uint8_t>(t1.fullSeconds >> (24 - 8 * i));
      datagram[28 + i] = static_cast<std::uint8_t>(t1.partSeconds >> (24 - 8 * i));
    }
    tryReply(datagram, t1, t4);
  }
  return 0;
}

// VOVAsyncReceivePacket — one queued receive of VOVUdpSocket. A new one has
// no buffer, no host and port 0.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

namespace vsec {

struct VOVAsyncReceivePacket {
  double timeout = -1;  // seconds; negative: none
  std::int64_t tag = 0;
  std::optional<pf::Data> buffer;  // the datagram, once one arrived
  std::string host;                // the sender's address text
  std::uint16_t port = 0;          // the sender's port
};

}  // namespace vsec

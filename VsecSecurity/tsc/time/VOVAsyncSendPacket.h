// VOVAsyncSendPacket — one queued send of VOVUdpSocket.
#pragma once

#include <cstdint>

#include "platform/foundation/Value.h"

namespace vsec {

struct VOVAsyncSendPacket {
  pf::Data buffer;   // the datagram
  pf::Data address;  // destination socket address; empty on a connected socket
  double timeout = -1;  // seconds; negative: none
  std::int64_t tag = 0;
};

}  // namespace vsec

// The envelope of one exchange with the collection server: a 4-byte
// big-endian total length, then the request packet's fields; its `buffer`
// holds the attribute map. Used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Zod/protocol/RequestPacket.h"
#include "Zod/protocol/UniAttribute.h"

namespace analyticspkg {

class UniPacket : public analyticstaf::RequestPacket, public UniAttribute {
 public:
  // Appends the whole envelope, length prefix included, to `out`. Throws
  // std::runtime_error when the servant or function name is empty.
  void encode(std::vector<std::uint8_t>& out);
  // Reads an envelope: the fields (not reset first), then the attribute map
  // (cleared first). Throws std::runtime_error for fewer than 4 bytes and
  // TlvDecodeException for malformed content.
  void decode(const void* bytes, std::size_t len);
};

}  // namespace analyticspkg

/*
 * Wraps the request fields and the attribute map into one length-prefixed packet and unpacks it
 * again, with the inherited buffer carrying the encoded map between the two layers.
 */
#include "Zod/protocol/UniPacket.h"

#include <limits>
#include <stdexcept>

#include "Zod/protocol/TlvInputStream.h"
#include "Zod/protocol/TlvOutputStream.h"

namespace analyticspkg {

using analyticstaf::TlvInputStream;
using analyticstaf::TlvOutputStream;

void UniPacket::encode(std::vector<std::uint8_t>& out) {
  if (servantName.empty()) throw std::runtime_error("ServantName must not be empty");
  if (funcName.empty()) throw std::runtime_error("FuncName must not be empty");
  TlvOutputStream attrs;
  encodeAttributes(attrs);
  // Must precede writeTo, which sends buffer as one of the packet's fields.
  buffer.assign(attrs.getBuffer(), attrs.getBuffer() + attrs.getLength());

  TlvOutputStream os;
  writeTo(os);
  const std::size_t total = os.getLength() + 4;
  if (total > std::numeric_limits<std::uint32_t>::max()) {
    throw std::runtime_error("packet too long");
  }
  // The total counts the prefix itself: 300 bytes of fields give 304, sent as 0x00 0x00 0x01 0x30.
  const std::uint8_t prefix[4] = {
      static_cast<std::uint8_t>(total >> 24), static_cast<std::uint8_t>(total >> 16),
      static_cast<std::uint8_t>(total >> 8), static_cast<std::uint8_t>(total)};
  out.reserve(out.size() + total);
  out.insert(out.end(), prefix, prefix + 4);
  out.insert(out.end(), os.getBuffer(), os.getBuffer() + os.getLength());
}

void UniPacket::decode(const void* bytes, std::size_t len) {
  if (len < 4) throw std::runtime_error("packet length too short");
  TlvInputStream is(static_cast<const std::uint8_t*>(bytes) + 4, len - 4);
  readFrom(is);
  // Needs readFrom to have run, since that fills buffer.
  TlvInputStream attrs(buffer.data(), buffer.size());
  decodeAttributes(attrs);
}

}  // namespace analyticspkg

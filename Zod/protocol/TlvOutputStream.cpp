/*
 * Writes the length-prefixed and nested forms, each as a head followed by its payload in the
 * layout TlvInputStream reads back.
 */
#include "Zod/protocol/TlvOutputStream.h"

#include "Zod/protocol/TlvDecodeException.h"

namespace analyticstaf {

void TlvOutputStream::writeLongString(const std::string& s, std::uint8_t tag) {
  if (s.size() > kTlvMaxStringLength) {
    TlvDecodeException::raise(128, "invalid string size, tag: %d, size: %u", tag,
                              static_cast<unsigned>(s.size()));
  }
  writeHead(kTlvString4, tag);
  putBigEndian(static_cast<std::uint32_t>(s.size()));
  buf_.writeBuf(s.data(), s.size());
}

void TlvOutputStream::write(const std::vector<std::uint8_t>& bytes, std::uint8_t tag) {
  writeBytes(bytes.data(), bytes.size(), tag);
}

void TlvOutputStream::writeBytes(const std::uint8_t* bytes, std::size_t len, std::uint8_t tag) {
  writeHead(kTlvSimpleList, tag);
  // Head of the element type, int8 with tag 0, which the reader checks. Three bytes under tag 2
  // begin 0x2D 0x00 0x00 0x03, the last two being the length field.
  buf_.writeByte(0x00);
  write(static_cast<std::int64_t>(len), 0);
  buf_.writeBuf(bytes, len);
}

void TlvOutputStream::write(const TlvStructBase& st, std::uint8_t tag) {
  writeHead(kTlvStructBegin, tag);
  st.writeTo(*this);
  buf_.writeByte(kTlvStructEnd);
}

}  // namespace analyticstaf

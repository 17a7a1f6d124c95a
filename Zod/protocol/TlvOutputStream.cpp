#include "Zod/protocol/TlvOutputStream.h"

#include "Zod/protocol/TlvDecodeException.h"

namespace analyticstaf {

namespace {

template <class T>
void putBigEndian(BufferWriter& buf, T value) {
  using U = std::make_unsigned_t<T>;
  const U u = static_cast<U>(value);
  std::uint8_t bytes[sizeof(T)];
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    bytes[i] = static_cast<std::uint8_t>(u >> (8 * (sizeof(T) - 1 - i)));
  }
  buf.writeBuf(bytes, sizeof bytes);
}

}  // namespace

void TlvOutputStream::writeHead(std::uint8_t type, std::uint8_t tag) {
  if (tag < 15) {
    buf_.writeByte(static_cast<std::uint8_t>(type | (tag << 4)));
  } else {
    const std::uint8_t head[2] = {static_cast<std::uint8_t>(type | 0xF0), tag};
    buf_.writeBuf(head, 2);
  }
}

void TlvOutputStream::write(std::int8_t n, std::uint8_t tag) {
  if (n == 0) {
    writeHead(kTlvZero, tag);
    return;
  }
  writeHead(kTlvInt8, tag);
  buf_.writeByte(static_cast<std::uint8_t>(n));
}

void TlvOutputStream::write(std::int16_t n, std::uint8_t tag) {
  if (n >= -128 && n <= 127) return write(static_cast<std::int8_t>(n), tag);
  writeHead(kTlvInt16, tag);
  putBigEndian(buf_, n);
}

void TlvOutputStream::write(std::int32_t n, std::uint8_t tag) {
  if (n >= -32768 && n <= 32767) return write(static_cast<std::int16_t>(n), tag);
  writeHead(kTlvInt32, tag);
  putBigEndian(buf_, n);
}

void TlvOutputStream::write(std::int64_t n, std::uint8_t tag) {
  if (n >= INT32_MIN && n <= INT32_MAX) return write(static_cast<std::int32_t>(n), tag);
  writeHead(kTlvInt64, tag);
  putBigEndian(buf_, n);
}

void TlvOutputStream::write(const std::string& s, std::uint8_t tag) {
  if (s.size() < 256) {
    writeHead(kTlvString1, tag);
    buf_.writeByte(static_cast<std::uint8_t>(s.size()));
  } else {
    if (s.size() > kTlvMaxStringLength) {
      TlvDecodeException::raise(128, "invalid string size, tag: %d, size: %u", tag,
                                static_cast<unsigned>(s.size()));
    }
    writeHead(kTlvString4, tag);
    putBigEndian(buf_, static_cast<std::uint32_t>(s.size()));
  }
  buf_.writeBuf(s.data(), s.size());
}

void TlvOutputStream::write(const std::vector<std::uint8_t>& bytes, std::uint8_t tag) {
  writeBytes(bytes.data(), bytes.size(), tag);
}

void TlvOutputStream::writeBytes(const std::uint8_t* bytes, std::size_t len, std::uint8_t tag) {
  writeHead(kTlvSimpleList, tag);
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

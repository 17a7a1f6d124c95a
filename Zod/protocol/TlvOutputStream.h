// The TLV writer: each value goes out with a one- or two-byte head (type code
// and tag) in the smallest form that holds it. One thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <type_traits>
#include <string>
#include <vector>

#include "Zod/protocol/BufferWriter.h"
#include "Zod/protocol/TlvStructBase.h"

namespace analyticstaf {

class TlvOutputStream {
 public:
  void writeHead(std::uint8_t type, std::uint8_t tag) {
    if (tag < 15) {
      buf_.writeByte(static_cast<std::uint8_t>(type | (tag << 4)));
    } else {
      buf_.writeByte(static_cast<std::uint8_t>(type | 0xF0));
      buf_.writeByte(tag);
    }
  }

  // Integers in the smallest type that holds them, 0 as a bare zero head.
  void write(bool b, std::uint8_t tag) { write(static_cast<std::int8_t>(b ? 1 : 0), tag); }
  void write(std::int8_t n, std::uint8_t tag) {
    if (n == 0) return writeHead(kTlvZero, tag);
    writeHead(kTlvInt8, tag);
    buf_.writeByte(static_cast<std::uint8_t>(n));
  }
  void write(std::int16_t n, std::uint8_t tag) {
    if (n >= -128 && n <= 127) return write(static_cast<std::int8_t>(n), tag);
    writeHead(kTlvInt16, tag);
    putBigEndian(n);
  }
  void write(std::int32_t n, std::uint8_t tag) {
    if (n >= -32768 && n <= 32767) return write(static_cast<std::int16_t>(n), tag);
    writeHead(kTlvInt32, tag);
    putBigEndian(n);
  }
  void write(std::int64_t n, std::uint8_t tag) {
    if (n >= INT32_MIN && n <= INT32_MAX) return write(static_cast<std::int32_t>(n), tag);
    writeHead(kTlvInt64, tag);
    putBigEndian(n);
  }
  // Type 6 below 256 bytes, else type 7; over 100 MiB throws.
  void write(const std::string& s, std::uint8_t tag) {
    if (s.size() >= 256) return writeLongString(s, tag);
    writeHead(kTlvString1, tag);
    buf_.writeByte(static_cast<std::uint8_t>(s.size()));
    buf_.writeBuf(s.data(), s.size());
  }
  // A byte array (type 13).
  void write(const std::vector<std::uint8_t>& bytes, std::uint8_t tag);
  void writeBytes(const std::uint8_t* bytes, std::size_t len, std::uint8_t tag);
  void write(const TlvStructBase& st, std::uint8_t tag);

  // Entries in ascending key order, keys with tag 0 and values with tag 1.
  template <class K, class V>
  void write(const std::map<K, V>& m, std::uint8_t tag) {
    writeHead(kTlvMap, tag);
    write(static_cast<std::int64_t>(m.size()), 0);
    for (const auto& [k, v] : m) {
      write(k, 0);
      write(v, 1);
    }
  }

  // A list: the count, then every element with tag 0.
  template <class T>
  void write(const std::vector<T>& list, std::uint8_t tag) {
    writeHead(kTlvList, tag);
    write(static_cast<std::int64_t>(list.size()), 0);
    for (const auto& e : list) write(e, 0);
  }

  BufferWriter& buffer() { return buf_; }
  const std::uint8_t* getBuffer() const { return buf_.getBuffer(); }
  std::size_t getLength() const { return buf_.getLength(); }
  std::vector<std::uint8_t> bytes() const { return buf_.bytes(); }
  void reset() { buf_.reset(); }

 private:
  template <class T>
  void putBigEndian(T value) {
    using U = std::make_unsigned_t<T>;
    const U u = static_cast<U>(value);
    std::uint8_t bytes[sizeof(T)];
    for (std::size_t i = 0; i < sizeof(T); ++i) {
      bytes[i] = static_cast<std::uint8_t>(u >> (8 * (sizeof(T) - 1 - i)));
    }
    buf_.writeBuf(bytes, sizeof bytes);
  }
  void writeLongString(const std::string& s, std::uint8_t tag);

  BufferWriter buf_;
};

}  // namespace analyticstaf

// The TLV writer: each value goes out with a one- or two-byte head (type code
// and tag) in the smallest form that holds it. One thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Zod/protocol/BufferWriter.h"
#include "Zod/protocol/TlvStructBase.h"

namespace analyticstaf {

class TlvOutputStream {
 public:
  void writeHead(std::uint8_t type, std::uint8_t tag);

  // Integers in the smallest type that holds them, 0 as a bare zero head.
  void write(bool b, std::uint8_t tag) { write(static_cast<std::int8_t>(b ? 1 : 0), tag); }
  void write(std::int8_t n, std::uint8_t tag);
  void write(std::int16_t n, std::uint8_t tag);
  void write(std::int32_t n, std::uint8_t tag);
  void write(std::int64_t n, std::uint8_t tag);
  // Type 6 below 256 bytes, else type 7; over 100 MiB throws.
  void write(const std::string& s, std::uint8_t tag);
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
  BufferWriter buf_;
};

}  // namespace analyticstaf

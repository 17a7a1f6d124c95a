// The TLV reader over caller-owned bytes. Fields are looked up by tag moving
// forward only, so structures read their fields in ascending tag order; a
// reader skips fields it does not know. Every format fault throws
// TlvDecodeException; after one the reader is to be discarded.
//
// Input is treated as hostile: every length is checked against the bytes left
// before anything is allocated, and containers may nest at most kMaxDepth
// deep. One thread at a time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Zod/protocol/BufferReader.h"
#include "Zod/protocol/TlvDecodeException.h"
#include "Zod/protocol/TlvStructBase.h"

namespace analyticstaf {

class TlvInputStream {
 public:
  static constexpr int kMaxDepth = 64;

  struct Head {
    std::uint8_t type = 0;
    std::uint8_t tag = 0;
    std::size_t size = 1;  // bytes of the head itself
  };

  TlvInputStream() = default;
  TlvInputStream(const void* bytes, std::size_t len) : buf_(bytes, len) {}
  void setBuffer(const void* bytes, std::size_t len) {
    buf_.setBuffer(bytes, len);
    depth_ = 0;
  }
  BufferReader& buffer() { return buf_; }

  Head peekHead() const {
    Head h;
    std::uint8_t first = 0;
    if (!buf_.peekByte(0, first)) buf_.peekBuf(&first, 1);  // throws
    h.type = first & 0x0F;
    h.tag = first >> 4;
    if (h.tag == 15) {
      if (!buf_.peekByte(1, h.tag)) buf_.peekBuf(&h.tag, 1, 1);  // throws
      h.size = 2;
    }
    return h;
  }
  Head readHead() {
    const Head h = peekHead();
    buf_.skip(h.size);
    return h;
  }

  // Moves forward to the field with `tag` and leaves its head unread. False
  // when the next field has a higher tag, the enclosing struct ends, or the
  // input ends (the last two faults print a warning line).
  bool skipToTag(std::uint8_t tag);
  void skipToStructEnd();
  void skipField();
  void skipField(std::uint8_t type);

  // Each read: a missing field throws when `required`, else leaves `v` as it
  // is; a field of a type that `v` cannot hold throws either way.
  void read(bool& v, std::uint8_t tag, bool required);
  void read(std::int8_t& v, std::uint8_t tag, bool required);
  void read(std::int16_t& v, std::uint8_t tag, bool required);
  void read(std::int32_t& v, std::uint8_t tag, bool required);
  void read(std::int64_t& v, std::uint8_t tag, bool required);
  void read(std::string& v, std::uint8_t tag, bool required) {
    Head h;
    if (!takeField(tag, required, false, h)) return;
    if (h.type != kTlvString1) return readLongString(v, tag, h.type);
    std::uint8_t n = 0;
    buf_.readBuf(&n, 1);
    const std::uint8_t* p = buf_.readView(n);
    v.assign(reinterpret_cast<const char*>(p), n);
  }
  void read(std::vector<std::uint8_t>& v, std::uint8_t tag, bool required);
  void read(TlvStructBase& v, std::uint8_t tag, bool required);

  // Maps: cleared, then filled; a repeated key keeps its first value.
  template <class K, class V>
  void read(std::map<K, V>& m, std::uint8_t tag, bool required) {
    Head h;
    if (!takeField(tag, required, false, h)) return;
    if (h.type != kTlvMap) mismatch("map", tag, h.type);
    std::int32_t size = 0;
    read(size, 0, true);
    if (size < 0) TlvDecodeException::raise(128, "invalid map, tag: %d, size: %d", tag, size);
    Nesting nest(*this, kTlvMap);
    m.clear();
    for (std::int32_t i = 0; i < size; ++i) {
      K k{};
      V val{};
      read(k, 0, true);
      read(val, 1, true);
      // Well-formed maps arrive in key order, so the end is the right hint.
      m.emplace_hint(m.end(), std::move(k), std::move(val));
    }
  }

  // Lists of strings or structs.
  template <class T>
  void read(std::vector<T>& list, std::uint8_t tag, bool required) {
    Head h;
    if (!takeField(tag, required, false, h)) return;
    if (h.type != kTlvList) mismatch("vector", tag, h.type);
    std::int32_t size = 0;
    read(size, 0, true);
    if (size < 0) {
      TlvDecodeException::raise(128, "invalid size, tag: %d, type: %d, size: %d", tag, h.type, size);
    }
    Nesting nest(*this, kTlvList);
    // No reserve from the count: it is the peer's word, and elements can be
    // far larger in memory than the one byte each takes on the wire.
    list.clear();
    for (std::int32_t i = 0; i < size; ++i) {
      T e{};
      read(e, 0, true);
      list.push_back(std::move(e));
    }
  }

 private:
  // Counts one level of nesting for its lifetime; past kMaxDepth it throws.
  class Nesting {
   public:
    Nesting(TlvInputStream& is, std::uint8_t type);
    ~Nesting() { --is_.depth_; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;

   private:
    TlvInputStream& is_;
  };

  // A string of type 7 (or a mismatch) whose head has been read.
  void readLongString(std::string& v, std::uint8_t tag, std::uint8_t type);
  // skipToTag, throwing the "require field not exist" text when required.
  bool findField(std::uint8_t tag, bool required, bool charText);
  // findField, then the field's head consumed into `h`. The usual case, the
  // wanted field next with a one-byte head, is decided here inline.
  bool takeField(std::uint8_t tag, bool required, bool charText, Head& h) {
    std::uint8_t first = 0;
    if (tag < 15 && buf_.peekByte(0, first) && (first >> 4) == tag &&
        (first & 0x0F) != kTlvStructEnd) {
      h.type = first & 0x0F;
      h.tag = tag;
      h.size = 1;
      buf_.skip(1);
      return true;
    }
    if (!findField(tag, required, charText)) return false;
    h = readHead();
    return true;
  }
  [[noreturn]] static void mismatch(const char* what, std::uint8_t tag, std::uint8_t type);
  template <class T>
  void readInteger(T& v, std::uint8_t tag, bool required, const char* name, bool charText);

  BufferReader buf_;
  int depth_ = 0;
};

}  // namespace analyticstaf

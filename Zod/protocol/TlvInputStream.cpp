/*
 * Decodes tagged fields from a byte buffer by moving one read position forward. A typed read goes
 * through takeField, which finds the tag, consumes its head and hands the wire type to the code
 * that decodes the payload. Fields with lower tags are stepped over by skipField, which recurses
 * through containers and reads their counts with the typed reads. They share buf_ and depth_, so a
 * field that has been passed is gone, and callers must ask for tags in ascending order.
 */
#include "Zod/protocol/TlvInputStream.h"

#include <algorithm>
#include <cstdio>

namespace analyticstaf {

namespace {

// Builds the value in the unsigned type, then casts, so the sign comes from the top bit: 0x01 0x2C
// as int16 gives 300, 0xFF 0xFE gives -2.
template <class T>
T getBigEndian(BufferReader& buf) {
  std::uint8_t bytes[sizeof(T)];
  buf.readBuf(bytes, sizeof bytes);
  std::make_unsigned_t<T> u = 0;
  for (std::uint8_t b : bytes) u = static_cast<std::make_unsigned_t<T>>((u << 8) | b);
  return static_cast<T>(u);
}

}  // namespace

// The check comes before the increment because a throwing constructor runs no destructor; depth_
// then needs no undoing. At depth 63 one more level is allowed, at 64 it throws and reports 65.
TlvInputStream::Nesting::Nesting(TlvInputStream& is, std::uint8_t type) : is_(is) {
  if (is_.depth_ >= kMaxDepth) {
    TlvDecodeException::raise(64, "nesting too deep, type: %d, depth: %d.", type, is_.depth_ + 1);
  }
  ++is_.depth_;
}

bool TlvInputStream::skipToTag(std::uint8_t tag) {
  // The usual case first: the wanted field is next.
  std::uint8_t first = 0;
  // Tags from 15 up have a two-byte head and take the loop below. The end head 0x0B must be
  // excluded, or a search for tag 0 would accept it as a field.
  if (tag < 15 && buf_.peekByte(0, first) && (first >> 4) == tag &&
      (first & 0x0F) != kTlvStructEnd) {
    return true;
  }
  try {
    for (;;) {
      const Head h = peekHead();
      // The end of the enclosing struct means the field is absent, whatever
      // tag the end head carries (it is always written with tag 0).
      if (h.type == kTlvStructEnd) return false;
      // A higher tag stays unread, so a later search can still find it: looking for 3 with 5 next
      // returns false, and a following search for 5 succeeds.
      if (h.tag >= tag) return h.tag == tag;
      buf_.skip(h.size);
      skipField(h.type);
    }
  } catch (const TlvDecodeException& e) {
    // Running out of input counts as an absent field, which lets an optional field be missing at
    // the end of a buffer that has no end head. Bytes skipped before the fault stay consumed.
    std::printf("WARN: skipToTag '%d' occur a TlvDecodeException[%s]. \n", tag, e.what());
    return false;
  }
}

void TlvInputStream::skipToStructEnd() {
  for (;;) {
    // Nested structs are consumed whole by skipField, end head included, so the first end head
    // seen here closes the current struct.
    const Head h = readHead();
    skipField(h.type);
    if (h.type == kTlvStructEnd) return;
  }
}

void TlvInputStream::skipField() {
  const Head h = readHead();
  skipField(h.type);
}

void TlvInputStream::skipField(std::uint8_t type) {
  switch (type) {
    case kTlvInt8:
      buf_.skip(1);
      return;
    case kTlvInt16:
      buf_.skip(2);
      return;
    case kTlvInt32:
    case kTlvFloat:
      buf_.skip(4);
      return;
    case kTlvInt64:
    case kTlvDouble:
      buf_.skip(8);
      return;
    case kTlvString1: {
      std::uint8_t len = 0;
      buf_.readBuf(&len, 1);
      buf_.skip(len);
      return;
    }
    case kTlvString4:
      buf_.skip(getBigEndian<std::uint32_t>(buf_));
      return;
    case kTlvMap:
    case kTlvList: {
      Nesting nest(*this, type);
      std::int32_t size = 0;
      read(size, 0, true);
      // A map entry is two fields, key and value. The product is taken in 64 bits because a count
      // of 2,000,000,000 gives 4,000,000,000, too large for int32.
      const std::int64_t fields = type == kTlvMap ? 2 * std::int64_t{size} : size;
      for (std::int64_t i = 0; i < fields; ++i) skipField();
      return;
    }
    case kTlvStructBegin: {
      Nesting nest(*this, type);
      skipToStructEnd();
      return;
    }
    case kTlvStructEnd:
    case kTlvZero:
      return;
    case kTlvSimpleList: {
      // The layout is an int8 head for the element type, the length as an integer field with tag
      // 0, then the raw bytes without heads.
      const Head inner = readHead();
      if (inner.type != kTlvInt8) {
        TlvDecodeException::raise(64, "skipField with invalid type, type value: %d, %d.", type,
                                  inner.type);
      }
      std::int32_t len = 0;
      read(len, 0, true);
      if (len < 0) TlvDecodeException::raise(64, "buffer overflow when skip, over %zu.", buf_.length());
      buf_.skip(static_cast<std::size_t>(len));
      return;
    }
    default:
      TlvDecodeException::raise(64, "skipField with invalid type, type value:%d.", type);
  }
}

bool TlvInputStream::findField(std::uint8_t tag, bool required, bool charText) {
  if (skipToTag(tag)) return true;
  if (required) {
    TlvDecodeException::raise(64, charText ? "require field not exist, tag: %d."
                                           : "require field not exist, tag: %d",
                              tag);
  }
  return false;
}

void TlvInputStream::mismatch(const char* what, std::uint8_t tag, std::uint8_t type) {
  TlvDecodeException::raise(64, "read '%s' type mismatch, tag: %d, get type: %d.", what, tag, type);
}

template <class T>
void TlvInputStream::readInteger(T& v, std::uint8_t tag, bool required, const char* name,
                                 bool charText) {
  Head h;
  if (!takeField(tag, required, charText, h)) return;
  // Accepts the wire types no wider than T, since the writer shrinks integers: 300 sent as int16
  // fits an int32 field. A wider wire type is a mismatch even when its value would fit.
  switch (h.type) {
    case kTlvZero:
      v = 0;
      return;
    case kTlvInt8:
      v = getBigEndian<std::int8_t>(buf_);
      return;
    case kTlvInt16:
      if constexpr (sizeof(T) >= 2) {
        v = getBigEndian<std::int16_t>(buf_);
        return;
      }
      break;
    case kTlvInt32:
      if constexpr (sizeof(T) >= 4) {
        v = getBigEndian<std::int32_t>(buf_);
        return;
      }
      break;
    case kTlvInt64:
      if constexpr (sizeof(T) >= 8) {
        v = getBigEndian<std::int64_t>(buf_);
        return;
      }
      break;
    default:
      break;
  }
  mismatch(name, tag, h.type);
}

void TlvInputStream::read(bool& v, std::uint8_t tag, bool required) {
  // Starts from the current value so that an absent optional field leaves v unchanged.
  std::int8_t c = v ? 1 : 0;
  readInteger(c, tag, required, "Char", true);
  v = c != 0;
}

void TlvInputStream::read(std::int8_t& v, std::uint8_t tag, bool required) {
  readInteger(v, tag, required, "Char", true);
}
void TlvInputStream::read(std::int16_t& v, std::uint8_t tag, bool required) {
  readInteger(v, tag, required, "Short", false);
}
void TlvInputStream::read(std::int32_t& v, std::uint8_t tag, bool required) {
  readInteger(v, tag, required, "Int32", false);
}
void TlvInputStream::read(std::int64_t& v, std::uint8_t tag, bool required) {
  readInteger(v, tag, required, "Int64", false);
}

void TlvInputStream::readLongString(std::string& v, std::uint8_t tag, std::uint8_t type) {
  if (type != kTlvString4) mismatch("string", tag, type);
  const std::uint32_t n = getBigEndian<std::uint32_t>(buf_);
  // The limit is tested before the bytes are viewed or copied, so a rejected size leaves v as it
  // was.
  if (n > kTlvMaxStringLength) {
    TlvDecodeException::raise(128, "invalid string size, tag: %d, size: %d", tag,
                              static_cast<std::int32_t>(n));
  }
  const std::uint8_t* p = buf_.readView(n);
  v.assign(reinterpret_cast<const char*>(p), n);
}

void TlvInputStream::read(std::vector<std::uint8_t>& v, std::uint8_t tag, bool required) {
  Head h;
  if (!takeField(tag, required, false, h)) return;
  if (h.type == kTlvSimpleList) {
    const Head inner = readHead();
    if (inner.type != kTlvInt8) {
      TlvDecodeException::raise(128, "type mismatch, tag: %d, type: %d, %d", tag, h.type, inner.type);
    }
    std::int32_t len = 0;
    read(len, 0, true);
    if (len < 0) {
      TlvDecodeException::raise(128, "invalid size, tag: %d, type: %d, %d, size: %d", tag, h.type,
                                inner.type, len);
    }
    const std::uint8_t* p = buf_.readView(static_cast<std::size_t>(len));
    v.assign(p, p + len);
  } else if (h.type == kTlvList) {
    std::int32_t size = 0;
    read(size, 0, true);
    if (size < 0) {
      TlvDecodeException::raise(128, "invalid size, tag: %d, type: %d, size: %d", tag, h.type, size);
    }
    v.clear();
    // Each element takes at least one byte, so the bytes left bound the reservation: a count of
    // 1,000,000 with 10 bytes left reserves 10.
    v.reserve(std::min<std::size_t>(static_cast<std::size_t>(size), buf_.remaining()));
    for (std::int32_t i = 0; i < size; ++i) {
      std::int8_t c = 0;
      read(c, 0, true);
      v.push_back(static_cast<std::uint8_t>(c));
    }
  } else {
    TlvDecodeException::raise(128, "type mismatch, tag: %d, type: %d", tag, h.type);
  }
}

void TlvInputStream::read(TlvStructBase& v, std::uint8_t tag, bool required) {
  Head h;
  if (!takeField(tag, required, false, h)) return;
  if (h.type != kTlvStructBegin) mismatch("struct", tag, h.type);
  Nesting nest(*this, kTlvStructBegin);
  v.readFrom(*this);
  // Passes over fields that readFrom left unread and consumes the end head. Left in place, that
  // head would look like the end of the enclosing struct to the next search.
  skipToStructEnd();
}

}  // namespace analyticstaf

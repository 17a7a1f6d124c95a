/*
 * Reads and writes tagged binary fields: a head with the type in the low four bits and the tag in
 * the high four, then a big-endian payload. Reader moves one position through its bytes; callers
 * take a head first and pass its type to the call that reads the value. Payload bytes go through
 * take(), which throws before moving if too few remain. Writer appends to one string, so fields
 * stand in the order of the calls.
 */
#include "sim/zodcollect/internal/CollectTlv.h"

namespace sim::zodwire {

// ---- reading ----

void Reader::fail(const std::string& what) const {
  throw Malformed(what + " (at byte " + std::to_string(pos_) + " of " + std::to_string(size_) + ")");
}

const std::uint8_t* Reader::take(std::size_t count, const char* what) {
  // Comparing with what remains, instead of adding to pos_, keeps a huge count from overflowing.
  if (count > remaining()) fail(std::string(what) + " runs past the end");
  const std::uint8_t* p = bytes_ + pos_;
  pos_ += count;
  return p;
}

Head Reader::peek() const {
  if (remaining() == 0) fail("a field head past the end");
  Head h;
  h.type = bytes_[pos_] & 0x0F;
  h.tag = bytes_[pos_] >> 4;
  // A tag nibble of 15 means the tag is in the next byte: 0x36 is type 6 at tag 3, while 0xF6 0x12
  // is type 6 at tag 18.
  if (h.tag == 15) {
    if (remaining() < 2) fail("a two-byte field head runs past the end");
    h.tag = bytes_[pos_ + 1];
  }
  return h;
}

Head Reader::next() {
  const Head h = peek();
  // peek() has already checked that both bytes of a long head are there.
  pos_ += (bytes_[pos_] >> 4) == 15 ? 2 : 1;
  return h;
}

std::int64_t Reader::integer(std::uint8_t type) {
  int width = 0;
  switch (type) {
    case kZero: return 0;
    case kInt8: width = 1; break;
    case kInt16: width = 2; break;
    case kInt32: width = 4; break;
    case kInt64: width = 8; break;
    default: fail("type " + std::to_string(type) + " is no integer");
  }
  const std::uint8_t* p = take(static_cast<std::size_t>(width), "an integer");
  std::uint64_t u = 0;
  for (int i = 0; i < width; ++i) u = (u << 8) | p[i];
  // Sign-extend from the top bit of the width read.
  if (width < 8) {
    const std::uint64_t sign = std::uint64_t{1} << (8 * width - 1);
    // For the single byte 0xFF, 255 ^ 128 is 127, and 127 - 128 wraps to -1; 0x7F becomes 255 -
    // 128 and stays 127.
    u = (u ^ sign) - sign;
  }
  return static_cast<std::int64_t>(u);
}

std::string Reader::text(std::uint8_t type) {
  std::size_t length = 0;
  if (type == kText1) {
    length = *take(1, "a string length");
  } else if (type == kText4) {
    const std::uint8_t* p = take(4, "a string length");
    const std::uint32_t n = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
                            (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
    if (n > kMaxText) fail("a string of " + std::to_string(n) + " bytes, past 100 MiB");
    length = n;
  } else {
    fail("type " + std::to_string(type) + " is no string");
  }
  const std::uint8_t* p = take(length, "a string");
  return std::string(reinterpret_cast<const char*>(p), length);
}

std::string Reader::raw(std::size_t count) {
  const std::uint8_t* p = take(count, "a byte array");
  return std::string(reinterpret_cast<const char*>(p), count);
}

// ---- writing ----

void Writer::head(std::uint8_t type, std::uint8_t tag) {
  if (tag < 15) {
    out_.push_back(static_cast<char>(type | (tag << 4)));
  } else {
    out_.push_back(static_cast<char>(type | 0xF0));
    out_.push_back(static_cast<char>(tag));
  }
}

void Writer::bigEndian(std::uint64_t value, int width) {
  for (int i = width - 1; i >= 0; --i) out_.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Picks the narrowest type that holds the value: 0 is a head alone, 127 takes one byte and 128
// takes two.
void Writer::integer(std::int64_t value, std::uint8_t tag) {
  const auto u = static_cast<std::uint64_t>(value);
  if (value == 0) {
    head(kZero, tag);
  } else if (value >= -128 && value <= 127) {
    head(kInt8, tag);
    bigEndian(u, 1);
  } else if (value >= -32768 && value <= 32767) {
    head(kInt16, tag);
    bigEndian(u, 2);
  } else if (value >= INT32_MIN && value <= INT32_MAX) {
    head(kInt32, tag);
    bigEndian(u, 4);
  } else {
    head(kInt64, tag);
    bigEndian(u, 8);
  }
}

void Writer::text(const std::string& value, std::uint8_t tag) {
  if (value.size() > kMaxText) throw std::length_error("a string past 100 MiB");
  // One length byte reaches 255, so 256 bytes need the four-byte form.
  if (value.size() < 256) {
    head(kText1, tag);
    bigEndian(value.size(), 1);
  } else {
    head(kText4, tag);
    bigEndian(value.size(), 4);
  }
  out_ += value;
}

void Writer::bytes(const std::string& value, std::uint8_t tag) {
  head(kBytes, tag);
  // This inner head precedes the length, which is a field of its own at tag 0.
  head(kInt8, 0);
  integer(static_cast<std::int64_t>(value.size()), 0);
  out_ += value;
}

void Writer::textMap(const std::map<std::string, std::string>& map, std::uint8_t tag) {
  head(kMap, tag);
  integer(static_cast<std::int64_t>(map.size()), 0);
  for (const auto& [key, value] : map) {
    text(key, 0);
    text(value, 1);
  }
}

}  // namespace sim::zodwire

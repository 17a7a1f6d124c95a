// The collection server's side of the TLV byte format, written for the
// stand-in alone so that it never shares a codec with the client it checks.
//
// A field is a head and a value. The head is one byte, the type code in the
// low nibble and the tag in the high one; a high nibble of 15 means the tag
// follows in a second byte. Numbers are big-endian two's complement; an
// integer of any width is sent in the smallest of the four integer types
// that holds it, and 0 as the bare zero type. Strings carry a one-byte
// (type 6) or four-byte (type 7) length; a byte array (type 13) carries the
// byte 0x00, its length as an integer field with tag 0, then the bytes; maps
// and lists carry their count as an integer field with tag 0, then the keys
// at tag 0 and values at tag 1, or the elements at tag 0; a struct is its
// fields between a begin head and the end byte 0x0B.
//
// The reader is a cursor that only moves forward and checks every length
// against the bytes left before it reads or allocates; the shapes of the
// server's structures are walked by the stand-in's request checks. The
// writer appends to a string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>

namespace sim::zodwire {

enum Type : std::uint8_t {
  kInt8 = 0,
  kInt16 = 1,
  kInt32 = 2,
  kInt64 = 3,
  kFloat = 4,
  kDouble = 5,
  kText1 = 6,
  kText4 = 7,
  kMap = 8,
  kList = 9,
  kStructBegin = 10,
  kStructEnd = 11,
  kZero = 12,
  kBytes = 13,
};

// The longest string either side sends: 100 MiB.
inline constexpr std::uint32_t kMaxText = 104857600;

// Bytes that are no TLV the server can read: a value that runs past the
// end, an unknown form. The message says what and at which byte.
struct Malformed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Head {
  std::uint8_t type = 0;
  std::uint8_t tag = 0;
};

class Reader {
 public:
  Reader(const void* bytes, std::size_t size)
      : bytes_(static_cast<const std::uint8_t*>(bytes)), size_(bytes ? size : 0) {}

  std::size_t remaining() const { return size_ - pos_; }
  // The next head, left unread; throws at the end of the input.
  Head peek() const;
  Head next();
  // The value after a head of an integer type (0 to 3, or 12), widened with
  // its sign.
  std::int64_t integer(std::uint8_t type);
  // The value after a string head (type 6 or 7).
  std::string text(std::uint8_t type);
  // `count` raw bytes.
  std::string raw(std::size_t count);

 private:
  [[noreturn]] void fail(const std::string& what) const;
  const std::uint8_t* take(std::size_t count, const char* what);

  const std::uint8_t* bytes_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

class Writer {
 public:
  void head(std::uint8_t type, std::uint8_t tag);
  void integer(std::int64_t value, std::uint8_t tag);
  void boolean(bool value, std::uint8_t tag) { integer(value ? 1 : 0, tag); }
  void text(const std::string& value, std::uint8_t tag);
  void bytes(const std::string& value, std::uint8_t tag);
  void textMap(const std::map<std::string, std::string>& map, std::uint8_t tag);
  void beginStruct(std::uint8_t tag) { head(kStructBegin, tag); }
  void endStruct() { head(kStructEnd, 0); }

  const std::string& data() const { return out_; }

 private:
  void bigEndian(std::uint64_t value, int width);

  std::string out_;
};

}  // namespace sim::zodwire

// A read cursor over bytes that the caller owns and keeps alive; it never
// copies or owns them. Every read is checked against the end first.
#pragma once

#include <cstddef>
#include <cstdint>

namespace analyticstaf {

class BufferReader {
 public:
  BufferReader() = default;
  BufferReader(const void* bytes, std::size_t len) { setBuffer(bytes, len); }

  void setBuffer(const void* bytes, std::size_t len) {
    buf_ = static_cast<const std::uint8_t*>(bytes);
    len_ = bytes ? len : 0;
    cur_ = 0;
  }

  // Copies `len` bytes starting `offset` bytes after the position; the
  // position stays.
  void peekBuf(void* dst, std::size_t len, std::size_t offset = 0) const;
  // Copies `len` bytes and advances past them.
  void readBuf(void* dst, std::size_t len);
  // Advances `len` bytes.
  void skip(std::size_t len);
  // The next `len` bytes in place (checked like readBuf), advancing past them.
  const std::uint8_t* readView(std::size_t len);

  std::size_t position() const { return cur_; }
  std::size_t length() const { return len_; }
  std::size_t remaining() const { return len_ - cur_; }

 private:
  const std::uint8_t* buf_ = nullptr;
  std::size_t len_ = 0;
  std::size_t cur_ = 0;
};

}  // namespace analyticstaf

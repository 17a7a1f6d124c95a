// A read cursor over bytes that the caller owns and keeps alive; it never
// copies or owns them. Every read is checked against the end first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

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
  void peekBuf(void* dst, std::size_t len, std::size_t offset = 0) const {
    if (offset > len_ - cur_ || len > len_ - cur_ - offset) peekOverflow();
    if (len) std::memcpy(dst, buf_ + cur_ + offset, len);
  }
  // Copies `len` bytes and advances past them.
  void readBuf(void* dst, std::size_t len) {
    const std::uint8_t* p = readView(len);
    if (len) std::memcpy(dst, p, len);
  }
  // Advances `len` bytes.
  void skip(std::size_t len) {
    if (len > len_ - cur_) skipOverflow();
    cur_ += len;
  }
  // The next `len` bytes in place (checked like readBuf), advancing past them.
  const std::uint8_t* readView(std::size_t len) {
    if (len > len_ || len > len_ - cur_) readOverflow();
    const std::uint8_t* p = buf_ + cur_;
    cur_ += len;
    return p;
  }
  // The byte `offset` after the position, when there is one.
  bool peekByte(std::size_t offset, std::uint8_t& out) const {
    if (offset >= len_ - cur_) return false;
    out = buf_[cur_ + offset];
    return true;
  }

  std::size_t position() const { return cur_; }
  std::size_t length() const { return len_; }
  std::size_t remaining() const { return len_ - cur_; }

 private:
  // The faults, kept out of line: the checks above are on every read. The
  // checks are written as subtractions from the length so that no sum can
  // wrap, whatever the lengths read from the input.
  [[noreturn]] void peekOverflow() const;
  [[noreturn]] void readOverflow() const;
  [[noreturn]] void skipOverflow() const;

  const std::uint8_t* buf_ = nullptr;
  std::size_t len_ = 0;
  std::size_t cur_ = 0;
};

}  // namespace analyticstaf

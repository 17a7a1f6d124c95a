// A growable byte buffer that the TLV writer appends to. One thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace analyticstaf {

class BufferWriter {
 public:
  BufferWriter() = default;
  BufferWriter(const BufferWriter&) = delete;
  BufferWriter& operator=(const BufferWriter&) = delete;
  BufferWriter(BufferWriter&&) noexcept = default;
  BufferWriter& operator=(BufferWriter&&) noexcept = default;

  // Grows only when the capacity is below `needed`, and then to exactly twice
  // `needed`, keeping the bytes written so far.
  void reserve(std::size_t needed);
  void writeBuf(const void* bytes, std::size_t len) {
    if (len > cap_ - len_) return writeBufGrowing(bytes, len);
    if (len) std::memcpy(buf_.get() + len_, bytes, len);
    len_ += len;
  }
  void writeByte(std::uint8_t b) {
    if (len_ == cap_) reserve(len_ + 1);
    buf_[len_++] = b;
  }

  const std::uint8_t* getBuffer() const { return buf_.get(); }
  std::size_t getLength() const { return len_; }
  std::size_t capacity() const { return cap_; }
  // Forgets the bytes (the capacity stays) so the writer can be reused.
  void reset() { len_ = 0; }
  std::vector<std::uint8_t> bytes() const { return {buf_.get(), buf_.get() + len_}; }

 private:
  void writeBufGrowing(const void* bytes, std::size_t len);

  std::unique_ptr<std::uint8_t[]> buf_;
  std::size_t len_ = 0;
  std::size_t cap_ = 0;
};

}  // namespace analyticstaf

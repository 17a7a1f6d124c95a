#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "Zod/protocol/BufferReader.h"
#include "Zod/protocol/BufferWriter.h"
#include "Zod/protocol/TlvDecodeException.h"

namespace analyticstaf {

void TlvDecodeException::raise(std::size_t bufferSize, const char* fmt, ...) {
  char text[128];
  if (bufferSize > sizeof text) bufferSize = sizeof text;
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, bufferSize, fmt, args);
  va_end(args);
  throw TlvDecodeException(text);
}

void BufferWriter::reserve(std::size_t needed) {
  if (cap_ >= needed) return;
  if (needed > std::numeric_limits<std::size_t>::max() / 2) throw std::bad_alloc();
  const std::size_t cap = needed * 2;
  auto grown = std::make_unique_for_overwrite<std::uint8_t[]>(cap);
  if (len_) std::memcpy(grown.get(), buf_.get(), len_);
  buf_ = std::move(grown);
  cap_ = cap;
}

void BufferWriter::writeBuf(const void* bytes, std::size_t len) {
  if (len == 0) return;
  if (len > std::numeric_limits<std::size_t>::max() - len_) throw std::bad_alloc();
  reserve(len_ + len);
  std::memcpy(buf_.get() + len_, bytes, len);
  len_ += len;
}

// The checks are written as subtractions from the length so that no sum can
// wrap, whatever the lengths read from the input.
void BufferReader::peekBuf(void* dst, std::size_t len, std::size_t offset) const {
  if (offset > len_ - cur_ || len > len_ - cur_ - offset) {
    TlvDecodeException::raise(64, "buffer overflow when peekBuf with offset, over %zu.", len_);
  }
  if (len) std::memcpy(dst, buf_ + cur_ + offset, len);
}

void BufferReader::readBuf(void* dst, std::size_t len) {
  const std::uint8_t* p = readView(len);
  if (len) std::memcpy(dst, p, len);
}

const std::uint8_t* BufferReader::readView(std::size_t len) {
  if (len > len_ || len > len_ - cur_) {
    TlvDecodeException::raise(64, "buffer overflow when peekBuf, over %zu.", len_);
  }
  const std::uint8_t* p = buf_ + cur_;
  cur_ += len;
  return p;
}

void BufferReader::skip(std::size_t len) {
  if (len > len_ - cur_) {
    TlvDecodeException::raise(64, "buffer overflow when skip, over %zu.", len_);
  }
  cur_ += len;
}

}  // namespace analyticstaf

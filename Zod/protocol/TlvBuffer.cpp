/*
 * Holds the slow paths behind the byte cursors: the inline reads and writes check bounds
 * themselves and come here only when a check fails. A reader fault ends in raise, which throws; a
 * full writer grows, and the append then completes.
 */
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
  // A size of 64 keeps at most 63 characters, as vsnprintf uses one byte for the terminator.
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

void BufferWriter::writeBufGrowing(const void* bytes, std::size_t len) {
  if (len > std::numeric_limits<std::size_t>::max() - len_) throw std::bad_alloc();
  // With 10 bytes held in a capacity of 16, appending 7 needs 17 and makes the capacity 34.
  reserve(len_ + len);
  std::memcpy(buf_.get() + len_, bytes, len);
  len_ += len;
}

void BufferReader::peekOverflow() const {
  TlvDecodeException::raise(64, "buffer overflow when peekBuf with offset, over %zu.", len_);
}

void BufferReader::readOverflow() const {
  TlvDecodeException::raise(64, "buffer overflow when peekBuf, over %zu.", len_);
}

void BufferReader::skipOverflow() const {
  TlvDecodeException::raise(64, "buffer overflow when skip, over %zu.", len_);
}

}  // namespace analyticstaf

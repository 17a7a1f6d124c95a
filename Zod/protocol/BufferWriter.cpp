/*
 * Grows the writer's storage when an append no longer fits, doubling the needed size so that a run
 * of small writes rarely reallocates.
 */
#include "Zod/protocol/BufferWriter.h"

#include <cstring>
#include <limits>
#include <new>

namespace analyticstaf {

void BufferWriter::reserve(std::size_t needed) {
  if (cap_ >= needed) return;
  // Checked first so that the doubling below cannot wrap to a small capacity.
  if (needed > std::numeric_limits<std::size_t>::max() / 2) throw std::bad_alloc();
  const std::size_t cap = needed * 2;
  auto grown = std::make_unique_for_overwrite<std::uint8_t[]>(cap);
  if (len_) std::memcpy(grown.get(), buf_.get(), len_);
  buf_ = std::move(grown);
  cap_ = cap;
}

void BufferWriter::writeBufGrowing(const void* bytes, std::size_t len) {
  if (len > std::numeric_limits<std::size_t>::max() - len_) throw std::bad_alloc();
  reserve(len_ + len);
  std::memcpy(buf_.get() + len_, bytes, len);
  len_ += len;
}

}  // namespace analyticstaf

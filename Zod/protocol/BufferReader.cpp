/*
 * Turns the reader's failed bounds checks into TlvDecodeException; each text gives the buffer's
 * whole length, not the bytes remaining, and none of the calls returns.
 */
#include "Zod/protocol/BufferReader.h"

#include "Zod/protocol/TlvDecodeException.h"

namespace analyticstaf {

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

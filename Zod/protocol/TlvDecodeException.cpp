/*
 * Formats a fault's text in a stack buffer, cut to the caller's size, and throws it.
 */
#include "Zod/protocol/TlvDecodeException.h"

#include <cstdarg>
#include <cstdio>

namespace analyticstaf {

void TlvDecodeException::raise(std::size_t bufferSize, const char* fmt, ...) {
  char text[128];
  if (bufferSize > sizeof text) bufferSize = sizeof text;
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, bufferSize, fmt, args);
  va_end(args);
  // The exception keeps its own copy, so the local array may go.
  throw TlvDecodeException(text);
}

}  // namespace analyticstaf

// The one error of the TLV streams: every format fault, reading or writing.
#pragma once

#include <stdexcept>
#include <string>

namespace analyticstaf {

class TlvDecodeException : public std::runtime_error {
 public:
  explicit TlvDecodeException(const std::string& message) : std::runtime_error(message) {}

  // Throws with the printf-formatted message cut to fit a buffer of
  // `bufferSize` bytes (64 for most texts, 128 for the longer ones), so the
  // texts match what the peers' decoders produce.
  [[noreturn]] static void raise(std::size_t bufferSize, const char* fmt, ...)
      __attribute__((format(printf, 2, 3)));
};

}  // namespace analyticstaf

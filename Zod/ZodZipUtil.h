// The crash reporter's compressor factory and its gzip primitives on zlib.
// Stateless apart from the shared compressor; any thread.
#pragma once

#include <cstddef>
#include <memory>

#include "Zod/ZodTypes.h"
#include "Zod/ZodZip.h"

namespace zod {

class ZodZipUtil {
 public:
  static constexpr int kTypeGZip = 2;
  // Decompression stops with a failure past this many output bytes, so a small
  // hostile body cannot expand into a huge allocation.
  static constexpr std::size_t kMaxInflatedSize = 16u * 1024 * 1024;

  // The shared compressor of that type (GZipZodZipUtil for 2), made on first
  // use; null, with an error line, for any other type.
  static std::shared_ptr<ZodZip> getZodZipUtil(int type);

  // A gzip member (RFC 1952) written by hand around raw deflate output:
  // header 1F 8B 08 00 00000000 02 FF, the deflate data, CRC-32 and length.
  // Null on failure or null input.
  static ZodData gzipCompress(const ZodData& data);

  // gzip compression (zlib, window bits 31); null input gives null, empty
  // input is returned as the same object.
  static ZodData gzip(const ZodData& data);
  // Decompression of a whole gzip or zlib stream (window bits 47). Null input
  // gives null, empty input is returned as the same object; damaged, truncated
  // or over-large (kMaxInflatedSize) input gives null.
  static ZodData gunzip(const ZodData& data);
};

}  // namespace zod

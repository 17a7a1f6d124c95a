// A body compressor of the crash reporter's exchange.
#pragma once

#include "Zod/ZodTypes.h"

namespace zod {

class ZodZip {
 public:
  virtual ~ZodZip() = default;
  // Compressed / decompressed data, or null on failure.
  virtual ZodData zip(const ZodData& data) = 0;
  virtual ZodData unzip(const ZodData& data) = 0;
};

}  // namespace zod

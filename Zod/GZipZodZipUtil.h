// The gzip body compressor (compressor type 2).
#pragma once

#include "Zod/ZodZip.h"

namespace zod {

class GZipZodZipUtil : public ZodZip {
 public:
  ZodData zip(const ZodData& data) override;
  ZodData unzip(const ZodData& data) override;
};

}  // namespace zod

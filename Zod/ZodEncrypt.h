// A body cipher of the crash reporter's exchange.
#pragma once

#include <string>

#include "Zod/ZodTypes.h"

namespace zod {

class ZodEncrypt {
 public:
  virtual ~ZodEncrypt() = default;
  // New data, or null on failure (null input, unusable key, cipher fault).
  virtual ZodData encrypt(const ZodData& data, const std::string& key) = 0;
  virtual ZodData decrypt(const ZodData& data, const std::string& key) = 0;
};

}  // namespace zod

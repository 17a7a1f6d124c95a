// The DES body cipher (cipher type 1).
#pragma once

#include "Zod/ZodEncrypt.h"

namespace zod {

class DESZodEncryptUtil : public ZodEncrypt {
 public:
  // Forward to ZodEncryptUtil::enCryptDES / deCryptDES.
  ZodData encrypt(const ZodData& data, const std::string& key) override;
  ZodData decrypt(const ZodData& data, const std::string& key) override;
};

}  // namespace zod

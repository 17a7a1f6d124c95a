// The crash reporter's cipher factory, MD5 text digest and DES primitives.
// Stateless apart from the shared cipher object; any thread.
#pragma once

#include <memory>
#include <string>

#include "Zod/ZodEncrypt.h"
#include "Zod/ZodTypes.h"

namespace zod {

class ZodEncryptUtil {
 public:
  static constexpr int kTypeDES = 1;

  // The shared cipher of that type (DESZodEncryptUtil for 1), made on first
  // use; null, with an error line, for any other type.
  static std::shared_ptr<ZodEncrypt> getEncrypt(int type);

  // 32 upper-case hexadecimal characters: the MD5 of the text's bytes up to
  // its first NUL.
  static std::string MD5(const std::string& text);

  // Single DES, CBC, PKCS#7; the key's first 8 bytes are both the DES key and
  // the IV. A key shorter than 8 bytes is refused (null), as are null input
  // and, when decrypting, data that does not decrypt with the key.
  static ZodData enCryptDES(const ZodData& data, const std::string& key);
  static ZodData deCryptDES(const ZodData& data, const std::string& key);
};

}  // namespace zod

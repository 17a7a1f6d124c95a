/*
 * Encrypts and decrypts bodies with DES in CBC mode and makes MD5 digests as text. getEncrypt
 * hands out the runtime's shared DESZodEncryptUtil, whose two methods forward to the static
 * functions here, and both directions end in des().
 */
#include "Zod/ZodEncryptUtil.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "Zod/DESZodEncryptUtil.h"
#include "Zod/ZodConsoleLog.h"
#include "platform/crypto/Crypto.h"
#include "platform/foundation/Mutex.h"
#include "Zod/ZodRuntime.h"

namespace zod {

namespace {

ZodData des(pf::crypto::Operation op, const ZodData& data, const std::string& key) {
  // The cipher takes exactly 8 key bytes; reading past a shorter key would
  // pick up whatever follows it, so such keys are refused.
  if (!data || key.size() < pf::crypto::kDesKeySize) return nullptr;
  // Only the first 8 bytes of the key matter: "12345678abc" works like "12345678". They also serve
  // as the initialisation vector, so decryption needs nothing but the key to match encryption.
  std::uint8_t keyBytes[pf::crypto::kDesKeySize];
  std::uint8_t iv[pf::crypto::kDesBlockSize];
  std::memcpy(keyBytes, key.data(), sizeof keyBytes);
  std::memcpy(iv, key.data(), sizeof iv);
  auto out = pf::crypto::desCbcPkcs7(op, keyBytes, iv, data->data(), data->size());
  if (!out) return nullptr;
  return makeData(std::move(*out));
}

}  // namespace

std::shared_ptr<ZodEncrypt> ZodEncryptUtil::getEncrypt(int type) {
  if (type != kTypeDES) {
    consoleLog(kConsoleError, "<ERROR> Ruzar: unsupported enc type");
    return nullptr;
  }
  return ZodRuntime::current().shared<DESZodEncryptUtil>();
}

std::string ZodEncryptUtil::MD5(const std::string& text) {
  // Hashes up to the first zero byte only; text after an embedded zero does not change the digest.
  const std::size_t len = std::strlen(text.c_str());
  const auto digest = pf::crypto::md5(text.data(), len);
  char hex[33];
  // Each call writes two digits and a zero that the next call overwrites; the last zero fills the
  // 33rd byte.
  for (std::size_t i = 0; i < digest.size(); ++i) std::snprintf(hex + 2 * i, 3, "%02X", digest[i]);
  return std::string(hex, 32);
}

ZodData ZodEncryptUtil::enCryptDES(const ZodData& data, const std::string& key) {
  return des(pf::crypto::Operation::Encrypt, data, key);
}

ZodData ZodEncryptUtil::deCryptDES(const ZodData& data, const std::string& key) {
  return des(pf::crypto::Operation::Decrypt, data, key);
}

ZodData DESZodEncryptUtil::encrypt(const ZodData& data, const std::string& key) {
  return ZodEncryptUtil::enCryptDES(data, key);
}

ZodData DESZodEncryptUtil::decrypt(const ZodData& data, const std::string& key) {
  return ZodEncryptUtil::deCryptDES(data, key);
}

}  // namespace zod

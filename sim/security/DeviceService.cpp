/*
 * Answers the device-id requests of the app. One path takes an encrypted JSON fingerprint, matches
 * it to a known installation or issues a new one, and returns the ids encrypted for the SDK; any
 * other path takes a plain fingerprint and tells whether the device id is known. Both work on the
 * same list of installations, which mutex_ guards together with the keys and the recorded
 * fingerprints. setKeys has to succeed before the encrypted exchange can; until then it answers
 * with a failure. The encrypting and decrypting methods lock mutex_ themselves, so they are called
 * outside the locked blocks.
 */
#include "sim/security/DeviceService.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <utility>

#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/Mutex.h"

namespace sim {
namespace {

// Keys every fingerprint carries, whatever the device.
const char* const kRequiredKeys[] = {"app-type",   "type",      "param-version", "sdk-version", "partner-code",
                                     "screen-res", "os-name",   "os-version",    "time-zone",   "local-time",
                                     "cpu-count"};

// Null for text that does not parse and for a key that is not RSA, since rsa() sets RSA padding on
// it. The caller owns the result.
EVP_PKEY* loadKey(const std::string& pem, bool privateKey) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return nullptr;
  EVP_PKEY* key = privateKey ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr)
                             : PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (key && EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
    EVP_PKEY_free(key);
    return nullptr;
  }
  return key;
}

std::string base64(const std::string& bytes) {
  if (bytes.empty()) return std::string();
  // Four characters for every three bytes begun, plus the NUL that EVP_EncodeBlock appends: 128
  // bytes need 4 * 43 + 1 = 173, and the resize below cuts it to 172.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::optional<std::string> unbase64(const std::string& text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  std::size_t size = static_cast<std::size_t>(n);
  // EVP_DecodeBlock counts padding as decoded zero bytes: "QQ==" gives 3, and the two '=' bring
  // that down to the 1 real byte.
  if (text.size() >= 1 && text[text.size() - 1] == '=') --size;
  if (text.size() >= 2 && text[text.size() - 2] == '=') --size;
  out.resize(size);
  return out;
}

// PKCS#1 v1.5 over the whole text: chunks of block size − 11 when
// encrypting, whole blocks when decrypting.
std::optional<std::string> rsa(EVP_PKEY* key, const std::string& in, bool encrypt) {
  if (!key) return std::nullopt;
  const std::size_t block = static_cast<std::size_t>(EVP_PKEY_get_size(key));
  // PKCS#1 v1.5 padding takes at least 11 bytes of a block. With a 1024-bit key the block is 128
  // and the step 117, so 300 bytes go in as 117, 117 and 66 and come out as 384.
  const std::size_t step = encrypt ? block - 11 : block;
  if (!encrypt && (in.empty() || in.size() % block != 0)) return std::nullopt;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  if (!ctx) return std::nullopt;
  const bool ready = (encrypt ? EVP_PKEY_encrypt_init(ctx) : EVP_PKEY_decrypt_init(ctx)) == 1 &&
                     EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1;
  std::string out;
  bool ok = ready;
  for (std::size_t at = 0; ok && at < in.size(); at += step) {
    const std::size_t len = std::min(step, in.size() - at);
    std::string buffer(block, '\0');
    // Capacity on the way in, actual length on the way out. A decrypted chunk is shorter than the
    // block, so only `outLen` bytes are appended.
    std::size_t outLen = buffer.size();
    const auto* src = reinterpret_cast<const unsigned char*>(in.data() + at);
    auto* dst = reinterpret_cast<unsigned char*>(buffer.data());
    ok = (encrypt ? EVP_PKEY_encrypt(ctx, dst, &outLen, src, len) : EVP_PKEY_decrypt(ctx, dst, &outLen, src, len)) == 1;
    if (ok) out.append(buffer.data(), outLen);
  }
  EVP_PKEY_CTX_free(ctx);
  if (!ok) return std::nullopt;
  return out;
}

// The first field of that name wins. A missing field reads as empty, which unbase64 and the
// fingerprint checks then turn down.
std::string field(const DeviceService::Fields& fields, const std::string& name) {
  for (const auto& [n, v] : fields) {
    if (n == name) return v;
  }
  return std::string();
}

std::string failure(const std::string& message) {
  return pf::JSONSerialization::write(pf::Value::dictionary({{"status", 0}, {"errorMessage", message}}));
}

// Two digits per byte, so 16 bytes give 32 characters; `pair` holds both digits and the NUL.
std::string randomHex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes));
  std::string hex;
  char pair[3];
  for (unsigned char c : raw) {
    std::snprintf(pair, sizeof pair, "%02x", c);
    hex += pair;
  }
  return hex;
}

}  // namespace

DeviceService::~DeviceService() {
  EVP_PKEY_free(static_cast<EVP_PKEY*>(servicePrivateKey_));
  EVP_PKEY_free(static_cast<EVP_PKEY*>(sdkPublicKey_));
}

// Both keys are parsed before anything is replaced, so one bad PEM leaves the former pair in use.
// The old keys are freed under the lock, when no encryption or decryption can be using them.
bool DeviceService::setKeys(const std::string& servicePrivateKeyPEM, const std::string& sdkPublicKeyPEM) {
  EVP_PKEY* priv = loadKey(servicePrivateKeyPEM, true);
  EVP_PKEY* pub = loadKey(sdkPublicKeyPEM, false);
  if (!priv || !pub) {
    EVP_PKEY_free(priv);
    EVP_PKEY_free(pub);
    return false;
  }
  pf::MutexLock lock(mutex_);
  EVP_PKEY_free(static_cast<EVP_PKEY*>(servicePrivateKey_));
  EVP_PKEY_free(static_cast<EVP_PKEY*>(sdkPublicKey_));
  servicePrivateKey_ = priv;
  sdkPublicKey_ = pub;
  return true;
}

bool DeviceService::hasKeys() const {
  pf::MutexLock lock(mutex_);
  return servicePrivateKey_ && sdkPublicKey_;
}

// The lock is held through the RSA work because setKeys may free the key. Without a key rsa()
// returns nothing, and so does this.
std::optional<std::string> DeviceService::encryptForSDK(const std::string& text) const {
  pf::MutexLock lock(mutex_);
  auto cipher = rsa(static_cast<EVP_PKEY*>(sdkPublicKey_), text, true);
  if (!cipher) return std::nullopt;
  return base64(*cipher);
}

std::optional<std::string> DeviceService::decryptForService(const std::string& text) const {
  auto bytes = unbase64(text);
  if (!bytes) return std::nullopt;
  pf::MutexLock lock(mutex_);
  return rsa(static_cast<EVP_PKEY*>(servicePrivateKey_), *bytes, false);
}

std::string DeviceService::reply(const std::string& path, const Fields& fields) {
  if (path == "/rest/device/deviceId/v2") return deviceIdReply(fields);
  return statusReply(fields);
}

std::string DeviceService::deviceIdReply(const Fields& fields) {
  auto plain = decryptForService(field(fields, "fp"));
  if (!plain) return failure("fp does not decrypt");
  pf::Value fingerprint = pf::JSONSerialization::read(*plain);
  if (!fingerprint.isDictionary()) return failure("fp is no JSON object");
  for (const char* key : kRequiredKeys) {
    if (!fingerprint.has(key)) return failure(std::string("fp lacks ") + key);
  }
  Installation issued;
  {
    pf::MutexLock lock(mutex_);
    // Recorded only once the required keys are present, for known and new devices alike, so a
    // device that asks twice appears twice.
    fingerprints_.push_back(fingerprint);
    const pf::Value uuid = fingerprint.get("uuid");
    bool known = false;
    for (const Installation& i : installations_) {
      // The type is tested first, so a fingerprint without a text uuid counts as a new device.
      if (uuid.isString() && i.uuid == uuid.string()) {
        issued = i;
        known = true;
      }
    }
    if (!known) {
      // A uuid that is not in the list is not adopted; the device gets a fresh one along with its
      // new id.
      issued.uuid = randomHex(16);
      issued.deviceId = "sim-device-" + std::to_string(++issued_);
      installations_.push_back(issued);
    }
  }
  // `issued` is a copy, so it can be encrypted after the lock is released, as encryptForSDK takes
  // the same lock.
  auto deviceId = encryptForSDK(issued.deviceId);
  auto uuid = encryptForSDK(issued.uuid);
  if (!deviceId || !uuid) return failure("cannot encrypt the reply");
  return pf::JSONSerialization::write(pf::Value::dictionary({{"status", 1}, {"deviceId", *deviceId}, {"uuid", *uuid}}));
}

std::string DeviceService::statusReply(const Fields& fields) {
  pf::Value fingerprint = pf::Value::dictionary();
  const std::string fp = field(fields, "fp");
  std::size_t at = 0;
  // Splits "a=1&b=2" at each '&', then at the first '=', so a value may itself contain '='. Pieces
  // without '=' are skipped. After the last piece `at` is one past the size, which ends the loop.
  while (at <= fp.size()) {
    std::size_t end = fp.find('&', at);
    if (end == std::string::npos) end = fp.size();
    const std::string pair = fp.substr(at, end - at);
    if (const std::size_t eq = pair.find('='); eq != std::string::npos) {
      fingerprint.set(pair.substr(0, eq), pair.substr(eq + 1));
    }
    at = end + 1;
  }
  if (!fingerprint.has("platform") || !fingerprint.has("os-name")) return failure("fp is no fingerprint");
  const std::string platform = fingerprint.get("platform").string();
  // "x86_64" is compared whole because it ends in "64"; the suffix test catches names such as
  // "i386". The size check keeps `size() - 2` from wrapping around on shorter names.
  const bool simulator = platform == "x86_64" || (platform.size() >= 2 && platform.compare(platform.size() - 2, 2, "86") == 0);
  const std::string deviceId = field(fields, "deviceId");
  bool valid = false;
  {
    pf::MutexLock lock(mutex_);
    for (const Installation& i : installations_) valid = valid || i.deviceId == deviceId;
  }
  return pf::JSONSerialization::write(
      pf::Value::dictionary({{"status", 1}, {"simulator", simulator}, {"validDid", valid}}));
}

// Reports status 1 like a real answer. 128 bytes are exactly one block of a 1024-bit key, so the
// length is right and only the content is wrong.
std::string DeviceService::undecryptableReply() const {
  // Base64 of bytes that are no RSA block of the SDK's key.
  const std::string junk = base64(std::string(128, '\x5a'));
  return pf::JSONSerialization::write(pf::Value::dictionary({{"status", 1}, {"deviceId", junk}, {"uuid", junk}}));
}

// The next deviceIdReply for this uuid returns the new id, and statusReply stops accepting the old
// one unless another installation holds it. An unknown uuid changes nothing.
void DeviceService::reissue(const std::string& uuid, const std::string& deviceId) {
  pf::MutexLock lock(mutex_);
  for (Installation& i : installations_) {
    if (i.uuid == uuid) i.deviceId = deviceId;
  }
}

// Returns a copy made under the lock, so the caller can go through it while requests keep
// arriving.
std::vector<DeviceService::Installation> DeviceService::installations() const {
  pf::MutexLock lock(mutex_);
  return installations_;
}

std::vector<pf::Value> DeviceService::fingerprints() const {
  pf::MutexLock lock(mutex_);
  return fingerprints_;
}

}  // namespace sim

// sim::DeviceService — the security service's device routes, once their keys
// are set: "/rest/device/deviceId/v2" and "/rest/device/status".
//
// The device-id route decrypts "fp" (Base64 of RSA blocks, PKCS#1 v1.5) with
// the service's private key, reads it as a JSON object that must hold the
// fingerprint's fixed keys, and issues a device id and a uuid per
// installation: a fingerprint that carries a uuid the service issued gets
// that installation's id again, any other a new installation. Both come back
// encrypted with the SDK's public key, Base64, in chunks of block size − 11.
// The status route reads "fp" as plain "key=value&..." text and answers
// "simulator" (the fingerprint's platform is a PC's) and "validDid" (the
// device id is one the service issued).
//
// Written on the service's side with its own OpenSSL code; it shares nothing
// with the SDK. Thread-safe.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"
#include "platform/foundation/Mutex.h"

namespace sim {

class DeviceService {
 public:
  using Fields = std::vector<std::pair<std::string, std::string>>;

  struct Installation {
    std::string uuid;
    std::string deviceId;
  };

  // The service's private key and the SDK's public key (PEM texts). Until
  // both are set the device routes answer as the plain stand-in does.
  // False when a key does not load.
  bool setKeys(const std::string& servicePrivateKeyPEM, const std::string& sdkPublicKeyPEM);
  bool hasKeys() const;

  // The whole reply to an accepted request of `path` ("status" 1 with the
  // results, or "status" 0 with "errorMessage" when the fields do not do).
  std::string reply(const std::string& path, const Fields& fields);
  // A success reply whose "deviceId" and "uuid" do not decrypt.
  std::string undecryptableReply() const;

  // Gives installation `uuid` a new device id from now on.
  void reissue(const std::string& uuid, const std::string& deviceId);
  // Base64 of `text` encrypted with the SDK's public key.
  std::optional<std::string> encryptForSDK(const std::string& text) const;
  // Decrypts a Base64 text with the service's private key.
  std::optional<std::string> decryptForService(const std::string& base64) const;

  std::vector<Installation> installations() const;
  // The fingerprints received on the device-id route, decrypted, in order.
  std::vector<pf::Value> fingerprints() const;

  DeviceService() = default;
  ~DeviceService();
  DeviceService(const DeviceService&) = delete;
  DeviceService& operator=(const DeviceService&) = delete;

 private:
  std::string deviceIdReply(const Fields& fields);
  std::string statusReply(const Fields& fields);

  mutable pf::Mutex mutex_;
  void* servicePrivateKey_ = nullptr;  // EVP_PKEY*
  void* sdkPublicKey_ = nullptr;       // EVP_PKEY*
  std::vector<Installation> installations_ PF_GUARDED_BY(mutex_);
  std::vector<pf::Value> fingerprints_ PF_GUARDED_BY(mutex_);
  std::uint64_t issued_ PF_GUARDED_BY(mutex_) = 0;
};

}  // namespace sim

// The body codec of one exchange with the collection server: a request
// package becomes the bytes of an HTTP body (header body gzip-compressed, then
// DES-enciphered, inside the envelope), and an HTTP reply body becomes a
// response package. Failures come back as errors of "RuzarErrorDomain"
// (5 cipher or compression, 7 encoding or decoding, 8 no request package);
// no exception leaves it. Used on the thread that runs the exchange.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Zod/ZodTypes.h"
#include "Zod/protocol/ZodRequestPackage.h"
#include "Zod/protocol/ZodResponsePackage.h"
#include "platform/foundation/Error.h"

namespace zod {

class ZodReqDataPackage {
 public:
  // Names of the two DES keys in the settings (resources/Settings.plist,
  // overridable by environment): requests are enciphered with the first,
  // replies deciphered with the second.
  static constexpr const char* kRequestKeySetting = "ZodRequestKey";
  static constexpr const char* kResponseKeySetting = "ZodResponseKey";

  // reqKey "detail", reqServant "ZodServer", reqFunc "sync", and the two keys
  // from the settings.
  ZodReqDataPackage();

  const std::shared_ptr<ZodRequestPackage>& requestPackage() const { return requestPackage_; }
  void setRequestPackage(std::shared_ptr<ZodRequestPackage> p) { requestPackage_ = std::move(p); }
  const std::string& reqKey() const { return reqKey_; }
  void setReqKey(std::string v) { reqKey_ = std::move(v); }
  const std::string& reqServant() const { return reqServant_; }
  void setReqServant(std::string v) { reqServant_ = std::move(v); }
  const std::string& reqFunc() const { return reqFunc_; }
  void setReqFunc(std::string v) { reqFunc_ = std::move(v); }
  const std::string& encKey() const { return encKey_; }
  void setEncKey(std::string v) { encKey_ = std::move(v); }
  // Empty means the built-in response key.
  const std::string& encPubKey() const { return encPubKey_; }
  void setEncPubKey(std::string v) { encPubKey_ = std::move(v); }

  // The request envelope, or null with *error set.
  ZodData createReqData(pf::ErrorPtr* error);
  // The reply as a response package; null without an error for a reply of
  // fewer than 4 bytes, null with *error set when it does not decode.
  std::shared_ptr<ZodResponsePackage> createRspData(const ZodData& data, pf::ErrorPtr* error);

  // The process-wide request id that the next envelope will carry.
  static std::int32_t nextRequestId();

 private:
  std::shared_ptr<ZodRequestPackage> requestPackage_;
  std::string reqKey_ = "detail";
  std::string reqServant_ = "ZodServer";
  std::string reqFunc_ = "sync";
  std::string encKey_;
  std::string encPubKey_;
};

}  // namespace zod

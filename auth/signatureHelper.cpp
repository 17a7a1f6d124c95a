#include "auth/signatureHelper.h"

#include "VsecSecurity/net/HMHTTPSignatureRequest.h"
#include "auth/HUERuntime.h"
#include "auth/HUESDK.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"

namespace auth {
namespace {

// The signed pairs with their values hidden (the values hold one-time codes
// and account names); the time is not secret.
std::string maskedPairs(const pf::Value& parameters, const std::string& time) {
  std::string text;
  if (parameters.isDictionary()) {
    for (const std::string& key : parameters.keys()) {
      if (key == vsec::kHMAuthDateHeader) continue;
      text += key + "=***&";
    }
  }
  return text + vsec::kHMAuthDateHeader + "=" + time;
}

}  // namespace

pf::Value signatureHelper::dealwithSig(const pf::Value& parameters) {
  return dealwithSig(parameters, HUESDK::defaultAppId(), HUESDK::defaultAppKey());
}

pf::Value signatureHelper::dealwithSig(const pf::Value& parameters, const std::string& appId,
                                       const std::string& appKey) {
  if (appId.empty() || appKey.empty()) return pf::Value();
  // The time travels from the signing to the header directly, so a signing
  // on another thread in between cannot change it.
  const std::string time = getCurrentTime();
  const std::string text = generateSignature(parameters, time);
  const std::string signature = appId + ":" + hmac_sha1(appKey + "&", text);
  return pf::Value::dictionary({{vsec::kHMAuthSignatureHeader, signature}, {vsec::kHMAuthDateHeader, time}});
}

std::string signatureHelper::generateSignature(const pf::Value& parameters) {
  return generateSignature(parameters, getCurrentTime());
}

std::string signatureHelper::generateSignature(const pf::Value& parameters, const std::string& time) {
  pf::log("paramString====" + maskedPairs(parameters, time));
  return vsec::HMHTTPSignatureRequest::generateSignature(parameters, time);
}

std::string signatureHelper::getCurrentTime() {
  std::string time = pf::text::format("%.f", pf::Clock::now() * 1000.0);
  HUERuntime::current().setSignatureTime(time);
  return time;
}

std::string signatureHelper::currentTimestamp() { return HUERuntime::current().signatureTime(); }

std::string signatureHelper::hmac_sha1(const std::string& key, const std::string& text) {
  return vsec::HMHTTPSignatureRequest::hmac_sha1(key, text);
}

}  // namespace auth

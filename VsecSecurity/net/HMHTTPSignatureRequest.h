// HMHTTPSignatureRequest — signed requests of the security service.
//
// The scheme: the parameters plus "x-hmac-auth-date" (the signing time in
// milliseconds since 1970) are written as "key=value" joined by "&", keys in
// the signature key order (case-insensitive, digit runs by value, widths
// alike, then a fixed tie-break), values unescaped one by one; the whole text
// is percent-encoded as one URL component and signed with HMAC-SHA1 under
// the key text "<application key>&". The request carries the time in
// "x-hmac-auth-date" and "<application id>:<Base64 digest>" in
// "x-hmac-auth-signature"; the service rebuilds the text from the decoded
// body or query and that header. The time is not one of the request's own
// parameters.
//
// sign() is the scheme alone (any id, key, time and parameters), for every
// signer of this scheme. The factory signs with the time it made itself, so
// the header always carries the time that was signed, also when threads sign
// at once. The application key, the key text and the signed text are never
// logged.
//
// Callable from any thread; the default id and key are set once per
// initialisation of the device-identity module and read by every signing.
// They and the last signing time are the SDK runtime's (VsecRuntime).
#pragma once

#include <optional>
#include <string>

#include "VsecSecurity/net/HMMutableURLRequest.h"
#include "platform/foundation/Value.h"

namespace vsec {

inline constexpr const char* kHMAuthDateHeader = "x-hmac-auth-date";
inline constexpr const char* kHMAuthSignatureHeader = "x-hmac-auth-signature";

class HMHTTPSignatureRequest : public HMMutableURLRequest {
 public:
  // The two header values of one signing.
  struct Signature {
    std::string date;       // "x-hmac-auth-date"
    std::string signature;  // "x-hmac-auth-signature": "<id>:<28 Base64 characters>"
  };

  static void setDefaultAppId(std::optional<std::string> appId);
  static std::optional<std::string> defaultAppId();
  static void setDefaultAppKey(std::optional<std::string> appKey);
  static std::optional<std::string> defaultAppKey();

  // As below, with the default id and key.
  static std::optional<HMMutableURLRequest> requestWithMethod(const std::string& method, const std::string& url,
                                                              const pf::Value& parameters);
  // The request of HMMutableURLRequest::requestWithMethod with the two
  // signature headers; nothing when the id or the key is empty or missing.
  static std::optional<HMMutableURLRequest> requestWithMethod(const std::string& method, const std::string& url,
                                                              const pf::Value& parameters,
                                                              const std::optional<std::string>& appId,
                                                              const std::optional<std::string>& appKey);

  // The headers for `parameters` signed at `time` (milliseconds text);
  // nothing when the id or the key is empty.
  static std::optional<Signature> sign(const std::string& appId, const std::string& appKey, const std::string& time,
                                       const pf::Value& parameters);
  // The encoded text that is signed for `parameters` at `time`. A parameter
  // named "x-hmac-auth-date" is replaced by `time` in it.
  static std::string generateSignature(const pf::Value& parameters, const std::string& time);
  // The same at a time made now with getCurrentTime().
  static std::string generateSignature(const pf::Value& parameters);

  // The device time in milliseconds since 1970 ("%.f"), from pf::Clock; also
  // kept as the last signing time.
  static std::string getCurrentTime();
  // The time text most recently made by getCurrentTime() ("" before any).
  static std::string lastSigningTime();

  // Base64 of the HMAC-SHA1 of `text` under `key` (each up to its first zero
  // byte).
  static std::string hmac_sha1(const std::string& key, const std::string& text);
};

}  // namespace vsec

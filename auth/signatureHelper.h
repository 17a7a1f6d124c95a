// signatureHelper — the two headers that prove a request to the
// authorisation service comes from a holder of the application key:
// "x-hmac-auth-date" (the signing time, milliseconds since 1970) and
// "x-hmac-auth-signature" ("<app id>:<Base64 HMAC-SHA1>").
//
// The scheme is the security SDK's (one signing routine serves both, see
// vsec::HMHTTPSignatureRequest): the parameters plus the time are written as
// "key=value" pairs in the signature key order, joined by "&",
// percent-encoded as one URL component and signed under "<app key>&". The
// service rebuilds the same text from the form fields it receives.
//
// The latest signing time is kept in the SDK's runtime object. Each header
// set carries the time that was signed for it, also when threads sign at
// once. The key, the signed text and the signature are never logged.
// Any thread.
#pragma once

#include <string>

#include "platform/foundation/Value.h"

namespace auth {

class signatureHelper {
 public:
  // dealwithSig(parameters, HUESDK::defaultAppId(), HUESDK::defaultAppKey()).
  static pf::Value dealwithSig(const pf::Value& parameters);
  // {"x-hmac-auth-signature": ..., "x-hmac-auth-date": ...}; nil (and no new
  // time) when the id or the key is empty. Parameters may be nil.
  static pf::Value dealwithSig(const pf::Value& parameters, const std::string& appId, const std::string& appKey);
  // The encoded text signed for `parameters` at a new time (kept as the
  // latest signing time).
  static std::string generateSignature(const pf::Value& parameters);
  // The same at a given time text.
  static std::string generateSignature(const pf::Value& parameters, const std::string& time);
  // A new time text ("%.f" of milliseconds since 1970, from pf::Clock), kept
  // as the latest signing time.
  static std::string getCurrentTime();
  // The latest signing time ("" before the first).
  static std::string currentTimestamp();
  // Base64 of HMAC-SHA1 of `text` under `key` (each up to its first zero byte).
  static std::string hmac_sha1(const std::string& key, const std::string& text);
};

}  // namespace auth

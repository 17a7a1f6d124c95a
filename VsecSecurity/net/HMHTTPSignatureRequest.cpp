/*
 * Builds requests that carry an HMAC-SHA1 signature over their parameters and the signing time.
 * The factory makes the time, sign() has generateSignature() write the sorted and encoded text,
 * and hmac_sha1() turns that into the Base64 digest placed in the header. Default credentials and
 * the last signing time live in the current runtime, not in this class. Signer and verifier must
 * produce identical text, so key order, separators and encoding cannot change on one side alone.
 */
#include "VsecSecurity/net/HMHTTPSignatureRequest.h"

#include <algorithm>
#include <cstring>

#include "VsecSecurity/net/NSString+PGSURL.h"
#include "VsecSecurity/net/VOVUtils.h"
#include "VsecSecurity/net/internal/HMSignatureKeyOrder.h"
#include "VsecSecurity/runtime/VsecRuntime.h"
#include "platform/crypto/Crypto.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Text.h"

namespace vsec {
namespace {

// The runtime's signing credentials.
VsecSigningCredentials& credentials() { return VsecRuntime::current().signing(); }

bool isEmpty(const std::optional<std::string>& text) { return !text || text->empty(); }

// The text up to its first zero byte, as a C string would end.
std::string_view asCString(const std::string& text) { return std::string_view(text.data(), strnlen(text.data(), text.size())); }

}  // namespace

void HMHTTPSignatureRequest::setDefaultAppId(std::optional<std::string> appId) {
  credentials().setAppId(std::move(appId));
}

std::optional<std::string> HMHTTPSignatureRequest::defaultAppId() { return credentials().appId(); }

void HMHTTPSignatureRequest::setDefaultAppKey(std::optional<std::string> appKey) {
  credentials().setAppKey(std::move(appKey));
}

std::optional<std::string> HMHTTPSignatureRequest::defaultAppKey() { return credentials().appKey(); }

std::optional<HMMutableURLRequest> HMHTTPSignatureRequest::requestWithMethod(const std::string& method,
                                                                             const std::string& url,
                                                                             const pf::Value& parameters) {
  // Id and key come from a single call as a pair; if either is missing or empty, the overload
  // below returns nothing.
  VsecSigningCredentials::IdAndKey defaults = credentials().idAndKey();
  return requestWithMethod(method, url, parameters, defaults.appId, defaults.appKey);
}

std::optional<HMMutableURLRequest> HMHTTPSignatureRequest::requestWithMethod(
    const std::string& method, const std::string& url, const pf::Value& parameters,
    const std::optional<std::string>& appId, const std::optional<std::string>& appKey) {
  if (isEmpty(appId) || isEmpty(appKey)) return std::nullopt;
  HMMutableURLRequest request = HMMutableURLRequest::requestWithMethod(method, url, parameters);
  // The time is passed straight into sign() and comes back in the result. Rereading
  // lastSigningTime() for the header could pick up a time made by another signing.
  std::optional<Signature> signature = sign(*appId, *appKey, getCurrentTime(), parameters);
  if (!signature) return std::nullopt;
  request.addValue(signature->signature, kHMAuthSignatureHeader);
  request.addValue(signature->date, kHMAuthDateHeader);
  return request;
}

std::optional<HMHTTPSignatureRequest::Signature> HMHTTPSignatureRequest::sign(const std::string& appId,
                                                                              const std::string& appKey,
                                                                              const std::string& time,
                                                                              const pf::Value& parameters) {
  if (appId.empty() || appKey.empty()) return std::nullopt;
  // The "&" belongs to the key, not to the signed text: an application key of "k" signs under
  // "k&".
  const std::string digest = hmac_sha1(appKey + "&", generateSignature(parameters, time));
  return Signature{time, appId + ":" + digest};
}

std::string HMHTTPSignatureRequest::generateSignature(const pf::Value& parameters, const std::string& time) {
  // The caller's entry of the time's name (if any) gives way to the time
  // that is signed; the request itself still carries the caller's value.
  std::vector<std::pair<std::string, std::string>> entries;
  // Anything other than a dictionary adds no entries, so the signed text then holds the time
  // alone.
  if (parameters.isDictionary()) {
    for (const std::string& key : parameters.keys()) {
      // Skipping this key keeps the name from appearing twice in the text, once with the caller's
      // value and once with the signed time.
      if (key == kHMAuthDateHeader) continue;
      entries.emplace_back(key, parameters.get(key).description());
    }
  }
  entries.emplace_back(kHMAuthDateHeader, time);
  // Sorting follows the addition of the time, so that entry takes its place among the parameters
  // instead of always coming last.
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return internal::signatureKeyLess(a.first, b.first); });
  std::string text;
  // Parameters b = 2 and a = 1 at time 1000 give "a=1&b=2&x-hmac-auth-date=1000" before encoding.
  // Values are not escaped singly, because the call below encodes the whole text, separators
  // included.
  for (const auto& [key, value] : entries) {
    if (!text.empty()) text += '&';
    text += key;
    text += '=';
    text += value;
  }
  return PGSURL::stringByURLComponentEncoding(text);
}

std::string HMHTTPSignatureRequest::generateSignature(const pf::Value& parameters) {
  // The time used is not returned; a caller that must send it along should make it first and use
  // the two-argument form.
  return generateSignature(parameters, getCurrentTime());
}

std::string HMHTTPSignatureRequest::getCurrentTime() {
  // The format rounds to a whole number without a decimal point: 1700000000.1234 seconds becomes
  // "1700000000123".
  std::string time = pf::text::format("%.f", pf::Clock::now() * 1000.0);
  credentials().setLastSigningTime(time);
  return time;
}

std::string HMHTTPSignatureRequest::lastSigningTime() { return credentials().lastSigningTime(); }

std::string HMHTTPSignatureRequest::hmac_sha1(const std::string& key, const std::string& text) {
  // The views point into the arguments without copying, and the lengths passed on stop at the
  // first zero byte.
  const std::string_view k = asCString(key);
  const std::string_view t = asCString(text);
  const auto digest = pf::crypto::hmacSha1(k.data(), k.size(), t.data(), t.size());
  // A SHA-1 digest has 20 bytes, which Base64 writes as 28 characters. If encoding yields nothing,
  // the result is an empty string.
  return VOVUtils::encodeBase64Data(pf::Data(digest.begin(), digest.end())).value_or("");
}

}  // namespace vsec

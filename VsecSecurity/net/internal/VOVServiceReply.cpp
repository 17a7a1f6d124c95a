/*
 * Builds signed posts and turns the replies of two services into values: the status is read as an
 * optional integer, and a reply that does not report success becomes nil plus an error. The device
 * reader takes the raw text and parses it itself, while the authority reader expects a value
 * already passed through parseReply. On success neither reader touches *error, so a caller that
 * reuses the pointer has to clear it first.
 */
#include "VsecSecurity/net/internal/VOVServiceReply.h"

#include "VsecSecurity/net/HMHTTPSignatureRequest.h"
#include "VsecSecurity/net/NSDictionary+JSON.h"
#include "VsecSecurity/net/VOVDeviceIdLocalization.h"
#include "platform/foundation/JSONSerialization.h"

namespace vsec::internal {
namespace {

constexpr const char* kDeviceIdErrorDomain = "VOVDeviceIdErrorDomain";
constexpr std::int64_t kDeviceIdErrorCode = -1;
constexpr std::int64_t kAuthorityErrorCode = 100;

// The reply's "status" read as an integer, as the services' clients always
// have (a missing one reads 0; text is read leniently). A status that is no
// number and no text (null, an array, an object) is unreadable: nothing.
std::optional<std::int64_t> readStatus(const pf::Value& reply) {
  const pf::Value status = reply.get("status");
  if (status.isNil()) return 0;
  if (status.isNumber() || status.isString()) return status.integerValue();
  return std::nullopt;
}

// A message of the reply: text as it is, a number as its text; nothing for a
// missing, null or other value.
std::optional<std::string> readMessage(const pf::Value& reply, const char* key) {
  const pf::Value message = reply.get(key);
  if (message.isString() || message.isNumber()) return message.stringValue();
  return std::nullopt;
}

void fail(pf::ErrorPtr* error, const char* domain, std::int64_t code, const std::string& message) {
  if (error) *error = pf::Error::withMessage(domain, code, message);
}

}  // namespace

std::optional<HMMutableURLRequest> signedPost(const std::optional<std::string>& hostURL, const char* path,
                                              const pf::Value& parameters) {
  return HMHTTPSignatureRequest::requestWithMethod("POST", hostURL.value_or(std::string()) + path, parameters);
}

pf::Value parseReply(const std::string& responseString) {
  pf::JSONReadOptions options;
  // With fragments a bare value such as 5 still parses, so readDeviceReply reports it as a server
  // error and keeps the "failed" message for text that does not parse.
  options.allowFragments = true;
  return pf::JSONSerialization::read(responseString, nullptr, options);
}

pf::Value readDeviceReply(const std::string& responseString, const std::vector<const char*>& resultKeys,
                          pf::ErrorPtr* error) {
  const pf::Value reply = parseReply(responseString);
  std::string message;
  if (reply.isNil()) {
    message = VOVDeviceIdLocalization::localizationString("deviceIdModel_failed");
  } else if (!reply.isDictionary()) {
    message = VOVDeviceIdLocalization::localizationString("deviceIdModel_server_error");
  } else {
    const std::optional<std::int64_t> status = readStatus(reply);
    // An unreadable status is an empty optional, which equals no number, so it fails like a wrong
    // one; a missing status reads 0 and fails here too.
    if (status == 1) {
      pf::Value result = pf::Value::dictionary();
      for (const char* key : resultKeys) {
        pf::Value value = reply.get(key);
        // With keys a, b, c and a reply lacking b, the result holds a alone, c is not looked at,
        // and the call still counts as success.
        if (value.isNil()) break;
        result.set(key, value);
      }
      return result;
    }
    message = readMessage(reply, "errorMessage")
                  .value_or(VOVDeviceIdLocalization::localizationString("deviceIdModel_server_error"));
  }
  fail(error, kDeviceIdErrorDomain, kDeviceIdErrorCode, message);
  return pf::Value();
}

pf::Value readAuthorityReply(const pf::Value& reply, const std::string& fallbackMessage, pf::ErrorPtr* error) {
  std::string message = fallbackMessage;
  if (reply.isDictionary()) {
    const std::optional<std::int64_t> status = readStatus(reply);
    // A reply without a status reads 0 and is taken as success. Missing data then gives nil with
    // no error set, so nil by itself does not mean failure.
    if (status == 0) return reply.get("data");
    message = readMessage(reply, "message").value_or(fallbackMessage);
  }
  fail(error, "", kAuthorityErrorCode, message);
  return pf::Value();
}

pf::Value requestData(const pf::Value& dictionary) {
  std::optional<std::string> json = JSON::JSONString(dictionary);
  return json ? pf::Value(*json) : pf::Value();
}

}  // namespace vsec::internal

// What the security SDK's request models share: the signed form POST on a
// base URL and path, and the reading of the two services' JSON replies (the
// device service answers "status" 1 on success, the authority service 0).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "VsecSecurity/net/HMMutableURLRequest.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace vsec::internal {

// POST on `hostURL` + `path` with `parameters` as a form body, signed with
// the default application id and key; nothing when these are not set.
std::optional<HMMutableURLRequest> signedPost(const std::optional<std::string>& hostURL, const char* path,
                                              const pf::Value& parameters);

// A text property as a parameter value (nil when unset).
inline pf::Value text(const std::optional<std::string>& value) { return value ? pf::Value(*value) : pf::Value(); }

// The reply text parsed as JSON (fragments allowed); nil when nothing parses.
pf::Value parseReply(const std::string& responseString);

// A device-service reply: on "status" 1 a dictionary of `resultKeys` with the
// reply's values, ending at the first key the reply lacks; otherwise nil and
// *error (domain "VOVDeviceIdErrorDomain", code -1) with the reply's
// "errorMessage" or the device-id table's message.
pf::Value readDeviceReply(const std::string& responseString, const std::vector<const char*>& resultKeys,
                          pf::ErrorPtr* error);

// An authority-service reply: on "status" 0 its "data" (nil when missing);
// otherwise nil and *error (empty domain, code 100) with the reply's
// "message" or `fallbackMessage`. `reply` is the parsed reply (parseReply).
pf::Value readAuthorityReply(const pf::Value& reply, const std::string& fallbackMessage, pf::ErrorPtr* error);

// The "requestData" text: the dictionary as compact JSON (nil when it cannot
// be written).
pf::Value requestData(const pf::Value& dictionary);

}  // namespace vsec::internal

// The user-binding route of the security service stand-in
// ("/rest/authority/userbind"): the token it issues and its faults.
// A helper over SecurityService; callable from any thread.
#pragma once

#include <string>

#include "sim/security/SecurityService.h"

namespace sim {

enum class UserBindFault {
  None,           // status 0 with {"uid": userBindToken(externalId)}
  NoUid,          // status 0 with a "data" object that has no "uid"
  FailureStatus,  // status 1 with SecurityService::kFaultMessage
  NotJSON,        // an HTML page
};

// The token the stand-in issues for a user.
std::string userBindToken(const std::string& externalId);
// Makes the route answer accepted requests with `fault`.
void setUserBindFault(SecurityService& service, UserBindFault fault);
// Makes the route answer every accepted request with `uid` as the token.
void setUserBindToken(SecurityService& service, const std::string& uid);

}  // namespace sim

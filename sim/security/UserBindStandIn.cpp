/*
 * Steers the service's answer on the user-binding route through two settings, a reply text and a
 * fault mode. Choosing a fault sets both; setting a token touches the reply alone.
 */
#include "sim/security/UserBindStandIn.h"

#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/Value.h"

namespace sim {
namespace {

std::string successWith(const pf::Value& data) {
  return pf::JSONSerialization::write(
      pf::Value::dictionary({{"status", 0}, {"message", "success"}, {"data", data}}));
}

}  // namespace

std::string userBindToken(const std::string& externalId) { return "sim-token-" + externalId; }

void setUserBindFault(SecurityService& service, UserBindFault fault) {
  const std::string path = SecurityService::kUserBindPath;
  // NoUid is a normal success whose data lacks "uid", so it is made here as a reply and paired
  // with Fault::None below.
  service.setReply(path, fault == UserBindFault::NoUid
                             ? successWith(pf::Value::dictionary({{"userId", "no-token"}}))
                             : std::string());
  switch (fault) {
    case UserBindFault::FailureStatus:
      service.setFault(path, SecurityService::Fault::FailureWithMessage);
      break;
    case UserBindFault::NotJSON:
      service.setFault(path, SecurityService::Fault::NotJSON);
      break;
    case UserBindFault::None:
    case UserBindFault::NoUid:
      service.setFault(path, SecurityService::Fault::None);
      break;
  }
}

// Call this after setUserBindFault, which sets its own reply for the same route.
void setUserBindToken(SecurityService& service, const std::string& uid) {
  service.setReply(SecurityService::kUserBindPath, successWith(pf::Value::dictionary({{"uid", uid}})));
}

}  // namespace sim

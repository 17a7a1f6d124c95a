// What the screens hand the authorisation SDK for the signed-in account: the
// login user as the system account, and the application's account number at
// the authorisation service (the setting "HUESystemNo").
#pragma once

#include <string>

#include "app/Tools.h"
#include "platform/foundation/Settings.h"

namespace app::authorisation {

// The login user the login page saved, as text ("" before any sign-in).
inline std::string systemAccount() {
  const pf::Value user = Tools::getLoginUser();
  if (user.isNilOrNull()) return {};
  return user.isString() ? user.string() : user.stringValue();
}

inline std::string systemNo() { return pf::Settings::string("HUESystemNo"); }

}  // namespace app::authorisation

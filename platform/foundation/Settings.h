// pf::Settings — what the phone build compiled in (server addresses, app ids,
// keys), read from the bundle's Settings.plist.
//
// A value can be overridden for one process by the environment variable
// BRENOXA_SETTING_<key> (the key as it stands in the file), so a deployment
// or a test can set its own secrets without editing the bundle. Values are
// never logged here; callers must not log them either.
#pragma once

#include <string>

#include "platform/foundation/Value.h"

namespace pf {

class Settings {
 public:
  // The environment override when set (even to ""), else the plist's value
  // of the key; nil when neither has it.
  static Value value(const std::string& key);
  // value() as text: "" when absent or not a string.
  static std::string string(const std::string& key);

  // The environment variable that overrides `key`.
  static std::string environmentName(const std::string& key);
};

}  // namespace pf

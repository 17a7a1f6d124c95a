// YWStatKeyChain — objects kept as keychain generic passwords whose service
// and account are both the caller's service name, the data a keyed archive
// of the object. Any thread.
#pragma once

#include <string>

#include "platform/foundation/Value.h"

namespace analytics {

class YWStatKeyChain {
 public:
  // The item's query: class, service, account and accessibility.
  static pf::Value getKeychainQuery(const std::string& service);
  // Replaces the item with the archive of `object` (a failed add is not
  // reported).
  static void save(const std::string& service, const pf::Value& object);
  // The stored object; nil when there is none or it does not decode.
  static pf::Value load(const std::string& service);
  static void deleteItem(const std::string& service);
};

}  // namespace analytics

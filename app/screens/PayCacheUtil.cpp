/*
 * Keeps a single text in the user defaults: each save overwrites the one before, a read answers
 * nothing unless a string is stored, and both changes are synchronized at once.
 */
#include "app/screens/PayCacheUtil.h"

#include "platform/foundation/UserDefaults.h"

namespace app {

void PayCacheUtil::saveValue(const std::string& text) {
  auto& defaults = pf::UserDefaults::standard();
  defaults.setString(kKey, text);
  defaults.synchronize();
}

std::optional<std::string> PayCacheUtil::getValue() {
  auto& defaults = pf::UserDefaults::standard();
  if (!defaults.objectForKey(kKey).isString()) return std::nullopt;
  return defaults.stringForKey(kKey);
}

void PayCacheUtil::clearCache() {
  auto& defaults = pf::UserDefaults::standard();
  defaults.removeObject(kKey);
  defaults.synchronize();
}

}  // namespace app

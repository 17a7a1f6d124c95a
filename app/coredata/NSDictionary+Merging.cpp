/*
 * Works on a copy, so neither input gains entries; `other` is applied last and therefore wins, and
 * adds nothing if not a dictionary.
 */
#include "app/coredata/NSDictionary+Merging.h"

namespace app {

namespace NSDictionary {

pf::Value SR_dictionaryByMergingDictionary(const pf::Value& receiver, const pf::Value& other) {
  pf::Value merged = receiver.isDictionary() ? receiver.shallowCopy() : pf::Value::dictionary();
  if (other.isDictionary()) {
    for (const auto& [key, value] : *other.dictionaryRef()) merged.set(key, value);
  }
  return merged;
}

}  // namespace NSDictionary

}  // namespace app

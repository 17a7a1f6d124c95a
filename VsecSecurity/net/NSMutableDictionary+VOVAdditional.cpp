/*
 * Guards a dictionary write so that a missing value or key leaves any existing entry untouched.
 */
#include "VsecSecurity/net/NSMutableDictionary+VOVAdditional.h"

namespace vsec::VOVAdditional {

void setNonnilObject(const pf::Value& dictionary, const pf::Value& object, const std::optional<std::string>& key) {
  if (object.isNil() || !key) return;
  dictionary.set(*key, object);
}

}  // namespace vsec::VOVAdditional

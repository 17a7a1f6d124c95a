/*
 * Puts an "&" before every entry and drops the first one at the end, so the loop needs no
 * first-entry check.
 */
#include "VsecSecurity/net/NSDictionary+PGSURL.h"

namespace vsec::PGSURL {

std::string convertToURLParamString(const pf::Value& dictionary) {
  std::string out;
  for (const std::string& key : dictionary.keys()) {
    out += '&';
    out += key;
    out += '=';
    out += dictionary.get(key).description();
  }
  if (!out.empty()) out.erase(0, 1);  // the leading "&"
  return out;
}

}  // namespace vsec::PGSURL

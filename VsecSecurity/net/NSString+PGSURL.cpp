#include "VsecSecurity/net/NSString+PGSURL.h"

#include "platform/foundation/PercentEncoding.h"

namespace vsec::PGSURL {

std::string stringByURLComponentEncoding(std::string_view text) {
  // The space is left alone by the escaping call and written as %20 after it.
  const std::string escaped = pf::url::addPercentEscapes(text, " ", "!*'();:@&=+$,/?%#[]");
  std::string out;
  out.reserve(escaped.size());
  for (char c : escaped) {
    if (c == ' ') {
      out += "%20";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace vsec::PGSURL

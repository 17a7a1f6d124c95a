/*
 * Escapes text for URL arguments and undoes it: the escaping pair hands its character sets to
 * pf::url, while the decoding pair first rewrites the input with replaceAll.
 */
#include "yoowa/NSString+YWApiNSStringURLArgumentsAdditions.h"

#include <cctype>

#include "platform/foundation/PercentEncoding.h"

namespace yoowa::YWApiNSStringURLArgumentsAdditions {
namespace {

// Scans once from the left and does not look again at what it wrote to `out`. `from` must not be
// empty: an empty match would not move `i` on.
std::string replaceAll(std::string s, std::string_view from, std::string_view to,
                       bool ignoreCase) {
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    bool match = i + from.size() <= s.size();
    for (std::size_t k = 0; match && k < from.size(); ++k) {
      char a = s[i + k], b = from[k];
      if (ignoreCase) {
        a = static_cast<char>(std::tolower(static_cast<unsigned char>(a)));
        b = static_cast<char>(std::tolower(static_cast<unsigned char>(b)));
      }
      match = a == b;
    }
    if (match) {
      out += to;
      i += from.size();
    } else {
      out += s[i++];
    }
  }
  return out;
}

}  // namespace

std::string ywApi_stringByEscapingForURLArgument(std::string_view s) {
  return pf::url::addPercentEscapes(s, "", "!*'();:@&=+$,/?%#[]");
}

std::string ywApi_stringByEscapingForURLArgumentOnly(std::string_view s) {
  return pf::url::addPercentEscapes(s, ";/?:@=&$-_.+!*'(),%", "");
}

std::optional<std::string> ywApi_stringByUnescapingFromURLArgument(std::string_view s) {
  // The blanks go in before decoding, so "a+b%2Bc" gives "a b+c"; the other way round, the escaped
  // plus would be lost too.
  return pf::url::percentDecode(replaceAll(std::string(s), "+", " ", false));
}

std::optional<std::string> ywApi_stringByEncodeByJsonAndUrlEncode(std::string_view s) {
  std::string t = replaceAll(std::string(s), "+", " ", false);
  // "\x41+b" is "\x41 b" by now and becomes "%41 b", which decodes to "A b".
  t = replaceAll(std::move(t), "\\X", "%", true);
  return pf::url::percentDecode(t);
}

}  // namespace yoowa::YWApiNSStringURLArgumentsAdditions

// URL-argument escaping over UTF-8 bytes, with percent escapes. The facade
// escapes the values it puts into the Yoowa app's URLs with the first.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace yoowa::YWApiNSStringURLArgumentsAdditions {

// Escapes what may not stand in a URL and each of "!*'();:@&=+$,/?%#[]".
std::string ywApi_stringByEscapingForURLArgument(std::string_view s);
// Escapes what may not stand in a URL, leaving ";/?:@=&$-_.+!*'(),%" as is.
std::string ywApi_stringByEscapingForURLArgumentOnly(std::string_view s);
// "+" to a blank, then percent-decoding; nullopt when an escape is malformed
// or the result is not UTF-8.
std::optional<std::string> ywApi_stringByUnescapingFromURLArgument(std::string_view s);
// "+" to a blank, every "\X" (either case) to "%", then percent-decoding.
std::optional<std::string> ywApi_stringByEncodeByJsonAndUrlEncode(std::string_view s);

}  // namespace yoowa::YWApiNSStringURLArgumentsAdditions

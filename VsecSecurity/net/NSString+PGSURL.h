// Percent-encoding of a whole text as one URL component.
#pragma once

#include <string>
#include <string_view>

namespace vsec::PGSURL {

// ASCII letters, digits, "-", "_", ".", "~" stay; every other character, "%"
// included, becomes %XX over its UTF-8 bytes (upper-case hex); a space is
// "%20". Callable from any thread.
std::string stringByURLComponentEncoding(std::string_view text);

}  // namespace vsec::PGSURL

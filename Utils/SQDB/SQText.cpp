/*
 * Lower-cases UTF-8 text through ICU's UTF-16 strings, using the root locale so results don't vary
 * with the user's language.
 */
#include "Utils/SQDB/SQText.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace sqdb {

std::string lowercase(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace sqdb

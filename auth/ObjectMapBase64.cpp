// Base64 for the mapper's data values.
#include <algorithm>

#include "auth/NSObject+ObjectMap.h"
#include "platform/foundation/Base64.h"

namespace auth::ObjectMap {

pf::Data base64DataFromString(std::string_view text) {
  // Nothing after the first "=" is read; every other byte outside the
  // alphabet is skipped.
  const std::size_t pad = text.find('=');
  const bool endedByPad = pad != std::string_view::npos;
  std::string letters;
  letters.reserve(text.size());
  std::copy_if(text.begin(), endedByPad ? text.begin() + static_cast<std::ptrdiff_t>(pad) : text.end(),
               std::back_inserter(letters), [](char c) { return pf::base64::isAlphabetCharacter(c); });
  const std::size_t pending = letters.size() % 4;
  if (!endedByPad) {
    // Values are taken four at a time: a last partial group gives nothing.
    letters.resize(letters.size() - pending);
  } else if (pending == 1) {
    // "=" after a lone value (not valid Base64) gives that value's six bits
    // as the top of one byte: the value followed by a zero value ("A").
    letters += 'A';
  }
  return pf::base64::decodeLenient(letters);
}

std::optional<std::string> encodeBase64WithData(const pf::Data& data) {
  if (data.empty()) return std::nullopt;
  return pf::base64::encode(data);
}

}  // namespace auth::ObjectMap

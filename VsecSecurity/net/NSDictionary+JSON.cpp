/*
 * Writes a dictionary as JSON and strips the layout, giving nothing when the serializer reports an
 * error or returns no text.
 */
#include "VsecSecurity/net/NSDictionary+JSON.h"

#include <algorithm>

#include "platform/foundation/JSONSerialization.h"

namespace vsec::JSON {

std::optional<std::string> JSONString(const pf::Value& dictionary) {
  if (!dictionary.isDictionary()) return std::nullopt;
  pf::ErrorPtr error;
  pf::JSONWriteOptions options;
  options.pretty = true;
  std::string text = pf::JSONSerialization::write(dictionary, &error, options);
  if (error || text.empty()) return std::nullopt;
  // JSON writes a line feed within a string as a backslash and "n", so only layout line feeds
  // match here.
  text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '\n' || c == ' '; }),
             text.end());
  return text;
}

}  // namespace vsec::JSON

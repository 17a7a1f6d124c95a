// The base-URL rule both managers apply when they are made: a non-empty path
// gets a trailing "/", so relative strings resolve under the whole path.
#pragma once

#include <optional>

#include "platform/foundation/URL.h"

namespace http::internal {

// The URL with "/" added to a non-empty path that does not end with one.
inline std::optional<pf::URL> withTrailingSlash(std::optional<pf::URL> url) {
  if (!url || url->path().empty()) return url;
  const std::string& text = url->string();
  if (!text.empty() && text.back() == '/') return url;
  // The path ends where the query or the fragment begins (neither character
  // can stand unescaped in the scheme, the authority or the path).
  std::string::size_type end = text.find_first_of("?#");
  std::string fixed = text;
  fixed.insert(end == std::string::npos ? fixed.size() : end, "/");
  if (auto parsed = pf::URL::parse(fixed)) return parsed;
  return url;
}

}  // namespace http::internal

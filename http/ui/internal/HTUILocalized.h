// Texts of the view additions that the user sees, looked up in the
// "HTNetworking" table of the main bundle with the English text as key. The
// app ships no such table, so the key itself is the text.
#pragma once

#include <string>

namespace http::internal {

inline std::string HTUILocalizedString(const std::string& key) { return key; }

}  // namespace http::internal

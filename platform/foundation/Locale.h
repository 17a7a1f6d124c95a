// pf::Locale — the user's language preferences (NSLocale preferredLanguages).
//
// The list comes from $BRENOXA_LANGUAGES ("en-US,zh-Hans", most preferred
// first) when set, else from the POSIX locale variables ($LANGUAGE, then
// $LC_ALL, $LC_MESSAGES, $LANG: "zh_CN.UTF-8" reads as "zh-CN"), else "en".
// Tests may replace it for the process. Thread-safe.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pf::Locale {

std::vector<std::string> preferredLanguages();
// Replaces the list (std::nullopt goes back to the environment).
void setPreferredLanguages(std::optional<std::vector<std::string>> languages);

}  // namespace pf::Locale

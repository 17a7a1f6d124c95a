// Small text helpers shared by the SQLite wrapper's sources.
#pragma once

#include <string>
#include <string_view>

namespace sqdb {

// The Unicode lower-case form of a UTF-8 text (root locale).
std::string lowercase(std::string_view text);

}  // namespace sqdb

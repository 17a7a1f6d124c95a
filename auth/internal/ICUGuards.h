// Input checks in front of ICU's date parsing.
#pragma once

#include <cstddef>
#include <string_view>

namespace auth::internal {

// ICU 72's date parser divides by zero on a fraction-of-second field with
// dozens of digits ("00.000...0012810238"), which kills the process. No date
// field needs more than nine digits, so longer digit runs are refused before
// parsing.
inline bool hasOverlongDigitRun(std::string_view text) {
  std::size_t run = 0;
  for (char c : text) {
    run = (c >= '0' && c <= '9') ? run + 1 : 0;
    if (run > 9) return true;
  }
  return false;
}

}  // namespace auth::internal

// The order of parameter names in the text to sign: letters without regard
// to case, runs of digits by their value (k2 before k10), full-width and
// half-width forms of a character alike; names that are still equal are put
// in a fixed order by their exact UTF-16 text, so every name has one place.
#pragma once

#include <string>

namespace vsec::internal {

// <0, 0 or >0; 0 only for identical texts.
int compareSignatureKeys(const std::string& a, const std::string& b);

inline bool signatureKeyLess(const std::string& a, const std::string& b) {
  return compareSignatureKeys(a, b) < 0;
}

}  // namespace vsec::internal

// A fresh app home for a benchmark under $TMPDIR (or /tmp), set as
// BRENOXA_HOME; empty when it cannot be made.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include <stdlib.h>

namespace bench {

inline std::string makeTemporaryHome() {
  const char* tmp = std::getenv("TMPDIR");
  const std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/brenoxa-bench-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!::mkdtemp(buffer.data())) return {};
  ::setenv("BRENOXA_HOME", buffer.data(), 1);
  return buffer.data();
}

}  // namespace bench

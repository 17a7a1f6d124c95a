// A fresh app home for a benchmark under $TMPDIR (or /tmp), set as
// BRENOXA_HOME, with the device-wide folder (BRENOXA_DEVICE_DIR) inside it:
// a bench leaves nothing in the user's home. Empty when it cannot be made.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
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
  ::setenv("BRENOXA_DEVICE_DIR", (std::string(buffer.data()) + "/device").c_str(), 1);
  return buffer.data();
}

// A temporary home for the bench's whole run, removed at its end.
class ScopedTemporaryHome {
 public:
  ScopedTemporaryHome() : path_(makeTemporaryHome()) {}
  ~ScopedTemporaryHome() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  ScopedTemporaryHome(const ScopedTemporaryHome&) = delete;
  ScopedTemporaryHome& operator=(const ScopedTemporaryHome&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace bench

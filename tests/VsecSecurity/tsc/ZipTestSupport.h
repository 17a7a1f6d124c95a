// Helpers of the zip archive tests: archives written entry by entry with
// chosen names, a delegate that records what it is told, and the files a
// folder holds.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "VsecSecurity/tsc/zip/ZipArchive.h"

namespace vsec::testing {

// Records the error texts and the overwrite questions, answering `overwrite`.
class RecordingZipDelegate : public ZipArchiveDelegate {
 public:
  explicit RecordingZipDelegate(bool overwrite = true) : overwrite_(overwrite) {}
  void ErrorMessage(const std::string& message) override { messages.push_back(message); }
  bool OverWriteOperation(const std::string& path) override {
    asked.push_back(path);
    return overwrite_;
  }
  std::vector<std::string> messages;
  std::vector<std::string> asked;

 private:
  bool overwrite_;
};

// Writes `entries` (name, content) into `archive` with our writer; the
// contents go through files in `scratch`.
bool writeArchive(const std::string& archive, const std::vector<std::pair<std::string, std::string>>& entries,
                  const std::string& password, const std::string& scratch);

// Every file below `folder` by its path relative to it, with its content;
// folders end in "/" and map to "", symbolic links map to "->target".
std::map<std::string, std::string> tree(const std::string& folder);

// Runs a shell command, its output dropped; its exit status.
int run(const std::string& command);

}  // namespace vsec::testing

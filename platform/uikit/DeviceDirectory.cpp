/*
 * Works out where the shared device directory is and makes it when asked. directoryPath() only
 * builds the text; directory() and subdirectory() pass their paths through makePrivateDirectory()
 * and turn failure into an empty string, while subdirectoryPath() creates nothing.
 */
#include "platform/uikit/DeviceDirectory.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "platform/foundation/FileManager.h"

namespace pf::device {
namespace {

bool makePrivateDirectory(const std::string& path) {
  bool isDir = false;
  // A plain file in the way counts as failure.
  if (FileManager::fileExists(path, &isDir)) return isDir;
  if (!FileManager::createDirectory(path, true)) return false;
  return ::chmod(path.c_str(), 0700) == 0;
}

std::string directoryPath() {
  // A variable set to an empty text counts as unset.
  if (const char* env = std::getenv("BRENOXA_DEVICE_DIR"); env && *env) return env;
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/.local/share/brenoxa-device";
}

}  // namespace

std::string directory() {
  std::string dir = directoryPath();
  return makePrivateDirectory(dir) ? dir : std::string();
}

std::string subdirectory(const std::string& name) {
  std::string base = directory();
  if (base.empty()) return {};
  std::string dir = FileManager::joinPath(base, name);
  return makePrivateDirectory(dir) ? dir : std::string();
}

std::string subdirectoryPath(const std::string& name) {
  return FileManager::joinPath(directoryPath(), name);
}

}  // namespace pf::device

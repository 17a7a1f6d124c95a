/*
 * Packs a folder into a zip. The files are listed and sorted first, then added one by one to an
 * archive under a temporary name. That file is renamed over the target once creating, adding and
 * closing have all succeeded, and removed otherwise.
 */
#include "tools/ZipFolder.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "VsecSecurity/tsc/zip/ZipArchive.h"

namespace tools {

namespace {

namespace fs = std::filesystem;

// Paths of the regular files below `folder`, relative to it, with "/".
bool listFiles(const fs::path& folder, std::vector<std::string>& out) {
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, ec), end;
  if (ec) return false;
  for (; it != end; it.increment(ec)) {
    if (ec) return false;
    fs::file_status status = it->symlink_status(ec);
    if (ec) return false;
    if (fs::is_regular_file(status)) out.push_back(it->path().lexically_relative(folder).generic_string());
  }
  // Directory iteration has no set order; sorting gives the same entry order for the same files.
  std::sort(out.begin(), out.end());
  return true;
}

}  // namespace

bool zipFolder(const std::string& folder, const std::string& archive, const std::string& password,
               const std::string& topName) {
  std::vector<std::string> files;
  if (!listFiles(folder, files)) return false;
  const std::string partial = archive + ".partial";
  bool ok;
  {
    vsec::ZipArchive zip;
    ok = zip.CreateZipFile2(partial, password);
    for (const std::string& file : files) {
      if (!ok) break;
      std::string name = topName.empty() ? file : topName + "/" + file;
      ok = zip.addFileToZip((fs::path(folder) / file).string(), name);
    }
    // Closing stands left of && so that it also runs after a failed add.
    ok = zip.CloseZipFile2() && ok;
  }
  std::error_code ec;
  if (ok) fs::rename(partial, archive, ec);
  if (!ok || ec) {
    fs::remove(partial, ec);
    return false;
  }
  return true;
}

}  // namespace tools

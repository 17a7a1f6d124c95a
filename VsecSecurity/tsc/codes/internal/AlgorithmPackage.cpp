/*
 * Installs the algorithm package from a zip archive and holds two small text helpers for versions
 * and digit codes. Extraction works in a staging folder beside the final one, checks what came out
 * and only then swaps it in, so a failure on the way leaves the installed package as it was.
 * Copying the fallback archive is a separate step, to be done before extracting from that path.
 */
#include "VsecSecurity/tsc/codes/internal/AlgorithmPackage.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "VsecSecurity/tsc/zip/ZipArchive.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"

namespace fs = std::filesystem;

namespace vsec::algorithm_internal {

namespace {

bool isPlainDirectory(const std::string& path) {
  struct stat st {};
  // lstat looks at the entry itself, so a symbolic link is refused even when it points to a
  // directory.
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isPlainFile(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A fresh 0700 folder in `parent` named after `stem`; "" when none can be made.
std::string freshFolder(const std::string& parent, const std::string& stem) {
  std::string pattern = parent + "/." + stem + "-XXXXXX";
  // mkdtemp overwrites the X characters in place, so `pattern` holds the real folder name
  // afterwards.
  if (!::mkdtemp(pattern.data())) return std::string();
  return pattern;
}

void removeTree(const std::string& path) {
  if (path.empty()) return;
  std::error_code ec;
  fs::remove_all(path, ec);
}

// Puts `fresh` where `target` is: exchanged in one step when a folder is
// already there (then `fresh` names the old one), else moved.
bool swapIn(const std::string& fresh, const std::string& target) {
  if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) return true;
  // ENOENT here is taken as no package installed yet, so a plain rename will do; other errors give
  // up with both paths unchanged.
  if (errno != ENOENT) return false;
  return ::rename(fresh.c_str(), target.c_str()) == 0;
}

}  // namespace

std::string fallbackArchivePath() {
  return pf::Bundle::main().pathForResource(kPackageFolderName, "zip", "VsecTSC.bundle");
}

bool copyFallbackArchive(const std::string& archivePath) {
  const std::string source = fallbackArchivePath();
  if (source.empty()) {
    pf::log("DIVIZAlgorithmKit: no fallback package among the resources");
    return false;
  }
  if (pf::FileManager::fileExists(archivePath)) pf::FileManager::removeItem(archivePath);
  pf::FileManager::createDirectory(pf::FileManager::deletingLastPathComponent(archivePath), true);
  return pf::FileManager::copyItem(source, archivePath);
}

bool extractPackage(const std::string& archivePath, const std::string& password, const std::string& packageFolder) {
  const std::string parent = pf::FileManager::deletingLastPathComponent(packageFolder);
  pf::FileManager::createDirectory(parent, true);
  // Staging shares the parent of the target because rename cannot move a folder across file
  // systems.
  const std::string staging = freshFolder(parent, kPackageFolderName);
  if (staging.empty()) return false;

  bool ok;
  {
    ZipArchive zip;
    const bool opened = zip.UnzipOpenFile(archivePath, password);
    ok = opened && zip.UnzipFileTo(staging, true);
    // The close call stands left of && so that it runs even after a failed open or extraction.
    ok = zip.UnzipCloseFile() && ok;
  }
  const std::string extracted = staging + "/" + kPackageFolderName;
  ok = ok && isPlainDirectory(extracted) && isPlainFile(extracted + "/" + kPackagePageName) &&
       ::chmod(extracted.c_str(), 0700) == 0 && swapIn(extracted, packageFolder);
  // After an exchange the staging folder holds the previous package, so this also deletes the old
  // version.
  removeTree(staging);
  return ok;
}

std::optional<std::string> versionText(const pf::Value& value) {
  if (value.isNumber() && !value.isBool()) {
    const std::string text = value.stringValue();
    // A number's text goes through the same checks as a string, so a sign or an exponent in it is
    // refused.
    return versionText(pf::Value(text));
  }
  if (!value.isString()) return std::nullopt;
  const std::string& text = value.string();
  if (text.empty() || text.size() > 32) return std::nullopt;
  int dots = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '.') {
      // Accepts "12" and "1.2"; refuses ".5", "5." and "1.2.3".
      if (++dots > 1 || i == 0 || i + 1 == text.size()) return std::nullopt;
    } else if (c < '0' || c > '9') {
      return std::nullopt;
    }
  }
  return text;
}

std::string digitCodeFromHex(const std::string& hex) {
  std::string digits;
  for (char c : hex) {
    if (digits.size() == 6) break;
    if (c >= '0' && c <= '9') digits += c;
  }
  // The loop stops at six digits, so the subtraction cannot wrap. For example "a1b2c3" yields
  // "123" and is filled up to "123000".
  digits.append(6 - digits.size(), '0');
  return digits;
}

}  // namespace vsec::algorithm_internal

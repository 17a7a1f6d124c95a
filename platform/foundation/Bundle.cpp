/*
 * Resolves resource paths, property-list values and localized strings beneath one root directory.
 * A string lookup goes from preferredLocalizations(), which matches the user's languages to the
 * .lproj directories on disk, through pathForResource(), which applies the containment checks, to
 * PropertyList::read. Info.plist is loaded once per Bundle and handed out as copies, while
 * directory listings and string tables are read again on each call. The main bundle is made on
 * demand by main() and set aside by resetMain(), both under gMainMutex.
 */
#include "platform/foundation/Bundle.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/PropertyList.h"

namespace fs = std::filesystem;

#ifndef BRENOXA_RESOURCES_DIR
#define BRENOXA_RESOURCES_DIR ""
#endif

namespace pf {

namespace {

Mutex gMainMutex;
// Never destroyed, nor the bundles resetMain() replaced (so that no reference
// dangles): a thread still at work while the process exits, such as a URL
// load reading the settings, may ask for the main bundle after the static
// destructors ran.
Bundle* gMain PF_GUARDED_BY(gMainMutex) = nullptr;
std::vector<Bundle*>* gRetiredBundles PF_GUARDED_BY(gMainMutex) = nullptr;

// <prefix>/share/brenoxa next to an installed <prefix>/bin/<program>.
std::string installedShareDirectory() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return "";
  // Two parents up from the program: /opt/x/bin/app gives /opt/x, hence /opt/x/share/brenoxa.
  fs::path share = exe.parent_path().parent_path() / "share" / "brenoxa";
  if (fs::is_regular_file(share / "Info.plist", ec)) return share.string();
  return "";
}

std::string resolveMainRoot() {
  // A variable set to an empty string counts as unset. Any other value wins without a check that
  // the directory exists.
  if (const char* env = std::getenv("BRENOXA_RESOURCES"); env && *env) return env;
  std::string installed = installedShareDirectory();
  if (!installed.empty()) return installed;
  return BRENOXA_RESOURCES_DIR;
}

// The real path of an existing item, "" when it cannot be resolved.
std::string realPath(const std::string& p) {
  char buf[PATH_MAX];
  if (!::realpath(p.c_str(), buf)) return "";
  return buf;
}

// True when the relative path `rel` stays below where it starts: not absolute
// and no ".." component.
bool isContainedRelative(const std::string& rel) {
  // The system calls stop at a NUL, so the path they opened would differ from the one checked
  // here.
  if (rel.find('\0') != std::string::npos) return false;
  if (!rel.empty() && rel.front() == '/') return false;
  std::size_t start = 0;
  // The bound is <= so that the last component is examined too; end == size then makes start size
  // + 1 and ends the loop. In "a/../b" the second component spans 2 to 4 and is refused, though
  // the path as a whole would stay inside; "a..b" passes.
  while (start <= rel.size()) {
    std::size_t end = rel.find('/', start);
    if (end == std::string::npos) end = rel.size();
    if (rel.compare(start, end - start, "..") == 0 && end - start == 2) return false;
    start = end + 1;
  }
  return true;
}

// "zh_Hant" and "ZH-hant" both read as "zh-hant", for comparing language tags.
std::string normalizedTag(std::string tag) {
  for (char& c : tag) {
    if (c == '_') c = '-';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return tag;
}

}  // namespace

std::vector<std::string> Bundle::localizations() const {
  std::vector<std::string> out;
  std::error_code ec;
  // The error_code overloads make a missing or unreadable root end the loop instead of throwing.
  for (fs::directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    if (p.extension() == ".lproj" && it->is_directory(ec)) out.push_back(p.stem().string());
  }
  // Directory order is unspecified. Sorting also settles which of two equivalent spellings
  // preferredLocalizations() meets first: "en-GB" before "en_GB".
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> Bundle::preferredLocalizations() const {
  const std::vector<std::string> available = localizations();
  for (const std::string& language : Locale::preferredLanguages()) {
    std::string wanted = normalizedTag(language);
    // "zh-Hant-TW" tries "zh-hant-tw", "zh-hant", then "zh" before the next language is
    // considered, so a broad match for an earlier language beats an exact one for a later.
    while (!wanted.empty()) {
      for (const std::string& l : available) {
        // Returns the spelling found on disk, not the normalized one, since callers build the
        // directory name from it.
        if (normalizedTag(l) == wanted) return {l};
      }
      std::size_t dash = wanted.rfind('-');
      wanted = dash == std::string::npos ? "" : wanted.substr(0, dash);
    }
  }
  Value region = objectForInfoDictionaryKey("CFBundleDevelopmentRegion");
  // This fallback is not checked against the available localizations, so it may name one without a
  // directory.
  return {region.isString() && !region.string().empty() ? region.string() : "en"};
}

Bundle& Bundle::main() {
  pf::MutexLock lock(gMainMutex);
  if (!gMain) gMain = new Bundle(resolveMainRoot());
  return *gMain;
}

void Bundle::resetMain() {
  pf::MutexLock lock(gMainMutex);
  if (!gMain) return;
  if (!gRetiredBundles) gRetiredBundles = new std::vector<Bundle*>;
  gRetiredBundles->push_back(gMain);
  gMain = nullptr;
}

// Trailing slashes go so that appending "/Info.plist" gives a single separator; a root of "/"
// itself is kept.
Bundle::Bundle(std::string resourceRoot) : root_(std::move(resourceRoot)) {
  while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
}

Value Bundle::infoDictionary() const {
  std::call_once(infoOnce_, [this] {
    // Set before anything can fail, so the early returns below leave an empty dictionary. They
    // also complete the call_once: a failed load is not retried by this object.
    info_ = Value::dictionary();
    std::string path = root_ + "/Info.plist";
    std::optional<Data> bytes = FileManager::readFile(path);
    if (!bytes) {
      pf::log("Bundle: no Info.plist at " + path);
      return;
    }
    ErrorPtr error;
    Value v = PropertyList::read(*bytes, &error);
    if (!v.isDictionary()) {
      pf::log("Bundle: unreadable Info.plist at " + path);
      return;
    }
    info_ = v;
  });
  return info_.copy();
}

Value Bundle::objectForInfoDictionaryKey(const std::string& key) const {
  infoDictionary();  // loads once
  // No lock is needed here: call_once orders the write of info_ before this read, and nothing
  // assigns it afterwards.
  return info_.get(key).copy();
}

std::string Bundle::bundleIdentifier() const {
  Value id = objectForInfoDictionaryKey("CFBundleIdentifier");
  return id.isString() ? id.string() : "";
}

std::string Bundle::pathForResource(const std::string& name, const std::string& type,
                                    const std::string& directory) const {
  if (name.empty() || root_.empty()) return "";
  if (type.find('/') != std::string::npos) return "";
  std::string file = type.empty() ? name : name + "." + type;
  std::string rel = directory.empty() ? file : directory + "/" + file;
  // The parts are checked as well as the whole: directory "a" with name "/b" joins to "a//b",
  // which would pass by itself.
  if (!isContainedRelative(directory) || !isContainedRelative(file) || !isContainedRelative(rel)) {
    return "";
  }
  std::string candidate = FileManager::joinPath(root_, rel);
  if (!FileManager::fileExists(candidate)) return "";
  // Symlinks inside the bundle may not lead out of it.
  std::string realRoot = realPath(root_);
  std::string realCandidate = realPath(candidate);
  if (realRoot.empty() || realCandidate.empty()) return "";
  // The added slash keeps siblings out: with root "/opt/res", "/opt/res2/x" differs at the ninth
  // character. A root of "/" is exempt because "//" would match no resolved path.
  if (realCandidate != realRoot &&
      realCandidate.compare(0, realRoot.size() + 1, realRoot + "/") != 0 && realRoot != "/") {
    return "";
  }
  if (realCandidate == realRoot) return "";  // the root itself is not a resource
  return candidate;
}

std::vector<std::string> Bundle::pathsForResourcesOfType(const std::string& type,
                                                         const std::string& directory) const {
  std::vector<std::string> paths;
  if (root_.empty() || type.empty() || type.find('/') != std::string::npos) return paths;
  std::string dir = directory == "." ? std::string() : directory;
  if (!dir.empty() && !isContainedRelative(dir)) return paths;
  std::string suffix = "." + type;
  for (const std::string& entry : FileManager::contentsOfDirectory(dir.empty() ? root_ : FileManager::joinPath(root_, dir))) {
    // An entry must be longer than the suffix, so a file named just ".png" is not listed for type
    // "png".
    if (entry.size() <= suffix.size() || entry.compare(entry.size() - suffix.size(), suffix.size(), suffix) != 0) {
      continue;
    }
    // Splitting the suffix off and going back through pathForResource() puts each entry through
    // the symlink check.
    std::string path = pathForResource(entry.substr(0, entry.size() - suffix.size()), type, dir);
    if (!path.empty()) paths.push_back(std::move(path));
  }
  return paths;
}

std::string Bundle::localizedStringForKey(const std::string& key, const std::string& value,
                                          const std::string& table) const {
  const std::string name = table.empty() ? "Localizable" : table;
  for (const std::string& localization : preferredLocalizations()) {
    std::string path = pathForResource(name, "strings", localization + ".lproj");
    if (path.empty()) continue;
    std::optional<Data> bytes = FileManager::readFile(path);
    if (!bytes) continue;
    Value strings = PropertyList::read(*bytes);
    // An empty translation counts as found and is returned; a missing or non-string entry falls
    // through to the default.
    if (Value text = strings.get(key); text.isString()) return text.string();
  }
  return value.empty() ? key : value;
}

}  // namespace pf

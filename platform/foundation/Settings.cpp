#include "platform/foundation/Settings.h"

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/PropertyList.h"

namespace pf {

namespace {

// What tells one content of the file from another without reading it.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};

  static FileStamp of(const struct stat& st) {
    return FileStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
  }
  bool operator==(const FileStamp& o) const {
    return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
           modified.tv_nsec == o.modified.tv_nsec && changed.tv_sec == o.changed.tv_sec &&
           changed.tv_nsec == o.changed.tv_nsec;
  }
};

// The settings as last read, kept while the file keeps its stamp. A file
// changed within the last seconds is read again on every call: the file
// system's timestamps are coarser than a rewrite of the same size, so its
// stamp cannot tell such a rewrite apart yet (tests write the file just
// before they read it).
struct SettingsCache {
  Mutex mutex;
  std::string root PF_GUARDED_BY(mutex);
  std::string path PF_GUARDED_BY(mutex);
  FileStamp stamp PF_GUARDED_BY(mutex);
  Value settings PF_GUARDED_BY(mutex);
  bool valid PF_GUARDED_BY(mutex) = false;
};

constexpr time_t kSettledSeconds = 2;

SettingsCache& settingsCache() {
  static auto* cache = new SettingsCache();  // never destroyed: read until exit
  return *cache;
}

bool settled(const struct stat& st) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return st.st_mtim.tv_sec + kSettledSeconds < now.tv_sec && st.st_ctim.tv_sec + kSettledSeconds < now.tv_sec;
}

// The main bundle's Settings.plist; an empty dictionary when missing or
// unreadable. Read again whenever the bundle or the file changed. The result
// is shared: callers copy what they hand out.
Value loadSettings() {
  const std::string root = Bundle::main().resourcePath();
  SettingsCache& cache = settingsCache();
  MutexLock lock(cache.mutex);
  struct stat st {};
  if (cache.valid && cache.root == root && ::stat(cache.path.c_str(), &st) == 0 &&
      FileStamp::of(st) == cache.stamp) {
    return cache.settings;
  }
  cache.valid = false;
  std::string path = Bundle::main().pathForResource("Settings", "plist");
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return Value::dictionary();
  std::optional<Data> bytes = FileManager::readFile(path);
  if (!bytes) return Value::dictionary();
  Value v = PropertyList::read(*bytes);
  if (!v.isDictionary()) v = Value::dictionary();
  // The stamp taken before the read: a change during it shows at the next call.
  if (settled(st)) {
    cache.root = root;
    cache.path = path;
    cache.stamp = FileStamp::of(st);
    cache.settings = v;
    cache.valid = true;
  }
  return v;
}

}  // namespace

std::string Settings::environmentName(const std::string& key) { return "BRENOXA_SETTING_" + key; }

Value Settings::value(const std::string& key) {
  if (const char* env = std::getenv(environmentName(key).c_str())) return Value(std::string(env));
  return loadSettings().get(key).copy();
}

std::string Settings::string(const std::string& key) {
  Value v = value(key);
  return v.isString() ? v.string() : std::string();
}

}  // namespace pf

// pf::UserDefaults — the app's small typed settings, kept in a property-list
// file.
//
// Each set writes the whole file through at once (binary property list,
// atomically, mode 0600), so nothing set is lost when the process ends, by
// exit or by a crash, and a new UserDefaults on the same file sees every
// value. A set does not wait for the disk; synchronize() does (the file and
// its folder synced), so what it covers also outlives a crash of the whole
// system. A missing or empty file reads as empty defaults. A file that
// exists but cannot be read is left as it is for the whole run (logged
// once): values set meanwhile live in memory only, and synchronize() answers
// false. A file that was read but cannot be parsed is set aside as
// "<name>.corrupt" (logged) and the defaults start afresh. Opening removes
// the temporaries an interrupted write left beside the file. Values a property list cannot hold (null,
// object references, anywhere inside a container) are refused with a log line
// and not stored. A key the app has not set may still be answered by the
// system's global domain: "AppleLanguages" is pf::Locale::preferredLanguages().
// Thread-safe.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/foundation/Mutex.h"
#include "platform/foundation/Value.h"

namespace pf {

class UserDefaults {
 public:
  static constexpr const char* kAppleLanguagesKey = "AppleLanguages";

  // The app's defaults: preferencesDirectory()/<bundle id>.plist.
  static UserDefaults& standard();
  // Defaults kept in `plistPath` (tests, suites). The file is read now.
  explicit UserDefaults(std::string plistPath);
  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;

  const std::string& path() const { return path_; }

  // A deep copy of the stored value; nil when there is none.
  Value objectForKey(const std::string& key) const;
  // Stores a deep copy; nil removes the key.
  void setObject(const std::string& key, Value v);
  void removeObject(const std::string& key);

  // A string as is; a number as its text; "" otherwise.
  std::string stringForKey(const std::string& key) const;
  // Numbers and strings through the platform's value accessors; 0/false otherwise.
  std::int64_t integerForKey(const std::string& key) const;
  double doubleForKey(const std::string& key) const;
  float floatForKey(const std::string& key) const;
  bool boolForKey(const std::string& key) const;
  // A deep copy when the stored value is of that kind; nil otherwise.
  Value dictionaryForKey(const std::string& key) const;
  Value arrayForKey(const std::string& key) const;
  Value dataForKey(const std::string& key) const;

  void setInteger(const std::string& key, std::int64_t v);
  void setDouble(const std::string& key, double v);
  void setFloat(const std::string& key, float v);
  void setBool(const std::string& key, bool v);
  void setString(const std::string& key, std::string v);

  // Makes sure the file holds every value, durably: writes it now unless the
  // last write (every set writes through) already succeeded, else syncs that
  // write unless it already was; true on success.
  bool synchronize();

  // A deep copy of every stored key and value.
  Value dictionaryRepresentation() const;

  // Forgets the standard instance (tests change BRENOXA_HOME).
  static void resetStandard();

 private:
  void load() PF_REQUIRES(mutex_);
  // Writes values_ to the file; `durable` syncs it before returning.
  bool writeLocked(bool durable) PF_REQUIRES(mutex_);

  std::string path_;
  mutable Mutex mutex_;
  Value values_ PF_GUARDED_BY(mutex_);  // a dictionary
  // Whether the file was written with values_ as they are now.
  bool written_ PF_GUARDED_BY(mutex_) = false;
  // Whether that write was synced.
  bool durable_ PF_GUARDED_BY(mutex_) = false;
  // Whether the file could not be read at start and so is never written.
  bool held_ PF_GUARDED_BY(mutex_) = false;
};

}  // namespace pf

#include "platform/foundation/UserDefaults.h"

#include <memory>
#include <vector>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/KeptFiles.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"

namespace pf {

namespace {

// The identifier used for the preferences file when the bundle has none.
constexpr const char* kFallbackBundleIdentifier = "com.brenoxa.mobile";

// True when a property list can hold `v` (nothing nil, null or an object
// reference, at any depth).
bool isPropertyListValue(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Nil:
    case Value::Kind::Null:
    case Value::Kind::Object: return false;
    case Value::Kind::Array: {
      auto items = v.arrayRef();
      for (const Value& item : *items) {
        if (!isPropertyListValue(item)) return false;
      }
      return true;
    }
    case Value::Kind::Dictionary: {
      auto dict = v.dictionaryRef();
      for (const auto& [key, item] : *dict) {
        if (!isPropertyListValue(item)) return false;
      }
      return true;
    }
    default: return true;
  }
}

Mutex gStandardMutex;
std::unique_ptr<UserDefaults>& gStandard PF_GUARDED_BY(gStandardMutex) = *new std::unique_ptr<UserDefaults>();
// Instances replaced by resetStandard() stay alive: a reference handed out by
// standard() must never dangle.
std::vector<std::unique_ptr<UserDefaults>>& gRetiredDefaults PF_GUARDED_BY(gStandardMutex) =
    *new std::vector<std::unique_ptr<UserDefaults>>();

}  // namespace

UserDefaults& UserDefaults::standard() {
  pf::MutexLock lock(gStandardMutex);
  if (!gStandard) {
    std::string id = Bundle::main().bundleIdentifier();
    if (id.empty() || id.find('/') != std::string::npos || id == "." || id == "..") {
      id = kFallbackBundleIdentifier;
    }
    gStandard = std::make_unique<UserDefaults>(sandbox::preferencesDirectory() + "/" + id + ".plist");
  }
  return *gStandard;
}

void UserDefaults::resetStandard() {
  pf::MutexLock lock(gStandardMutex);
  if (gStandard) gRetiredDefaults.push_back(std::move(gStandard));
}

UserDefaults::UserDefaults(std::string plistPath) : path_(std::move(plistPath)), values_(Value::dictionary()) {
  // Opening the folder: what a writer killed before its rename left goes.
  std::string dir = FileManager::deletingLastPathComponent(path_);
  KeptFiles::removeAbandonedTemporaries(dir.empty() ? "." : dir,
                                          KeptFiles::isAtomicWriteTemporaryName);
  pf::MutexLock lock(mutex_);
  load();
}

void UserDefaults::load() {
  // Its bytes are kept beside it when they do not parse; the next write
  // starts the file afresh.
  Value parsed;
  KeptFiles::KeptFile kept =
      KeptFiles::readParsedKeptFile(path_, "UserDefaults: unreadable defaults file", [&](const Data& bytes) {
        if (bytes.empty()) return true;
        ErrorPtr error;
        parsed = PropertyList::read(bytes, &error);
        return parsed.isDictionary();
      });
  switch (kept.status) {
    case KeptFiles::KeptFileStatus::Missing: return;  // nothing saved yet
    case KeptFiles::KeptFileStatus::Unreadable:
      // The file may hold every setting the app has: it stays as it is (the
      // file manager logged it and refuses to replace it) and this run works
      // on what it sets in memory.
      held_ = true;
      return;
    case KeptFiles::KeptFileStatus::Read: break;
  }
  if (kept.bytes.empty()) {
    // Nothing in it to keep: the next write replaces it.
    pf::log("UserDefaults: empty defaults file " + path_ + ", starting afresh");
    return;
  }
  values_ = parsed;
}

bool UserDefaults::writeLocked(bool durable) {
  if (held_) return false;  // the file stays as it was found (logged once)
  ErrorPtr error;
  Data bytes = PropertyList::write(values_, PlistFormat::Binary, &error);
  if (bytes.empty()) {
    pf::log("UserDefaults: could not encode defaults for " + path_ +
            (error ? ": " + error->localizedDescription() : std::string()));
    return false;
  }
  std::string dir = FileManager::deletingLastPathComponent(path_);
  if (!dir.empty()) FileManager::createDirectory(dir, true);
  const bool written = durable ? FileManager::writeFileAtomically(path_, bytes, 0600, &error)
                                : FileManager::replaceFileAtomically(path_, bytes, 0600, &error);
  if (!written) {
    pf::log("UserDefaults: could not write " + path_ +
            (error ? ": " + error->localizedDescription() : std::string()));
    return false;
  }
  return true;
}

Value UserDefaults::objectForKey(const std::string& key) const {
  {
    pf::MutexLock lock(mutex_);
    Value v = values_.get(key);
    if (!v.isNil()) return v.copy();
  }
  // What the system's global domain answers when the app set nothing.
  if (key == kAppleLanguagesKey) {
    Value languages = Value::array();
    for (const std::string& language : Locale::preferredLanguages()) languages.push(Value(language));
    return languages;
  }
  return Value();
}

void UserDefaults::setObject(const std::string& key, Value v) {
  if (v.isNil()) {
    removeObject(key);
    return;
  }
  if (!isPropertyListValue(v)) {
    pf::log("Attempt to set a non-property-list object " + v.description() +
            " as an NSUserDefaults/CFPreferences value for key " + key);
    return;
  }
  pf::MutexLock lock(mutex_);
  values_.set(key, v.copy());
  written_ = writeLocked(false);
  durable_ = false;
}

void UserDefaults::removeObject(const std::string& key) {
  pf::MutexLock lock(mutex_);
  if (!values_.has(key)) return;
  values_.remove(key);
  written_ = writeLocked(false);
  durable_ = false;
}

std::string UserDefaults::stringForKey(const std::string& key) const {
  Value v = objectForKey(key);
  if (v.isString()) return v.string();
  if (v.isNumber()) return v.stringValue();
  return "";
}

std::int64_t UserDefaults::integerForKey(const std::string& key) const {
  Value v = objectForKey(key);
  return v.isNumber() || v.isString() ? v.integerValue() : 0;
}

double UserDefaults::doubleForKey(const std::string& key) const {
  Value v = objectForKey(key);
  return v.isNumber() || v.isString() ? v.doubleValue() : 0;
}

float UserDefaults::floatForKey(const std::string& key) const {
  Value v = objectForKey(key);
  return v.isNumber() || v.isString() ? v.floatValue() : 0;
}

bool UserDefaults::boolForKey(const std::string& key) const {
  Value v = objectForKey(key);
  return v.isNumber() || v.isString() ? v.boolValue() : false;
}

Value UserDefaults::dictionaryForKey(const std::string& key) const {
  Value v = objectForKey(key);
  return v.isDictionary() ? v : Value();
}

Value UserDefaults::arrayForKey(const std::string& key) const {
  Value v = objectForKey(key);
  return v.isArray() ? v : Value();
}

Value UserDefaults::dataForKey(const std::string& key) const {
  Value v = objectForKey(key);
  return v.isData() ? v : Value();
}

void UserDefaults::setInteger(const std::string& key, std::int64_t v) { setObject(key, Value(v)); }
void UserDefaults::setDouble(const std::string& key, double v) { setObject(key, Value(v)); }
void UserDefaults::setFloat(const std::string& key, float v) { setObject(key, Value(v)); }
void UserDefaults::setBool(const std::string& key, bool v) { setObject(key, Value(v)); }
void UserDefaults::setString(const std::string& key, std::string v) {
  setObject(key, Value(std::move(v)));
}

bool UserDefaults::synchronize() {
  pf::MutexLock lock(mutex_);
  if (!written_) {
    written_ = writeLocked(true);
    durable_ = written_;
  } else if (!durable_) {
    // The last set's write already holds every value: only its syncs are
    // missing, not a second copy of the file.
    ErrorPtr error;
    durable_ = FileManager::syncFile(path_, &error);
    if (!durable_) {
      pf::log("UserDefaults: could not sync " + path_ +
              (error ? ": " + error->localizedDescription() : std::string()));
    }
  }
  return durable_;
}

Value UserDefaults::dictionaryRepresentation() const {
  pf::MutexLock lock(mutex_);
  return values_.copy();
}

}  // namespace pf

#include "platform/foundation/Settings.h"

#include <cstdlib>
#include <optional>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"

namespace pf {

namespace {

// The main bundle's Settings.plist; an empty dictionary when missing or
// unreadable. Read on every call: the file is small and tests switch bundles.
Value loadSettings() {
  std::string path = Bundle::main().pathForResource("Settings", "plist");
  if (path.empty()) return Value::dictionary();
  std::optional<Data> bytes = FileManager::readFile(path);
  if (!bytes) return Value::dictionary();
  Value v = PropertyList::read(*bytes);
  return v.isDictionary() ? v : Value::dictionary();
}

}  // namespace

std::string Settings::environmentName(const std::string& key) { return "BRENOXA_SETTING_" + key; }

Value Settings::value(const std::string& key) {
  if (const char* env = std::getenv(environmentName(key).c_str())) return Value(std::string(env));
  return loadSettings().get(key);
}

std::string Settings::string(const std::string& key) {
  Value v = value(key);
  return v.isString() ? v.string() : std::string();
}

}  // namespace pf

// pf::Bundle — the app's read-only resources and its Info.plist.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"

namespace pf {

class Bundle {
 public:
  // The app bundle. Its resource root is $BRENOXA_RESOURCES when set, else the
  // installed share directory when present, else the source tree's resources/.
  static Bundle& main();
  explicit Bundle(std::string resourceRoot);
  Bundle(const Bundle&) = delete;
  Bundle& operator=(const Bundle&) = delete;

  const std::string& resourcePath() const { return root_; }

  // The root's Info.plist, read once; an empty dictionary when it is missing
  // or unreadable. The returned dictionary is a copy.
  Value infoDictionary() const;
  Value objectForInfoDictionaryKey(const std::string& key) const;
  // CFBundleIdentifier, "" when missing.
  std::string bundleIdentifier() const;

  // The languages the bundle has resources for: one per "<name>.lproj"
  // directory of the root, sorted by name.
  std::vector<std::string> localizations() const;
  // The bundle's localizations that best fit the user's languages
  // (pf::Locale), most fitting first: the first preferred language that has a
  // localization, matched exactly or, failing that, by dropping its last
  // subtags ("en-GB" falls back to "en"). When none fits, the development
  // region (CFBundleDevelopmentRegion, else "en").
  std::vector<std::string> preferredLocalizations() const;

  // root/directory/name.type (type "" = `name` as given, which may carry its
  // own extension). "" when the file does not exist or when name, type or
  // directory would lead outside the resource root ("..", absolute paths,
  // symlinks that point outside).
  std::string pathForResource(const std::string& name, const std::string& type,
                              const std::string& directory = "") const;

  // Every resource of `type` (its extension) directly in `directory` ("" or
  // "." for the root), sorted by name; the same containment rules as
  // pathForResource.
  std::vector<std::string> pathsForResourcesOfType(const std::string& type,
                                                   const std::string& directory = "") const;

  // The text of `key` in the string table `table` ("" or "Localizable") of
  // the best fitting localization ("<loc>.lproj/<table>.strings", a property
  // list dictionary, as built bundles carry them); when no table has it,
  // `value` unless that is empty, else the key itself.
  std::string localizedStringForKey(const std::string& key, const std::string& value,
                                    const std::string& table = "") const;

  // Forgets the main bundle (tests change BRENOXA_RESOURCES).
  static void resetMain();

 private:
  std::string root_;
  mutable std::once_flag infoOnce_;
  mutable Value info_;
};

}  // namespace pf

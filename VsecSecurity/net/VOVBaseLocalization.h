// VOVBaseLocalization — the security SDK's texts of user binding and session errors.
// Chooses the English table when the stored language code is exactly
// "en", else (any other code, or none) the Chinese one; setupLanguage drops
// the cached table.
// A key the table lacks comes back as itself. Callable from any thread.
#pragma once

#include <string>

#include "platform/foundation/Value.h"

namespace vsec {

class VOVBaseLocalization {
 public:
  VOVBaseLocalization() = delete;

  static void setupLanguage(const std::string& code);
  // Chooses the table now and keeps it.
  static void setupLocalizationConfig();
  static std::string localizationString(const std::string& key);
  // The two tables, as dictionaries from key to text.
  static pf::Value getHansConfirg();
  static pf::Value getEnConfirg();
  // False when no table is cached; otherwise forgets the language code and
  // the table and returns true.
  static bool destroy();
};

}  // namespace vsec

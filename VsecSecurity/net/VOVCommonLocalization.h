// VOVCommonLocalization — the security SDK's texts of network errors (cancelled, timed out, no connection,
// other failures). The English table is chosen when the user's first
// preferred language is exactly "en"; the stored language code is not
// consulted, and setupLanguage keeps the cached table.
// A key the table lacks comes back as itself. Callable from any thread.
#pragma once

#include <string>

#include "platform/foundation/Value.h"

namespace vsec {

class VOVCommonLocalization {
 public:
  VOVCommonLocalization() = delete;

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

// The parts of HUERuntime that only the auth library's own units reach: the
// shared facade, the class-level app id and key, the installed security
// modules, the date helpers' calendar and formatter, the device facts, and
// the ICU objects that are slow to make (kept, and used under their locks,
// because ICU's are not made for use from two threads at once).
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <unicode/smpdtfmt.h>
#include <unicode/translit.h>

#include "auth/DateServices.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/Value.h"

namespace auth {

class HUESDK;
class HUESecurityModules;

namespace internal {

struct RuntimeParts {
  pf::Mutex mutex;
  std::shared_ptr<HUESDK> sdk PF_GUARDED_BY(mutex);
  std::string defaultAppId PF_GUARDED_BY(mutex);
  std::string defaultAppKey PF_GUARDED_BY(mutex);
  std::shared_ptr<HUESecurityModules> securityModules PF_GUARDED_BY(mutex);
  std::optional<pf::Value> systemInfo PF_GUARDED_BY(mutex);

  // The date helpers' shared calendar and formatter, made on first use and
  // kept (their references are handed out).
  struct DateHelpers {
    Calendar calendar = Calendar::current();
    DateFormatter formatter;
  };
  std::once_flag dateHelpersOnce;
  std::unique_ptr<DateHelpers> dateHelpers;

  // "Any-Latin" for the pinyin text; made on first use.
  pf::Mutex pinyinMutex;
  std::unique_ptr<icu::Transliterator> toLatin PF_GUARDED_BY(pinyinMutex);

  // The mapper's UTC date formatter; made on first use.
  pf::Mutex utcMutex;
  std::unique_ptr<icu::SimpleDateFormat> utcFormatter PF_GUARDED_BY(utcMutex);
};

}  // namespace internal
}  // namespace auth

/*
 * Holds the network error texts in one table shared across the SDK runtime. The public calls
 * forward to that table object, which calls back into getHansConfirg or getEnConfirg when it has
 * to choose its texts.
 */
#include "VsecSecurity/net/VOVCommonLocalization.h"

#include <vector>

#include "VsecSecurity/net/internal/VOVMessageTable.h"
#include "VsecSecurity/runtime/VsecRuntime.h"
#include "platform/foundation/Locale.h"

namespace vsec {
namespace {

// The class's message table, one per SDK runtime.
struct VOVCommonLocalizationTable : internal::VOVMessageTable {
  VOVCommonLocalizationTable()
      : VOVMessageTable([](const std::optional<std::string>&) {
          // Follows the system language, not the code given to setupLanguage.
          const std::vector<std::string> languages = pf::Locale::preferredLanguages();
          // Only the first language counts and the match is exact: {"en-US", "en"} picks the Hans
          // table, as does an empty list. The empty test has to come first, since front() on an
          // empty vector is undefined.
          return !languages.empty() && languages.front() == "en" ? VOVCommonLocalization::getEnConfirg()
                                                                   : VOVCommonLocalization::getHansConfirg();
        }) {}
};

std::shared_ptr<VOVCommonLocalizationTable> commonState() {
  return VsecRuntime::current().shared<VOVCommonLocalizationTable>();
}

}  // namespace

void VOVCommonLocalization::setupLanguage(const std::string& code) { commonState()->setLanguage(code, false); }

void VOVCommonLocalization::setupLocalizationConfig() { commonState()->setup(); }

std::string VOVCommonLocalization::localizationString(const std::string& key) { return commonState()->text(key); }

pf::Value VOVCommonLocalization::getHansConfirg() {
  // Callers find these texts by key, so a key renamed here alone would make localizationString
  // return the raw key.
  return internal::makeMessageTable({
      {"request_cancel", "网络请求被取消"},
      {"request_timeout", "连接超时，您的网络情况不太良好"},
      {"request_cannotConnect", "连接失败，请检查您的网络是否可用"},
      {"request_default", "连接失败，网络异常"},
  });
}

pf::Value VOVCommonLocalization::getEnConfirg() {
  // Both languages show the same texts.
  return getHansConfirg();
}

bool VOVCommonLocalization::destroy() { return commonState()->destroy(); }

}  // namespace vsec

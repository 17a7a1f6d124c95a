/*
 * Holds the two error texts for device id replies in one table shared across the SDK runtime.
 * Public calls forward to it, and it calls back to choose a language, here from the code given to
 * setupLanguage and not from the system's languages.
 */
#include "VsecSecurity/net/VOVDeviceIdLocalization.h"

#include "VsecSecurity/net/internal/VOVMessageTable.h"
#include "VsecSecurity/runtime/VsecRuntime.h"

namespace vsec {
namespace {

// The class's message table, one per SDK runtime.
struct VOVDeviceIdLocalizationTable : internal::VOVMessageTable {
  VOVDeviceIdLocalizationTable()
      : VOVMessageTable([](const std::optional<std::string>& language) {
          // The optional is tested before it is read. No code at all, or one that is not exactly
          // "en", such as "en-US", chooses the Hans table.
          return language && *language == "en" ? VOVDeviceIdLocalization::getEnConfirg() : VOVDeviceIdLocalization::getHansConfirg();
        }) {}
};

std::shared_ptr<VOVDeviceIdLocalizationTable> deviceIdTable() {
  return VsecRuntime::current().shared<VOVDeviceIdLocalizationTable>();
}

}  // namespace

// Passes true where VOVCommonLocalization passes false to keep its cached table.
void VOVDeviceIdLocalization::setupLanguage(const std::string& code) { deviceIdTable()->setLanguage(code, true); }

void VOVDeviceIdLocalization::setupLocalizationConfig() { deviceIdTable()->setup(); }

std::string VOVDeviceIdLocalization::localizationString(const std::string& key) { return deviceIdTable()->text(key); }

pf::Value VOVDeviceIdLocalization::getHansConfirg() {
  return internal::makeMessageTable({
      {"deviceIdModel_failed", "解析失败，未能获取解析数据！"},
      {"deviceIdModel_server_error", "服务器数据错误"},
  });
}

pf::Value VOVDeviceIdLocalization::getEnConfirg() {
  // Both languages show the same texts.
  return getHansConfirg();
}

bool VOVDeviceIdLocalization::destroy() { return deviceIdTable()->destroy(); }

}  // namespace vsec

#include "VsecSecurity/net/VOVDeviceIdLocalization.h"

#include "VsecSecurity/net/internal/VOVMessageTable.h"

namespace vsec {
namespace {

internal::VOVMessageTable& state() {
  static internal::VOVMessageTable table([](const std::optional<std::string>& language) {
    return language && *language == "en" ? VOVDeviceIdLocalization::getEnConfirg() : VOVDeviceIdLocalization::getHansConfirg();
  });
  return table;
}

}  // namespace

void VOVDeviceIdLocalization::setupLanguage(const std::string& code) { state().setLanguage(code, true); }

void VOVDeviceIdLocalization::setupLocalizationConfig() { state().setup(); }

std::string VOVDeviceIdLocalization::localizationString(const std::string& key) { return state().text(key); }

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

bool VOVDeviceIdLocalization::destroy() { return state().destroy(); }

}  // namespace vsec

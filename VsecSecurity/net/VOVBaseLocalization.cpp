/*
 * Looks up user-binding and session messages by key in a table kept by the current SDK runtime.
 * Each public call fetches that shared table object and forwards to it, so a language set under
 * one runtime does not affect another; the object calls back here to choose its texts.
 */
#include "VsecSecurity/net/VOVBaseLocalization.h"

#include "VsecSecurity/net/internal/VOVMessageTable.h"
#include "VsecSecurity/runtime/VsecRuntime.h"

namespace vsec {
namespace {

// The class's message table, one per SDK runtime.
struct VOVBaseLocalizationTable : internal::VOVMessageTable {
  VOVBaseLocalizationTable()
      : VOVMessageTable([](const std::optional<std::string>& language) {
          // The comparison is exact: "EN" and "en-US" both select the Chinese table.
          return language && *language == "en" ? VOVBaseLocalization::getEnConfirg() : VOVBaseLocalization::getHansConfirg();
        }) {}
};

std::shared_ptr<VOVBaseLocalizationTable> baseTable() {
  return VsecRuntime::current().shared<VOVBaseLocalizationTable>();
}

}  // namespace

void VOVBaseLocalization::setupLanguage(const std::string& code) { baseTable()->setLanguage(code, true); }

void VOVBaseLocalization::setupLocalizationConfig() { baseTable()->setup(); }

std::string VOVBaseLocalization::localizationString(const std::string& key) { return baseTable()->text(key); }

pf::Value VOVBaseLocalization::getHansConfirg() {
  // Keys must match the callers' spelling, as with VOVBindUserModel's "bindUser_server_error"; a
  // mistyped one would be shown as the message.
  return internal::makeMessageTable({
      {"bindUser_failed", "解析失败，未能获取解析数据！"},
      {"bindUser_server_error", "服务器数据错误"},
      {"base_requestParameter", "请求参数错误"},
      {"sessionManager_nilLoginName", "用户名不能为空"},
      {"sessionManager_otherLogined", "其他用户已登录"},
      {"sessionManager_SDKRepetition", "sdk重复"},
  });
}

pf::Value VOVBaseLocalization::getEnConfirg() {
  // Both languages show the same texts.
  return getHansConfirg();
}

bool VOVBaseLocalization::destroy() { return baseTable()->destroy(); }

}  // namespace vsec

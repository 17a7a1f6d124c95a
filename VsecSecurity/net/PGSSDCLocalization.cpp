/*
 * Serves message texts by key from one of two built-in tables. Most of the static methods fetch
 * the table object of the current VsecRuntime through sdcTable and hand the work to it, so the
 * chosen language is shared by all callers on the same runtime. getHansConfirg and getEnConfirg do
 * not touch that object: they build their tables from the literals below, and the table object
 * picks between them by language.
 */
#include "VsecSecurity/net/PGSSDCLocalization.h"

#include "VsecSecurity/net/internal/VOVMessageTable.h"
#include "VsecSecurity/runtime/VsecRuntime.h"

namespace vsec {
namespace {

// The class's message table, one per SDK runtime.
struct PGSSDCLocalizationTable : internal::VOVMessageTable {
  PGSSDCLocalizationTable()
      : VOVMessageTable([](const std::optional<std::string>& language) {
          // Only the exact code "en" picks getEnConfirg; no language at all, "EN" or "en-US" gives
          // getHansConfirg.
          return language && *language == "en" ? PGSSDCLocalization::getEnConfirg() : PGSSDCLocalization::getHansConfirg();
        }) {}
};

std::shared_ptr<PGSSDCLocalizationTable> sdcTable() {
  // Looked up on each call instead of being kept in a static, since a kept pointer would go on
  // serving the old runtime after the current one changes.
  return VsecRuntime::current().shared<PGSSDCLocalizationTable>();
}

}  // namespace

void PGSSDCLocalization::setupLanguage(const std::string& code) { sdcTable()->setLanguage(code, true); }

void PGSSDCLocalization::setupLocalizationConfig() { sdcTable()->setup(); }

std::string PGSSDCLocalization::localizationString(const std::string& key) { return sdcTable()->text(key); }

pf::Value PGSSDCLocalization::getHansConfirg() {
  return internal::makeMessageTable({
      {"confirm", "确定"},
      {"PGSSDC_ViewController_verify", "验证"},
      {"timeSynthesize_Failed", "时间同步失败"},
      {"digitCode_leftTip", "时空码于"},
      {"digitCode_rightTip", "秒后更新"},
      {"timeSynthesize_BtnTitle", "时间校准"},
      {"downloadError", "无法下载"},
      {"downFailed", "下载失败"},
      {"makeCodeError", "生成动码错误"},
      {"unLogin", "暂未登录"},
      {"loginFailed", "登录失败"},
      {"PreFailed", "下载算法失败"},
      {"validate_failed", "解析失败，未能获取解析数据！"},
      {"validate_result", "验证结果"},
      {"validate_server_error", "服务器数据错误"},
  });
}

pf::Value PGSSDCLocalization::getEnConfirg() {
  return internal::makeMessageTable({
      {"confirm", "确定"},
      {"PGSSDC_ViewController_verify", "验证"},
      {"timeSynthesize_Failed", "time"},
      {"digitCode_leftTip", "认证码于"},
      {"digitCode_rightTip", "秒后更新"},
      {"timeSynthesize_BtnTitle", "timeBtn"},
      {"downloadError", "无法下载"},
      {"downFailed", "下载失败"},
      {"makeCodeError", "生成动码错误"},
      {"loginFailed", "登录失败"},
      {"validate_failed", "解析失败，未能获取解析数据！"},
      {"validate_result", "验证结果"},
      {"validate_server_error", "服务器数据错误"},
      {"reader_scanedFailed", "二维码解析错误"},
  });
}

bool PGSSDCLocalization::destroy() { return sdcTable()->destroy(); }

}  // namespace vsec

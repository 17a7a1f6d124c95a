/*
 * Answers two request paths from tables that tests fill: a verdict for a scanned code and a page
 * of a user's scan records. The public methods take mutex_, and reply() holds it while
 * checkReply() or historyReply() reads the tables, so those two must not lock again. An empty
 * optional from reply() tells the caller to use its own reply, which happens for other paths and
 * for codes without a matching entry.
 */
#include "sim/security/ScanCodeStandIn.h"

#include <algorithm>
#include <charconv>

#include "platform/foundation/JSONSerialization.h"
#include "sim/security/SecurityService.h"

namespace sim {
namespace {

std::optional<std::string> scanField(const SecuritySignatureChecker::Fields& fields, const std::string& name) {
  for (const auto& [n, v] : fields) {
    if (n == name) return v;
  }
  return std::nullopt;
}

std::string scanJson(const pf::Value& value) { return pf::JSONSerialization::write(value); }

std::string success(const pf::Value& data) {
  return scanJson(pf::Value::dictionary({{"status", 0}, {"message", "success"}, {"data", data}}));
}

std::string scanFailure(const std::string& message) {
  return scanJson(pf::Value::dictionary({{"status", 1}, {"message", message}}));
}

// True for empty text too, which is how a code equal to its table key passes in checkReply().
bool allDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

void ScanCodeStandIn::setVerdict(const std::string& code, Verdict verdict) {
  pf::MutexLock lock(mutex_);
  verdicts_[code] = std::move(verdict);
}

void ScanCodeStandIn::clearVerdicts() {
  pf::MutexLock lock(mutex_);
  verdicts_.clear();
}

void ScanCodeStandIn::addRecord(const std::string& userId, const pf::Value& record) {
  pf::MutexLock lock(mutex_);
  histories_[userId].push_back(record.copy());
}

std::vector<std::string> ScanCodeStandIn::checkedCodes() const {
  pf::MutexLock lock(mutex_);
  return checkedCodes_;
}

std::optional<std::string> ScanCodeStandIn::reply(const std::string& path,
                                                  const SecuritySignatureChecker::Fields& fields) {
  pf::MutexLock lock(mutex_);
  if (path == SecurityService::kCheckScanCodePath) return checkReply(fields);
  if (path == SecurityService::kScanHistoryPath) return historyReply(fields);
  return std::nullopt;
}

std::optional<std::string> ScanCodeStandIn::checkReply(const SecuritySignatureChecker::Fields& fields) {
  const std::string code = scanField(fields, "qrCode").value_or("");
  // Recorded before the lookup, so codes without a verdict are listed as well.
  checkedCodes_.push_back(code);
  // The longest entry that the code begins with, followed by a time text.
  const Verdict* found = nullptr;
  std::size_t foundLength = 0;
  for (const auto& [key, verdict] : verdicts_) {
    if (code.size() < key.size() || code.compare(0, key.size(), key) != 0) continue;
    if (!allDigits(std::string_view(code).substr(key.size()))) continue;
    // With keys "AB" and "AB12", the code "AB121700" fits both, as "121700" and "1700" are all
    // digits; the key of length 4 wins.
    if (!found || key.size() > foundLength) {
      found = &verdict;
      foundLength = key.size();
    }
  }
  if (!found) return std::nullopt;
  pf::Value data = pf::Value::dictionary({{"type", found->type}, {"subtype", found->subtype}});
  if (found->securityLevel) data.set("securitylevel", *found->securityLevel);
  return success(data);
}

std::string ScanCodeStandIn::historyReply(const SecuritySignatureChecker::Fields& fields) {
  // A missing field is an empty optional, which differs from "0", so it is refused like a wrong
  // value.
  if (scanField(fields, "isBefore") != std::optional<std::string>("0")) return scanFailure("isBefore must be 0");
  const std::string sizeText = scanField(fields, "pageSize").value_or("");
  int pageSize = 0;
  const auto [end, ec] = std::from_chars(sizeText.data(), sizeText.data() + sizeText.size(), pageSize);
  // The end check refuses trailing text such as "10x"; empty or overflowing text sets ec.
  if (ec != std::errc() || end != sizeText.data() + sizeText.size() || pageSize <= 0) {
    return scanFailure("bad pageSize");
  }
  const auto history = histories_.find(scanField(fields, "userId").value_or(""));
  pf::Value page = pf::Value::array();
  if (history == histories_.end()) return success(page);
  const std::vector<pf::Value>& records = history->second;
  std::size_t first = 0;
  const std::string anchor = scanField(fields, "scanHistoryId").value_or("");
  if (!anchor.empty()) {
    // Stays past the last record when no id matches, so an unknown anchor gives an empty page, not
    // the first one.
    first = records.size();
    for (std::size_t i = 0; i < records.size(); ++i) {
      if (records[i].get("id").stringValue() == anchor) {
        first = i + 1;
        break;
      }
    }
  }
  // With ids 1 to 5, anchor "2" and page size 2, first is 2 and the page holds ids 3 and 4.
  for (std::size_t i = first; i < records.size() && page.count() < static_cast<std::size_t>(pageSize); ++i) {
    page.push(records[i].copy());
  }
  return success(page);
}

}  // namespace sim

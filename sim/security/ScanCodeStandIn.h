// sim::ScanCodeStandIn — the security service's answers about scanned
// transaction codes: "/rest/authority/qrcodeSecurityvalidate" (the verdict on
// a code, from a table each test fills per code) and
// "/rest/authority/getScanHistory" (each user's scan records, paged).
//
// A scanned code reaches the service as the code proper followed by the
// scanning device's time text (decimal Unix seconds), or as scanned when it
// did not parse; a table entry matches the code exactly or followed by
// decimal digits only. A code the table lacks gets the service's generic
// success reply. History pages follow the request's "scanHistoryId" (the
// records after the one with that id; the first page without one), at most
// "pageSize" records; "isBefore" must be "0". The signature and the fields
// each path needs are checked by SecurityService before these answers.
//
// Owned by SecurityService (scan()); callable from any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Mutex.h"
#include "platform/foundation/Value.h"
#include "sim/security/SecuritySignatureChecker.h"

namespace sim {

class ScanCodeStandIn {
 public:
  // The service's verdict on one code: "type", "subtype" and
  // "securitylevel" (left out when absent).
  struct Verdict {
    pf::Value type = pf::Value(1);
    pf::Value subtype = pf::Value(1);
    std::optional<std::string> securityLevel;
  };

  void setVerdict(const std::string& code, Verdict verdict);
  void clearVerdicts();
  // Appends a record (a dictionary with at least "id") to the user's
  // history, which the service lists in the order the records were added.
  void addRecord(const std::string& userId, const pf::Value& record);
  // Every code a check carried, in order ("" for a check without one).
  std::vector<std::string> checkedCodes() const;

  // The reply body for an accepted request of `path`; nothing for paths
  // (and codes) this stand-in leaves to the service's generic reply.
  std::optional<std::string> reply(const std::string& path,
                                   const SecuritySignatureChecker::Fields& fields);

 private:
  std::optional<std::string> checkReply(const SecuritySignatureChecker::Fields& fields)
      PF_REQUIRES(mutex_);
  std::string historyReply(const SecuritySignatureChecker::Fields& fields) PF_REQUIRES(mutex_);

  mutable pf::Mutex mutex_;
  std::map<std::string, Verdict> verdicts_ PF_GUARDED_BY(mutex_);
  std::map<std::string, std::vector<pf::Value>> histories_ PF_GUARDED_BY(mutex_);
  std::vector<std::string> checkedCodes_ PF_GUARDED_BY(mutex_);
};

}  // namespace sim

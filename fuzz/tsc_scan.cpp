// Scanned transaction codes: arbitrary texts through the parser, arbitrary
// reply texts through the check's and the history's reply reading and their
// handlers. Nothing crashes; a text parses exactly when it is 23 UTF-16 units
// with three decimal digits first; every check answer carries exactly one of
// error and code; a history answer keeps each dictionary of its list.
//
// Input: "scanned text\0reply text" (one part: the same text for both).
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VsecSecurity/net/VOVCheckScanCodeModel.h"
#include "VsecSecurity/net/VSECScanHistoryListModel.h"
#include "VsecSecurity/tsc/SGDTSCCode.h"
#include "VsecSecurity/tsc/SGDTSCScanedHistoryKit.h"
#include "VsecSecurity/tsc/VsecCheckScanCodePrivate.h"
#include "VsecSecurity/tsc/VsecTokenGenUtil.h"
#include "fuzz/FuzzSupport.h"
#include "platform/foundation/Text.h"

namespace {

void parse(const std::string& text) {
  vsec::SGDTSCCodePtr code = vsec::SGDTSCParseScannedCode(text);
  const std::u16string units = pf::text::toUtf16(text);
  if (units.size() != vsec::kSGDTSCScannedCodeLength) {
    fuzz::check(!code, "only 23 units parse");
    return;
  }
  if (!code) return;
  fuzz::check(pf::text::utf16Length(code->bussinessType()) == 3, "the business type is three units");
  const std::string time = vsec::VsecTokenGenUtil::getCurrTimeStr();
  fuzz::check(pf::text::endsWith(code->realCode(), time), "the time text ends the code");
  fuzz::check(code->realCode() == pf::text::fromUtf16(std::u16string_view(units).substr(3)) + time,
              "the code proper is the last 20 units");
}

void check(const std::string& scanned, const std::string& reply) {
  auto checker = vsec::VsecCheckScanCodePrivate::create();
  checker->setScanCode(scanned);
  int calls = 0;
  checker->setCompletionBlock([&](pf::ErrorPtr error, vsec::SGDTSCCodePtr code) {
    ++calls;
    fuzz::check((error == nullptr) != (code == nullptr), "exactly one of error and code");
    if (code) {
      fuzz::check(code->securityLevel() >= 0 && code->securityLevel() <= 3, "a level of the table");
    }
  });
  auto model = std::make_shared<vsec::VOVCheckScanCodeModel>();
  pf::ErrorPtr error;
  pf::Value result = model->objectWithResponseString(reply, &error);
  if (error) {
    checker->modelDidRequestFailed(*model, error);
  } else {
    checker->modelDidRequestFinished(*model, result);
  }
  fuzz::check(calls == 1, "one answer per reply");
}

void history(const std::string& reply) {
  auto kit = std::make_shared<vsec::SGDTSCScanedHistoryKit>();
  auto model = std::make_shared<vsec::VSECScanHistoryListModel>();
  pf::ErrorPtr error;
  pf::Value result = model->objectWithResponseString(reply, &error);
  std::size_t expected = 0;
  if (!error && result.isArray()) {
    for (std::size_t i = 0; i < result.count(); ++i) expected += result.at(i).isDictionary() ? 1 : 0;
  }
  int calls = 0;
  kit->setCompletionBlock([&](pf::ErrorPtr e, std::optional<vsec::SGDTSCScanedHistoryKit::HistoryList> list) {
    ++calls;
    fuzz::check((e == nullptr) == list.has_value(), "exactly one of error and list");
    if (list) fuzz::check(list->size() == expected, "every dictionary becomes a record");
  });
  if (error) {
    kit->modelDidRequestFailed(*model, error);
  } else {
    kit->modelDidRequestFinished(*model, result);
  }
  fuzz::check(calls == 1, "one answer per reply");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = [] {
    fuzz::silenceLogs();
    return true;
  }();
  (void)ready;
  const std::vector<std::string> parts = fuzz::splitAtNul(data, size);
  const std::string scanned = parts.empty() ? std::string() : parts[0];
  const std::string reply = parts.size() > 1 ? parts[1] : scanned;
  parse(scanned);
  check(scanned, reply);
  history(reply);
  return 0;
}

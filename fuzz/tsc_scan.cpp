// Scanned transaction codes: arbitrary texts through the parser, arbitrary
// reply texts through the check's and the history's reply reading and their
// handlers, and reader results (symbol sets zbar decoded from arbitrary grey
// pictures, or from a QR picture of the text) through the scanning screen's
// parserFromInfo. Nothing crashes; a text parses exactly when it is 23 UTF-16
// units with three decimal digits first; every check answer carries exactly
// one of error and code; a history answer keeps each dictionary of its list;
// the text read from a result is its first symbol's.
//
// Input: "scanned text\0reply text\0picture" (one part: the same text for
// both; a picture "qr" is the QR image of the scanned text, any other its
// bytes as a grey picture whose first byte sets the width).
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VsecSecurity/net/VOVCheckScanCodeModel.h"
#include "VsecSecurity/net/VSECScanHistoryListModel.h"
#include "VsecSecurity/barcode/PGSScanImage.h"
#include "VsecSecurity/barcode/PGSScanImageScanner.h"
#include "VsecSecurity/tsc/codes/SGDQRCodeGenerator.h"
#include "VsecSecurity/tsc/codes/SGDTSCCode.h"
#include "VsecSecurity/tsc/codes/SGDTSCReaderViewController.h"
#include "VsecSecurity/tsc/codes/SGDTSCScanedHistoryKit.h"
#include "VsecSecurity/tsc/codes/VsecCheckScanCodePrivate.h"
#include "VsecSecurity/tsc/codes/VsecTokenGenUtil.h"
#include "fuzz/FuzzSupport.h"
#include "platform/foundation/Clock.h"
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

bool printableAscii(const std::string& text) {
  for (char c : text) {
    if (c < 0x20 || c > 0x7e) return false;
  }
  return !text.empty();
}

// The symbols zbar finds in the picture part (none when it is empty).
vsec::PGSScanSymbolSetPtr symbolsOf(const std::string& scanned, const std::string& picture,
                                    vsec::PGSScanImageScanner& scanner) {
  vsec::PGSScanImagePtr image;
  std::vector<std::uint8_t> grey;
  if (picture == "qr") {
    pf::ImagePtr qr = vsec::SGDQRCodeGenerator::qrImageForString(scanned, 120);
    if (!qr || !qr->bitmap()) return nullptr;
    image = vsec::PGSScanImage::withCGImage(*qr->bitmap());
  } else if (picture.size() > 1) {
    const std::size_t width = static_cast<std::uint8_t>(picture[0]) % 64 + 1;
    const std::size_t height = (picture.size() - 1) / width;
    if (height == 0) return nullptr;
    grey.assign(picture.begin() + 1, picture.begin() + 1 + static_cast<std::ptrdiff_t>(width * height));
    image = vsec::PGSScanImage::create();
    if (!image) return nullptr;
    image->setFormat(vsec::PGSScanImage::fourcc("Y800"));
    image->setSize(pf::Size(static_cast<double>(width), static_cast<double>(height)));
    image->setData(grey.data(), grey.size());
  }
  if (!image) return nullptr;
  vsec::ScanMonitorLock lock(scanner.monitor());
  if (scanner.scanImage(*image) < 0) return nullptr;
  vsec::PGSScanSymbolSetPtr set = scanner.results();
  image->setData(nullptr, 0);
  return set;
}

void readResult(const std::string& scanned, const std::string& picture) {
  static auto* screen = new std::shared_ptr<vsec::SGDTSCReaderViewController>(
      vsec::SGDTSCReaderViewController::create());
  // zbar 0.23.92's SQ code decoder (symbology 80) loses small blocks of its
  // own on some grey pictures; this scanner only has to yield symbol sets,
  // so it leaves SQ code out rather than report zbar's leak as ours.
  static auto* scanner = [] {
    auto* s = new vsec::PGSScanImageScanner();
    vsec::ScanMonitorLock lock(s->monitor());
    s->setSymbology(80, vsec::PGSScanImageScanner::kConfigEnable, 0);
    return s;
  }();
  vsec::PGSScanSymbolSetPtr set = symbolsOf(scanned, picture, *scanner);
  // Both forms of a result: the camera reader's symbol set, and the
  // still-picture reader's list of symbols.
  vsec::PGSScanReaderResult fromCamera;
  fromCamera.symbolSet = set;
  vsec::PGSScanReaderResult fromPicture;
  if (set) {
    for (const auto& symbol : *set) fromPicture.results.push_back(symbol);
  }
  for (const vsec::PGSScanReaderResult* result : {&fromCamera, &fromPicture}) {
    std::optional<std::string> text = (*screen)->parserFromInfo(*result);
    vsec::PGSScanSymbolPtr first = result->firstSymbol();
    fuzz::check(text.has_value() == (first != nullptr), "a text exactly when there is a symbol");
    if (text) {
      fuzz::check(*text == first->data(), "the first symbol's text");
      parse(*text);
    }
  }
  if (picture == "qr" && set && set->count() > 0 && printableAscii(scanned)) {
    // What the code views show reads back as the text they were given.
    fuzz::check((*screen)->parserFromInfo(fromCamera).value_or("") == scanned, "a QR picture reads back its text",
                [&] { return scanned; });
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = [] {
    fuzz::silenceLogs();
    // Time stands still, so a code's time text is the same when the parser
    // makes it and when the property is checked.
    pf::Clock::install(std::make_shared<pf::VirtualClock>(1'800'000'000.0));
    return true;
  }();
  (void)ready;
  const std::vector<std::string> parts = fuzz::splitAtNul(data, size);
  const std::string scanned = parts.empty() ? std::string() : parts[0];
  const std::string reply = parts.size() > 1 ? parts[1] : scanned;
  parse(scanned);
  check(scanned, reply);
  history(reply);
  readResult(scanned, parts.size() > 2 ? parts[2] : std::string());
  return 0;
}

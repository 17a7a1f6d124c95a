// The facade's operations on scanned codes: the parser, the scan history
// and the scanning screen.
#include "VsecSecurity/tsc/codes/SGDTSC.h"

#include "VsecSecurity/tsc/codes/SGDTSCReaderViewController.h"

namespace vsec {

// Uses no facade instance, so isInitFinished is not consulted here.
void SGDTSC::getScanHistory(const std::optional<std::string>& historyId,
                            const std::optional<std::string>& scanUserId, int pageSize,
                            SGDTSCScanedHistoryKit::CompletionBlock completion) {
  SGDTSCScanedHistoryKit::getScanedHistoryByHistoryIdShared(historyId, scanUserId, pageSize, std::move(completion));
}

// The new screen has no completion block yet; until the caller sets one, its reports go nowhere.
std::shared_ptr<SGDTSCReaderViewController> SGDTSC::loadCodeReaderViewController() {
  auto screen = SGDTSCReaderViewController::create();
  screen->setEdgesForExtendedLayout(15);
  screen->setModalPresentationStyle(0);
  return screen;
}

// No service check: type, validity and security level stay 0, which is also the number for "NONE".
SGDTSCCodePtr SGDTSC::parseScanResult(const std::optional<std::string>& text) { return SGDTSCParseScannedCode(text); }

}  // namespace vsec

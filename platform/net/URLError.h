// The platform's URL error domain and the codes the loaders report.
#pragma once

#include <string>

#include "platform/foundation/Error.h"
#include "platform/foundation/URL.h"

namespace pf::net {

inline constexpr const char* kURLErrorDomain = "NSURLErrorDomain";
// User-info keys of a URL error: the failing URL as text.
inline constexpr const char* kURLErrorFailingURLStringKey = "NSErrorFailingURLStringKey";
inline constexpr const char* kURLErrorFailingURLErrorKey = "NSErrorFailingURLKey";

enum URLErrorCode : int {
  kURLErrorUnknown = -1,
  kURLErrorCancelled = -999,
  kURLErrorBadURL = -1000,
  kURLErrorTimedOut = -1001,
  kURLErrorUnsupportedURL = -1002,
  kURLErrorCannotFindHost = -1003,
  kURLErrorCannotConnectToHost = -1004,
  kURLErrorNetworkConnectionLost = -1005,
  kURLErrorBadServerResponse = -1011,
  kURLErrorUserCancelledAuthentication = -1012,
  kURLErrorNotConnectedToInternet = -1009,
  kURLErrorCannotDecodeRawData = -1015,
  kURLErrorRequestBodyStreamExhausted = -1021,
  kURLErrorFileDoesNotExist = -1100,
  kURLErrorDataLengthExceedsMaximum = -1103,
  kURLErrorCannotCreateFile = -3000,
  kURLErrorSecureConnectionFailed = -1200,
  kURLErrorServerCertificateUntrusted = -1202,
};

// An error of the URL domain with the platform's message for `code` and, when
// given, the failing URL under both failing-URL keys (as text). `detail` goes
// to the debug description; a `reason` follows the message in the localized
// description ("cannot decode raw data: the gzip body is corrupt").
ErrorPtr makeURLError(int code, const URL* failingURL = nullptr, const std::string& detail = "",
                      const std::string& reason = "");

}  // namespace pf::net

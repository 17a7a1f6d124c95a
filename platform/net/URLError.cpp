/*
 * Builds errors of the URL domain. makeURLError() takes a fixed text for the code from
 * messageFor(), works in the host or a reason where they apply, and puts the result into a
 * user-info dictionary with the failing URL and debug detail, which it moves into the error.
 */
#include "platform/net/URLError.h"

namespace pf::net {
namespace {

const char* messageFor(int code) {
  switch (code) {
    case kURLErrorCancelled: return "cancelled";
    case kURLErrorBadURL: return "bad URL";
    case kURLErrorTimedOut: return "The request timed out.";
    case kURLErrorUnsupportedURL: return "unsupported URL";
    case kURLErrorCannotFindHost: return "A server with the specified hostname could not be found.";
    case kURLErrorCannotConnectToHost: return "Could not connect to the server.";
    case kURLErrorNetworkConnectionLost: return "The network connection was lost.";
    case kURLErrorBadServerResponse: return "The server returned a bad response.";
    // Domain and number are written out in the text, so they must be kept in step with
    // kURLErrorDomain and the enum by hand.
    case kURLErrorUserCancelledAuthentication: return "The operation couldn’t be completed. (NSURLErrorDomain error -1012.)";
    case kURLErrorNotConnectedToInternet: return "The Internet connection appears to be offline.";
    case kURLErrorCannotDecodeRawData: return "cannot decode raw data";
    case kURLErrorDataLengthExceedsMaximum: return "resource exceeds maximum size";
    case kURLErrorRequestBodyStreamExhausted: return "The request body stream could not be read.";
    case kURLErrorFileDoesNotExist: return "The requested URL was not found on this server.";
    case kURLErrorCannotCreateFile: return "The file could not be created.";
    case kURLErrorSecureConnectionFailed:
      return "An SSL error has occurred and a secure connection to the server cannot be made.";
    case kURLErrorServerCertificateUntrusted:
      return "The certificate for this server is invalid.";
    // Also serves kURLErrorUnknown, which has no case of its own.
    default: return "unknown error";
  }
}

}  // namespace

ErrorPtr makeURLError(int code, const URL* failingURL, const std::string& detail, const std::string& reason) {
  Value info = Value::dictionary();
  std::string message = messageFor(code);
  // The longer text names the host and so needs the URL; without one, the short text from
  // messageFor() stands.
  if (code == kURLErrorServerCertificateUntrusted && failingURL) {
    message = "The certificate for this server is invalid. You might be connecting to a server that is "
              "pretending to be “" + failingURL->host() + "” which could put your confidential information at risk.";
  }
  if (!reason.empty()) message += ": " + reason;
  info.set(kLocalizedDescriptionKey, Value(message));
  // Without a failing URL neither key is set, so readers must allow for both being absent.
  if (failingURL) {
    info.set(kURLErrorFailingURLStringKey, Value(failingURL->string()));
    info.set(kURLErrorFailingURLErrorKey, Value(failingURL->string()));
  }
  // Kept apart from the localized description, so technical detail stays out of the message meant
  // for users.
  if (!detail.empty()) info.set("NSDebugDescription", Value(detail));
  return Error::make(kURLErrorDomain, code, std::move(info));
}

}  // namespace pf::net

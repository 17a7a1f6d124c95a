// PGSQRCodeReaderDelegate — what the scan-and-check reader and its light
// controller tell the application: a code's text, the end of a server check,
// a failed read or check, a cancel. Each call is made only when the delegate
// says it responds to it.
#pragma once

#include <optional>
#include <string>

namespace vsec {

class PGSQRCodeReader;

class PGSQRCodeReaderDelegate {
 public:
  virtual ~PGSQRCodeReaderDelegate() = default;
  // A code was read (its text), or a server check finished (the empty text).
  virtual bool respondsToCodeReadSuccessedResult() const { return false; }
  virtual void codeReadSuccessed(PGSQRCodeReader&, const std::optional<std::string>& result) {
    (void)result;
  }
  // A read failed, or a server check could not be made or failed.
  virtual bool respondsToCodeReadFailed() const { return false; }
  virtual void codeReadFailed(PGSQRCodeReader&) {}
  virtual bool respondsToCodeReadCanceled() const { return false; }
  virtual void codeReadCanceled(PGSQRCodeReader&) {}
  // From PGSQRCodeReaderViewController: the first symbol's text (none for
  // an empty set).
  virtual bool respondsToCodeReadSuccessedText() const { return false; }
  virtual void codeReadSuccessed(const std::optional<std::string>& text) { (void)text; }
};

}  // namespace vsec

// vsec::VsecCheckScanCodePrivate — one check of a scanned text with the
// security service ("/rest/authority/qrcodeSecurityvalidate"), answered as
// an SGDTSCCode.
//
// The text goes out as the parsed code proper followed by the current time
// text when it parses, else as it was scanned (the service decides); no text
// sends a check without a code. The answer's "type", "subtype" and
// "securitylevel" fill the code. The block gets exactly one of error and
// code: the request's own error when it fails, the "reader_scanedFailed"
// error for an answer that is no dictionary, for type 1 on a text that does
// not parse (there is no code to hand back), and on the next turn when there
// is no service to ask (no host URL or signing key: nothing is sent).
//
// Created by the scanning screen per check; main thread only (the model's
// callbacks and the block run there).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "VsecSecurity/net/HMHTTPRequestModel.h"
#include "VsecSecurity/net/VOVCheckScanCodeModel.h"
#include "VsecSecurity/tsc/codes/SGDTSCCode.h"
#include "platform/foundation/Error.h"

namespace vsec {

class VsecCheckScanCodePrivate : public HMHTTPRequestModelDelegate,
                                 public std::enable_shared_from_this<VsecCheckScanCodePrivate> {
 public:
  using CompletionBlock = std::function<void(pf::ErrorPtr, SGDTSCCodePtr)>;

  static std::shared_ptr<VsecCheckScanCodePrivate> create() { return std::make_shared<VsecCheckScanCodePrivate>(); }

  // Stores the text and the block, then sends the check.
  void checkScanCode(std::optional<std::string> text, CompletionBlock completionBlock);
  // Sends the check of scanCode() (making the model on first use).
  void checkScanCode();

  const std::optional<std::string>& scanCode() const { return scanCode_; }
  void setScanCode(std::optional<std::string> text) { scanCode_ = std::move(text); }
  const std::shared_ptr<VOVCheckScanCodeModel>& checkScanCodeModel() const { return checkScanCodeModel_; }
  const CompletionBlock& completionBlock() const { return completionBlock_; }
  void setCompletionBlock(CompletionBlock block) { completionBlock_ = std::move(block); }

  void modelDidRequestFinished(HMHTTPRequestModel& model, const pf::Value& result) override;
  void modelDidRequestFailed(HMHTTPRequestModel& model, const pf::ErrorPtr& error) override;

 private:
  void finish(const pf::ErrorPtr& error, const SGDTSCCodePtr& code);

  std::optional<std::string> scanCode_;
  std::shared_ptr<VOVCheckScanCodeModel> checkScanCodeModel_;
  CompletionBlock completionBlock_;
  // The last check sent nothing; its failure is on its way.
  bool unsentFailurePending_ = false;
};

}  // namespace vsec

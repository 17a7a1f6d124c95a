// vsec::SGDJSONRequestOperation — an HTTP operation whose reply is read as
// JSON, once, on the class's processing queue
// ("com.htnetworking.networking.json-request.processing") before the success
// block runs. A body that is empty, " " or not text gives a nil object and no
// error; invalid JSON fails with the parser's error.
#pragma once

#include "VsecSecurity/net/SGDHTTPRequestOperation.h"

namespace vsec {

class SGDJSONRequestOperation : public SGDHTTPRequestOperation {
 public:
  // NSJSONReadingOptions bits; AllowFragments (4) accepts a bare value.
  static constexpr std::uint64_t kJSONReadingAllowFragments = 4;

  using UserSuccess = std::function<void(const pf::net::URLRequest&, const std::optional<pf::net::URLResponse>&,
                                         const pf::Value& JSON)>;
  using UserFailure = std::function<void(const pf::net::URLRequest&, const std::optional<pf::net::URLResponse>&,
                                         const pf::ErrorPtr&, const pf::Value& JSON)>;

  static std::shared_ptr<SGDJSONRequestOperation> create(pf::net::URLRequest request);
  static std::shared_ptr<SGDJSONRequestOperation> JSONRequestOperationWithRequest(pf::net::URLRequest request,
                                                                                 UserSuccess success,
                                                                                 UserFailure failure);
  explicit SGDJSONRequestOperation(pf::net::URLRequest request);

  static const SGDOperationClass& operationClass();
  const SGDOperationClass& classObject() const override { return operationClass(); }

  // Parsed on first call once the operation finished with a body.
  pf::Value responseJSON();
  pf::ErrorPtr JSONError() const;
  std::uint64_t JSONReadingOptions() const { return readingOptions_.load(); }
  void setJSONReadingOptions(std::uint64_t options) { readingOptions_ = options; }
  pf::ErrorPtr error() const override;

  // The success block's response object is the JSON (pf::Value).
  void setCompletionBlockWithSuccess(Success success, Failure failure) override;

  static pf::dispatch::QueuePtr processingQueue();

 private:
  std::atomic<std::uint64_t> readingOptions_{0};
  mutable pf::Mutex jsonMutex_;
  pf::Value responseJSON_ PF_GUARDED_BY(jsonMutex_);
  pf::ErrorPtr JSONError_ PF_GUARDED_BY(jsonMutex_);
};

}  // namespace vsec

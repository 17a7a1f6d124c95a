// vsec::HMHTTPRequestModel — the base of every server call of the security
// SDK. A model asks its data source for the request, runs it as an HTTP
// request operation, gives the reply text to its response-check policy and
// tells its delegate the result or the error. Concrete models are their own
// data source and policy; the module that uses a model is its delegate.
//
// Data source, policy and delegate are held weakly. The list extension
// (paging policy, content parser, the last and all pages) is part of every
// model.
//
// Server trust: the reply's certificate is checked as usual (chain and host
// name), unless the request itself says isIgnoreHttpsAuth.
//
// Only the model's current operation reports: when sendRequest replaces an
// operation in flight, or cancelRequest drops it, the old operation's
// handlers do nothing (cancelRequest is silent). A delegate that sends the
// model again from its callback gets the new operation's report.
//
// Main thread only: send, cancel and read a model on the main thread; its
// handlers and the delegate calls run on the main queue. Models are held by
// std::shared_ptr (the handlers keep a weak reference; a released model
// cancels its operation and hears nothing more).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "VsecSecurity/net/HMMutableURLRequest.h"
#include "VsecSecurity/net/SGDHTTPRequestOperation.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace vsec {

class HMHTTPRequestModel;

// Builds the request to send; nothing for none (then nothing is sent).
class HMHTTPRequestModelDataSource {
 public:
  virtual ~HMHTTPRequestModelDataSource() = default;
  virtual std::optional<HMMutableURLRequest> requestForModel(HMHTTPRequestModel& model) = 0;
};

// Turns the reply text into the result; an error set rejects the reply.
class HMResponseCheckPolicy {
 public:
  virtual ~HMResponseCheckPolicy() = default;
  virtual pf::Value objectWithResponseString(const std::string& responseString, pf::ErrorPtr* error) = 0;
};

// Told of progress and outcome; every call is optional.
class HMHTTPRequestModelDelegate {
 public:
  virtual ~HMHTTPRequestModelDelegate() = default;
  virtual void modelDidRequestFinished(HMHTTPRequestModel& model, const pf::Value& result) {
    (void)model;
    (void)result;
  }
  virtual void modelDidRequestFailed(HMHTTPRequestModel& model, const pf::ErrorPtr& error) {
    (void)model;
    (void)error;
  }
  virtual void modelDidSentBytes(HMHTTPRequestModel& model, std::int64_t sentBytes, std::int64_t totalBytes) {
    (void)model;
    (void)sentBytes;
    (void)totalBytes;
  }
  // totalBytes is -1 when the reply does not announce its length.
  virtual void modelDidDownloadBytes(HMHTTPRequestModel& model, std::int64_t downloadedBytes,
                                     std::int64_t totalBytes) {
    (void)model;
    (void)downloadedBytes;
    (void)totalBytes;
  }
};

// Decides the paging parameters of a list model.
class HMHTTPListModelPagingPolicy {
 public:
  virtual ~HMHTTPListModelPagingPolicy() = default;
  virtual pf::Value pagingParamsForRequest(HMHTTPRequestModel& model) = 0;
  virtual void didModelFinished(HMHTTPRequestModel& model) = 0;
  virtual bool hasNextPage(HMHTTPRequestModel& model) = 0;
};

// Turns one list item into the object to keep (nil drops the item).
class HMHTTPListRequestModelContentParser {
 public:
  virtual ~HMHTTPListRequestModelContentParser() = default;
  virtual pf::Value parseContent(const pf::Value& content) = 0;
};

// How a page joins allResponseList (any other value leaves it unchanged).
enum HMHTTPListOperation : int {
  kHMListOperationLoad = 0,
  kHMListOperationReload = 1,
  kHMListOperationNextPage = 2,
  kHMListOperationPreviousPage = 3,
};

class HMHTTPRequestModel : public HMHTTPListRequestModelContentParser,
                           public std::enable_shared_from_this<HMHTTPRequestModel> {
 public:
  enum Status : int { kIdle = 0, kLoading = 1, kFinished = 2, kFailed = 3 };

  HMHTTPRequestModel() = default;
  ~HMHTTPRequestModel() override;
  HMHTTPRequestModel(const HMHTTPRequestModel&) = delete;
  HMHTTPRequestModel& operator=(const HMHTTPRequestModel&) = delete;

  void sendRequest();
  void cancelRequest();
  // Drops the operation and sets the status to idle.
  void clearOperation();

  int modelStatus() const { return modelStatus_; }
  void setModelStatus(int status) { modelStatus_ = status; }
  bool isDone() const { return isFinished() || isFailed(); }
  bool isFinished() const { return modelStatus_ == kFinished; }
  bool isFailed() const { return modelStatus_ == kFailed; }
  bool isLoading() const { return modelStatus_ == kLoading; }

  std::shared_ptr<HMHTTPRequestModelDataSource> dataSource() const { return dataSource_.lock(); }
  void setDataSource(const std::shared_ptr<HMHTTPRequestModelDataSource>& source) { dataSource_ = source; }
  std::shared_ptr<HMHTTPRequestModelDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(const std::shared_ptr<HMHTTPRequestModelDelegate>& delegate) { delegate_ = delegate; }
  std::shared_ptr<HMResponseCheckPolicy> responseCheckPolicy() const { return responseCheckPolicy_.lock(); }
  void setResponseCheckPolicy(const std::shared_ptr<HMResponseCheckPolicy>& policy) {
    responseCheckPolicy_ = policy;
  }
  std::shared_ptr<SGDHTTPRequestOperation> httpRequestOperation() const { return httpRequestOperation_; }

  // ---- list extension ----
  // Stores the list operation, then sends.
  void sendRequest(int listOperation);
  // The paging policy's parameters for this model; nil without a policy.
  pf::Value pagingParams();
  // Takes the parsed list of one reply: parses each item, fills the last
  // page, joins it to all pages by the list operation and moves the paging
  // policy on. A value that is not an array changes nothing.
  void handleListResult(const pf::Value& list);
  // The model's own content parsing: the item unchanged.
  pf::Value parseContent(const pf::Value& content) override { return content; }

  std::shared_ptr<HMHTTPListModelPagingPolicy> pagingPolicy() const { return pagingPolicy_; }
  void setPagingPolicy(std::shared_ptr<HMHTTPListModelPagingPolicy> policy) { pagingPolicy_ = std::move(policy); }
  // The model itself until another parser is set (null: no parsing).
  std::shared_ptr<HMHTTPListRequestModelContentParser> contentParser();
  void setContentParser(std::shared_ptr<HMHTTPListRequestModelContentParser> parser);
  // Arrays (shared, mutable), nil until the first list result.
  pf::Value lastResponseList() const { return lastResponseList_; }
  pf::Value allResponseList() const { return allResponseList_; }
  int operation() const { return operation_; }
  void setOperation(int operation) { operation_ = operation; }
  bool hasNextPage() const { return hasNextPage_; }
  void setHasNextPage(bool hasNext) { hasNextPage_ = hasNext; }

 private:
  void succeeded(std::uint64_t generation, const std::shared_ptr<SGDHTTPRequestOperation>& operation);
  void failed(std::uint64_t generation, const pf::ErrorPtr& error);
  bool isCurrent(std::uint64_t generation) const { return generation == generation_ && httpRequestOperation_; }

  int modelStatus_ = kIdle;
  std::weak_ptr<HMHTTPRequestModelDataSource> dataSource_;
  std::weak_ptr<HMHTTPRequestModelDelegate> delegate_;
  std::weak_ptr<HMResponseCheckPolicy> responseCheckPolicy_;
  std::shared_ptr<SGDHTTPRequestOperation> httpRequestOperation_;
  // Counts the operations this model started or dropped; a handler whose
  // number is no longer current belongs to an operation the model let go.
  std::uint64_t generation_ = 0;

  std::shared_ptr<HMHTTPListModelPagingPolicy> pagingPolicy_;
  bool parserIsSelf_ = true;
  std::shared_ptr<HMHTTPListRequestModelContentParser> contentParser_;
  pf::Value lastResponseList_;
  pf::Value allResponseList_;
  int operation_ = kHMListOperationLoad;
  bool hasNextPage_ = false;
};

}  // namespace vsec

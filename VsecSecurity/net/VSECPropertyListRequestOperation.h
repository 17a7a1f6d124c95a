// vsec::VSECPropertyListRequestOperation — an HTTP operation whose reply is
// read as a property list (XML or binary), once, on
// "com.htnetworking.networking.property-list-request.processing"; an
// unreadable list fails with the reader's error.
#pragma once

#include "VsecSecurity/net/SGDHTTPRequestOperation.h"
#include "platform/foundation/PropertyList.h"

namespace vsec {

class VSECPropertyListRequestOperation : public SGDHTTPRequestOperation {
 public:
  // NSPropertyListFormat values.
  static constexpr std::uint64_t kPropertyListXMLFormat = 100;
  static constexpr std::uint64_t kPropertyListBinaryFormat = 200;

  using UserSuccess = std::function<void(const pf::net::URLRequest&, const std::optional<pf::net::URLResponse>&,
                                         const pf::Value& propertyList)>;
  using UserFailure = std::function<void(const pf::net::URLRequest&, const std::optional<pf::net::URLResponse>&,
                                         const pf::ErrorPtr&, const pf::Value& propertyList)>;

  static std::shared_ptr<VSECPropertyListRequestOperation> create(pf::net::URLRequest request);
  static std::shared_ptr<VSECPropertyListRequestOperation> propertyListRequestOperationWithRequest(
      pf::net::URLRequest request, UserSuccess success, UserFailure failure);
  explicit VSECPropertyListRequestOperation(pf::net::URLRequest request);

  static const SGDOperationClass& operationClass();
  const SGDOperationClass& classObject() const override { return operationClass(); }

  pf::Value responsePropertyList();
  std::uint64_t propertyListReadOptions() const { return readOptions_.load(); }
  void setPropertyListReadOptions(std::uint64_t options) { readOptions_ = options; }
  // The format found (0 before a list was read).
  std::uint64_t propertyListFormat() const;
  pf::ErrorPtr propertyListError() const;
  pf::ErrorPtr error() const override;

  // The success block's response object is the property list (pf::Value).
  void setCompletionBlockWithSuccess(Success success, Failure failure) override;

  static pf::dispatch::QueuePtr processingQueue();

 private:
  std::atomic<std::uint64_t> readOptions_{0};
  mutable pf::Mutex plistMutex_;
  pf::Value propertyList_ PF_GUARDED_BY(plistMutex_);
  std::uint64_t format_ PF_GUARDED_BY(plistMutex_) = 0;
  pf::ErrorPtr propertyListError_ PF_GUARDED_BY(plistMutex_);
};

}  // namespace vsec

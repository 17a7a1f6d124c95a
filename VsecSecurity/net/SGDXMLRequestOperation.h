// vsec::SGDXMLRequestOperation — an HTTP operation that hands its reply out
// as an XML parser over the body (made, not run: the caller sets a delegate
// and parses), prepared on "com.htnetworking.networking.xml-request.processing".
#pragma once

#include "VsecSecurity/net/SGDHTTPRequestOperation.h"
#include "platform/foundation/XMLParser.h"

namespace vsec {

class SGDXMLRequestOperation : public SGDHTTPRequestOperation {
 public:
  using UserSuccess = std::function<void(const pf::net::URLRequest&, const std::optional<pf::net::URLResponse>&,
                                         const std::shared_ptr<pf::XMLParser>&)>;
  using UserFailure = std::function<void(const pf::net::URLRequest&, const std::optional<pf::net::URLResponse>&,
                                         const pf::ErrorPtr&, const std::shared_ptr<pf::XMLParser>&)>;

  static std::shared_ptr<SGDXMLRequestOperation> create(pf::net::URLRequest request);
  static std::shared_ptr<SGDXMLRequestOperation> XMLParserRequestOperationWithRequest(pf::net::URLRequest request,
                                                                                      UserSuccess success,
                                                                                      UserFailure failure);
  explicit SGDXMLRequestOperation(pf::net::URLRequest request);

  static const SGDOperationClass& operationClass();
  const SGDOperationClass& classObject() const override { return operationClass(); }

  // Made on first call once the operation finished with a body.
  std::shared_ptr<pf::XMLParser> responseXMLParser();
  // Never set: parse errors go to the parser's delegate.
  pf::ErrorPtr XMLError() const;
  pf::ErrorPtr error() const override;
  // Also drops the parser's delegate.
  void cancel() override;

  // The success block's response object is the parser
  // (std::shared_ptr<pf::XMLParser>).
  void setCompletionBlockWithSuccess(Success success, Failure failure) override;

  static pf::dispatch::QueuePtr processingQueue();

 private:
  mutable pf::Mutex xmlMutex_;
  std::shared_ptr<pf::XMLParser> parser_ PF_GUARDED_BY(xmlMutex_);
  pf::ErrorPtr XMLError_ PF_GUARDED_BY(xmlMutex_);
};

}  // namespace vsec

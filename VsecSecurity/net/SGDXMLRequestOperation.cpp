/*
 * Hands a finished HTTP reply to its caller as an XML parser built over the body. When the base
 * operation completes, its block moves to the processing queue, obtains the parser there, then
 * passes either the error or the parser on to the failure or success queue. The parser is made
 * lazily and kept, so later calls share one object; xmlMutex_ guards it because callers and the
 * processing queue may ask at once.
 */
#include "VsecSecurity/net/SGDXMLRequestOperation.h"

#include "VsecSecurity/runtime/VsecRuntime.h"

namespace vsec {

const SGDOperationClass& SGDXMLRequestOperation::operationClass() {
  // Allocated once and never deleted, so references to it stay valid even while other statics are
  // being destroyed at exit.
  static const SGDOperationClass* cls = new SGDOperationClass(
      "SGDXMLRequestOperation", &SGDHTTPRequestOperation::operationClass(),
      [](pf::net::URLRequest r) { return SGDXMLRequestOperation::create(std::move(r)); }, true,
      std::set<std::string>{"application/xml", "text/xml"}, {"xml"});
  return *cls;
}

pf::dispatch::QueuePtr SGDXMLRequestOperation::processingQueue() {
  return VsecRuntime::current().dispatchQueue("com.htnetworking.networking.xml-request.processing",
                                               /*concurrent=*/true);
}

std::shared_ptr<SGDXMLRequestOperation> SGDXMLRequestOperation::create(pf::net::URLRequest request) {
  return std::make_shared<SGDXMLRequestOperation>(std::move(request));
}

SGDXMLRequestOperation::SGDXMLRequestOperation(pf::net::URLRequest request)
    : SGDHTTPRequestOperation(std::move(request)) {}

std::shared_ptr<SGDXMLRequestOperation> SGDXMLRequestOperation::XMLParserRequestOperationWithRequest(
    pf::net::URLRequest request, UserSuccess success, UserFailure failure) {
  auto op = create(std::move(request));
  op->setCompletionBlockWithSuccess(
      [success](const std::shared_ptr<SGDHTTPRequestOperation>& o, const std::any& parser) {
        // The any_cast needs exactly this shared_ptr type, the one setCompletionBlockWithSuccess
        // wraps; another type would throw std::bad_any_cast.
        if (success) success(o->request(), o->response(), std::any_cast<std::shared_ptr<pf::XMLParser>>(parser));
      },
      [failure](const std::shared_ptr<SGDHTTPRequestOperation>& o, const pf::ErrorPtr& error) {
        if (!failure) return;
        auto self = std::static_pointer_cast<SGDXMLRequestOperation>(o);
        failure(o->request(), o->response(), error, self->responseXMLParser());
      });
  return op;
}

std::shared_ptr<pf::XMLParser> SGDXMLRequestOperation::responseXMLParser() {
  {
    // This lock ends before responseData and isFinished are called, so base-class code never runs
    // under xmlMutex_.
    pf::MutexLock l(xmlMutex_);
    if (parser_) return parser_;
  }
  std::optional<std::string> data = responseData();
  // Nothing is stored on this path, so a call made too early returns null and a later one can
  // still build the parser.
  if (!data || data->empty() || !isFinished()) return nullptr;
  pf::MutexLock l(xmlMutex_);
  // Tested again because two threads can both pass the first check; the second one then reuses the
  // first one's parser.
  if (!parser_) parser_ = std::make_shared<pf::XMLParser>(*data);
  return parser_;
}

pf::ErrorPtr SGDXMLRequestOperation::XMLError() const {
  pf::MutexLock l(xmlMutex_);
  return XMLError_;
}

pf::ErrorPtr SGDXMLRequestOperation::error() const {
  if (pf::ErrorPtr e = XMLError()) return e;
  return SGDHTTPRequestOperation::error();
}

void SGDXMLRequestOperation::cancel() {
  SGDHTTPRequestOperation::cancel();
  pf::MutexLock l(xmlMutex_);
  if (parser_) parser_->setDelegate(std::weak_ptr<pf::XMLParserDelegate>());
}

void SGDXMLRequestOperation::setCompletionBlockWithSuccess(Success success, Failure failure) {
  // shared_from_this requires that a shared_ptr already owns the operation, so this can't be
  // called from the constructor.
  auto self = std::static_pointer_cast<SGDXMLRequestOperation>(shared_from_this());
  setCompletionBlock([self, success, failure] {
    pf::dispatch::async(processingQueue(), [self, success, failure] {
      // An operation without an error but with an empty body reaches the success block with a null
      // parser.
      std::shared_ptr<pf::XMLParser> parser = self->responseXMLParser();
      if (pf::ErrorPtr error = self->error()) {
        if (failure) pf::dispatch::async(self->failureQueueOrMain(), [self, failure, error] { failure(self, error); });
      } else if (success) {
        pf::dispatch::async(self->successQueueOrMain(), [self, success, parser] { success(self, std::any(parser)); });
      }
    });
  });
}

}  // namespace vsec

/*
 * Adds a parsing step between the end of an HTTP operation and its success block. The completion
 * block first looks for a connection error, then moves to a processing queue where responseJSON()
 * parses the body and keeps either the value or the parser's error. error() puts that parser error
 * first, so it is asked again after parsing to choose the failure or success block. The
 * operation's recursive lock keeps two threads from parsing at once, while jsonMutex_ guards just
 * the stored results.
 */
#include "VsecSecurity/net/SGDJSONRequestOperation.h"

#include "VsecSecurity/runtime/VsecRuntime.h"
#include "platform/foundation/JSONSerialization.h"

namespace vsec {

const SGDOperationClass& SGDJSONRequestOperation::operationClass() {
  // Naming the superclass by calling its operationClass() makes the root exist before this class
  // links to it.
  static const SGDOperationClass* cls = new SGDOperationClass(
      "SGDJSONRequestOperation", &SGDHTTPRequestOperation::operationClass(),
      [](pf::net::URLRequest r) { return SGDJSONRequestOperation::create(std::move(r)); }, true,
      std::set<std::string>{"application/json", "text/json", "text/javascript"}, {"json"});
  return *cls;
}

pf::dispatch::QueuePtr SGDJSONRequestOperation::processingQueue() {
  // Looked up on each call, so it belongs to the runtime current at that moment. Being concurrent,
  // it lets several replies be parsed side by side.
  return VsecRuntime::current().dispatchQueue("com.htnetworking.networking.json-request.processing",
                                               /*concurrent=*/true);
}

std::shared_ptr<SGDJSONRequestOperation> SGDJSONRequestOperation::create(pf::net::URLRequest request) {
  return std::make_shared<SGDJSONRequestOperation>(std::move(request));
}

SGDJSONRequestOperation::SGDJSONRequestOperation(pf::net::URLRequest request)
    : SGDHTTPRequestOperation(std::move(request)) {}

std::shared_ptr<SGDJSONRequestOperation> SGDJSONRequestOperation::JSONRequestOperationWithRequest(
    pf::net::URLRequest request, UserSuccess success, UserFailure failure) {
  auto op = create(std::move(request));
  op->setCompletionBlockWithSuccess(
      [success](const std::shared_ptr<SGDHTTPRequestOperation>& o, const std::any& json) {
        // The cast holds because the virtual setCompletionBlockWithSuccess below passes a
        // pf::Value; any other content would make any_cast throw.
        if (success) success(o->request(), o->response(), std::any_cast<pf::Value>(json));
      },
      [failure](const std::shared_ptr<SGDHTTPRequestOperation>& o, const pf::ErrorPtr& error) {
        if (!failure) return;
        auto self = std::static_pointer_cast<SGDJSONRequestOperation>(o);
        failure(o->request(), o->response(), error, self->responseJSON());
      });
  return op;
}

pf::ErrorPtr SGDJSONRequestOperation::JSONError() const {
  pf::MutexLock l(jsonMutex_);
  return JSONError_;
}

pf::ErrorPtr SGDJSONRequestOperation::error() const {
  // Reports a parser error only after responseJSON() has run; asking for the error does not start
  // the parse.
  if (pf::ErrorPtr e = JSONError()) return e;
  return SGDHTTPRequestOperation::error();
}

pf::Value SGDJSONRequestOperation::responseJSON() {
  // Held through the parse, so a second caller waits and then finds the stored result.
  // responseString() takes the same lock again, which works because it is recursive.
  SGDLockHolder l(lock());
  {
    pf::MutexLock j(jsonMutex_);
    if (!responseJSON_.isNil() || JSONError_) return responseJSON_;
  }
  std::optional<std::string> data = responseData();
  // These early returns store nothing, so a call made before the operation finished does not spoil
  // a later one.
  if (!data || data->empty() || !isFinished()) return pf::Value();
  std::optional<std::string> text = responseString();
  if (!text || *text == " ") return pf::Value();
  // The text is UTF-8 already (decoded into it); re-encoding cannot fail here.
  pf::ErrorPtr error;
  pf::JSONSerialization::ReadOptions options;
  options.allowFragments = (JSONReadingOptions() & kJSONReadingAllowFragments) != 0;
  pf::Value json = pf::JSONSerialization::read(std::string_view(*text), &error, options);
  // Taken again only to store the results. Keeping it during the parse would block JSONError() and
  // error() on other threads for that long.
  pf::MutexLock j(jsonMutex_);
  responseJSON_ = json;
  JSONError_ = error;
  return responseJSON_;
}

void SGDJSONRequestOperation::setCompletionBlockWithSuccess(Success success, Failure failure) {
  auto self = std::static_pointer_cast<SGDJSONRequestOperation>(shared_from_this());
  setCompletionBlock([self, success, failure] {
    if (pf::ErrorPtr error = self->error()) {
      if (failure) pf::dispatch::async(self->failureQueueOrMain(), [self, failure, error] { failure(self, error); });
      return;
    }
    // Leaves the finishing thread, usually the network thread shared by all operations, before the
    // costly parse.
    pf::dispatch::async(processingQueue(), [self, success, failure] {
      pf::Value json = self->responseJSON();
      // Asked a second time because the parse may have just set JSONError_: a body of "{bad"
      // passes the first check and fails here.
      if (pf::ErrorPtr error = self->error()) {
        if (failure) pf::dispatch::async(self->failureQueueOrMain(), [self, failure, error] { failure(self, error); });
      } else if (success) {
        pf::dispatch::async(self->successQueueOrMain(), [self, success, json] { success(self, std::any(json)); });
      }
    });
  });
}

}  // namespace vsec

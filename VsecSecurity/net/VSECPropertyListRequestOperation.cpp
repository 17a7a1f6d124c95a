/*
 * Reads the body of a finished reply as a property list on first demand and keeps the list or the
 * reader's error under plistMutex_ for later calls. The completion block checks the operation's
 * error first, then parses on the processing queue, and only then hands the result to the success
 * or failure queue. After a failed parse, error() reports the reader's error ahead of the base
 * operation's.
 */
#include "VsecSecurity/net/VSECPropertyListRequestOperation.h"

#include "VsecSecurity/runtime/VsecRuntime.h"

namespace vsec {

const SGDOperationClass& VSECPropertyListRequestOperation::operationClass() {
  // Allocated once and never deleted, so references to the class object stay valid even while
  // static objects are destroyed at exit.
  static const SGDOperationClass* cls = new SGDOperationClass(
      "VSECPropertyListRequestOperation", &SGDHTTPRequestOperation::operationClass(),
      [](pf::net::URLRequest r) { return VSECPropertyListRequestOperation::create(std::move(r)); }, true,
      std::set<std::string>{"application/x-plist"}, {"plist"});
  return *cls;
}

// The queue is concurrent, so the lists of several operations can be parsed at the same time.
pf::dispatch::QueuePtr VSECPropertyListRequestOperation::processingQueue() {
  return VsecRuntime::current().dispatchQueue("com.htnetworking.networking.property-list-request.processing",
                                               /*concurrent=*/true);
}

std::shared_ptr<VSECPropertyListRequestOperation> VSECPropertyListRequestOperation::create(
    pf::net::URLRequest request) {
  return std::make_shared<VSECPropertyListRequestOperation>(std::move(request));
}

VSECPropertyListRequestOperation::VSECPropertyListRequestOperation(pf::net::URLRequest request)
    : SGDHTTPRequestOperation(std::move(request)) {}

std::shared_ptr<VSECPropertyListRequestOperation>
VSECPropertyListRequestOperation::propertyListRequestOperationWithRequest(pf::net::URLRequest request,
                                                                          UserSuccess success,
                                                                          UserFailure failure) {
  auto op = create(std::move(request));
  op->setCompletionBlockWithSuccess(
      [success](const std::shared_ptr<SGDHTTPRequestOperation>& o, const std::any& list) {
        // The cast needs the std::any to hold exactly a pf::Value, as
        // setCompletionBlockWithSuccess wraps it; another type would throw std::bad_any_cast.
        if (success) success(o->request(), o->response(), std::any_cast<pf::Value>(list));
      },
      [failure](const std::shared_ptr<SGDHTTPRequestOperation>& o, const pf::ErrorPtr& error) {
        if (!failure) return;
        auto self = std::static_pointer_cast<VSECPropertyListRequestOperation>(o);
        // After a failed request the list may be read here for the first time, on the failure
        // queue; it is nil when there is no body.
        failure(o->request(), o->response(), error, self->responsePropertyList());
      });
  return op;
}

pf::Value VSECPropertyListRequestOperation::responsePropertyList() {
  {
    pf::MutexLock l(plistMutex_);
    // A stored error counts as a result too, so an unreadable body is not parsed again on each
    // call.
    if (!propertyList_.isNil() || propertyListError_) return propertyList_;
  }
  std::optional<std::string> data = responseData();
  // Nothing is stored on this path, so a call made too early does not spoil a later one. A
  // finished reply with an empty body gives nil without an error, and the completion block then
  // reports success with a nil list.
  if (!data || data->empty() || !isFinished()) return pf::Value();
  pf::ErrorPtr error;
  pf::PlistFormat format = pf::PlistFormat::Xml;
  // Parsing runs without the lock, so propertyListFormat() and propertyListError() do not wait for
  // it.
  pf::Value list = pf::PropertyList::read(pf::Data(data->begin(), data->end()), &error, &format);
  pf::MutexLock l(plistMutex_);
  propertyList_ = list;
  propertyListError_ = error;
  if (!error) format_ = format == pf::PlistFormat::Binary ? kPropertyListBinaryFormat : kPropertyListXMLFormat;
  return propertyList_;
}

std::uint64_t VSECPropertyListRequestOperation::propertyListFormat() const {
  pf::MutexLock l(plistMutex_);
  return format_;
}

pf::ErrorPtr VSECPropertyListRequestOperation::propertyListError() const {
  pf::MutexLock l(plistMutex_);
  return propertyListError_;
}

pf::ErrorPtr VSECPropertyListRequestOperation::error() const {
  if (pf::ErrorPtr e = propertyListError()) return e;
  return SGDHTTPRequestOperation::error();
}

void VSECPropertyListRequestOperation::setCompletionBlockWithSuccess(Success success, Failure failure) {
  // shared_from_this() needs an operation already owned by a shared_ptr, as create() returns. The
  // blocks hold it strongly, so it survives the hops between queues.
  auto self = std::static_pointer_cast<VSECPropertyListRequestOperation>(shared_from_this());
  setCompletionBlock([self, success, failure] {
    if (pf::ErrorPtr error = self->error()) {
      if (failure) pf::dispatch::async(self->failureQueueOrMain(), [self, failure, error] { failure(self, error); });
      return;
    }
    pf::dispatch::async(processingQueue(), [self, success, failure] {
      // Must come before propertyListError(), because this call is what parses the body and sets
      // that error.
      pf::Value list = self->responsePropertyList();
      if (pf::ErrorPtr error = self->propertyListError()) {
        if (failure) pf::dispatch::async(self->failureQueueOrMain(), [self, failure, error] { failure(self, error); });
      } else if (success) {
        pf::dispatch::async(self->successQueueOrMain(), [self, success, list] { success(self, std::any(list)); });
      }
    });
  });
}

}  // namespace vsec

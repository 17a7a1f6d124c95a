/*
 * Turns a method, a URL string and parameters into a queued request operation. The verb methods go
 * through queue(), or through the multipart POST, to build a request with the request serialiser;
 * both then meet in queueBuilt(), which either configures and enqueues an operation or reports the
 * failure. The manager's serialiser, credential, policy, completion queue and group are handed to
 * an operation when it is made, so replacing one of them later affects only operations made
 * afterwards. A null return means that no request could be built, and the failure block is then
 * the only place the reason appears.
 */
#include "http/HTHTTPRequestOperationManager.h"

#include <cstdio>

#include "http/HTJSONResponseSerializer.h"
#include "http/internal/HTBaseURL.h"
#include "platform/net/URLError.h"

namespace http {

std::shared_ptr<HTHTTPRequestOperationManager> HTHTTPRequestOperationManager::manager() {
  return initWithBaseURL(std::nullopt);
}

std::shared_ptr<HTHTTPRequestOperationManager> HTHTTPRequestOperationManager::initWithBaseURL(
    std::optional<pf::URL> baseURL) {
  return std::make_shared<HTHTTPRequestOperationManager>(Tag{}, std::move(baseURL));
}

// The trailing slash matters because resolving a relative URL replaces whatever follows the last
// slash of the base path: "users" against "/v1" gives "/users", but against "/v1/" it gives
// "/v1/users". By default replies are decoded as JSON, while requests use the plain HTTP
// serialiser.
HTHTTPRequestOperationManager::HTHTTPRequestOperationManager(Tag, std::optional<pf::URL> baseURL)
    : baseURL_(internal::withTrailingSlash(std::move(baseURL))),
      requestSerializer_(HTHTTPRequestSerializer::serializer()),
      responseSerializer_(HTJSONResponseSerializer::serializer()),
      operationQueue_(std::make_shared<pf::OperationQueue>()),
      securityPolicy_(HTSecurityPolicy::defaultPolicy()),
      reachabilityManager_(HTNetworkReachabilityManager::sharedManager()) {}

// Configures an operation without starting it; queueBuilt() adds it to the queue, and a direct
// caller has to do that itself. The response serialiser is shared and not copied, so changing its
// settings also affects operations that have not decoded their reply yet.
HTHTTPRequestOperationManager::OperationPtr HTHTTPRequestOperationManager::HTTPRequestOperationWithRequest(
    pf::net::URLRequest request, Success success, Failure failure) {
  auto op = HTHTTPRequestOperation::initWithRequest(std::move(request));
  op->setResponseSerializer(responseSerializer_);
  op->setShouldUseCredentialStorage(shouldUseCredentialStorage_);
  op->setCredential(credential_);
  op->setSecurityPolicy(securityPolicy_);
  // The blocks may be installed before the completion queue and group are set, because the
  // operation looks those two up only when it completes.
  op->setCompletionBlockWithSuccess(std::move(success), std::move(failure));
  op->setCompletionQueue(completionQueue_);
  op->setCompletionGroup(completionGroup_);
  return op;
}

// Gives nothing both when there is no base URL and when the text does not parse, so callers test
// baseURL_ first to tell the two apart.
std::optional<pf::URL> HTHTTPRequestOperationManager::resolve(const std::string& URLString) const {
  if (!baseURL_) return std::nullopt;
  return pf::URL::parse(URLString, *baseURL_);
}

// Reports a request that never became an operation, which is why the failure block receives a null
// operation here. It is queued like an ordinary completion, so the block runs on the same queue in
// both cases.
void HTHTTPRequestOperationManager::reportUnbuilt(const pf::ErrorPtr& error, const Failure& failure) const {
  if (!failure) return;
  pf::dispatch::QueuePtr queue = completionQueue_ ? completionQueue_ : pf::dispatch::mainQueue();
  // Joining the caller's group lets a waiter on it cover this failure too. Without one, a
  // temporary group serves only to make the async call.
  pf::dispatch::Group group = completionGroup_.value_or(pf::dispatch::Group());
  group.async(queue, [failure, error] { failure(nullptr, error); });
}

HTHTTPRequestOperationManager::OperationPtr HTHTTPRequestOperationManager::queue(const std::string& method,
                                                                                  const std::string& URLString,
                                                                                  const pf::Value& parameters,
                                                                                  Success success, Failure failure) {
  pf::ErrorPtr error;
  std::optional<pf::net::URLRequest> request;
  // Without a base URL the text goes to the serialiser unchanged, and the serialiser supplies any
  // error. With one, text that does not resolve leaves both request and error empty, and
  // queueBuilt() fills in the error.
  if (!baseURL_) {
    request = requestSerializer_->requestWithMethod(method, URLString, parameters, &error);
  } else if (auto url = resolve(URLString)) {
    // Handed over parsed: the serialiser need not read the text again.
    request = requestSerializer_->requestWithMethod(method, std::move(*url), parameters, &error);
  }
  return queueBuilt(std::move(request), std::move(error), URLString, std::move(success), std::move(failure));
}

HTHTTPRequestOperationManager::OperationPtr HTHTTPRequestOperationManager::POST(
    const std::string& URLString, const pf::Value& parameters,
    const HTHTTPRequestSerializer::ConstructingBodyBlock& block, Success success, Failure failure) {
  pf::ErrorPtr error;
  std::optional<pf::net::URLRequest> request;
  if (!baseURL_) {
    request = requestSerializer_->multipartFormRequestWithMethod("POST", URLString, parameters, block, &error);
  } else if (auto url = resolve(URLString)) {
    // The resolved URL is passed on as text here, unlike in queue(), which hands over the parsed
    // URL.
    request = requestSerializer_->multipartFormRequestWithMethod("POST", url->string(), parameters, block, &error);
  }
  return queueBuilt(std::move(request), std::move(error), URLString, std::move(success), std::move(failure));
}

HTHTTPRequestOperationManager::OperationPtr HTHTTPRequestOperationManager::queueBuilt(
    std::optional<pf::net::URLRequest> request, pf::ErrorPtr error, const std::string& URLString, Success success,
    Failure failure) {
  if (!request) {
    // Keeps the serialiser's own error when there is one. A URL that failed to resolve arrives
    // with none, so a bad-URL error is made from the text the caller gave.
    if (!error) error = pf::net::makeURLError(pf::net::kURLErrorBadURL, nullptr, URLString);
    reportUnbuilt(error, failure);
    return nullptr;
  }
  auto op = HTTPRequestOperationWithRequest(std::move(*request), std::move(success), std::move(failure));
  // Enqueued last, once the operation is fully configured, because the queue may start it at once;
  // the caller can receive an operation that is already running.
  operationQueue_->addOperation(op);
  return op;
}

HTHTTPRequestOperationManager::OperationPtr HTHTTPRequestOperationManager::GET(const std::string& URLString,
                                                                                const pf::Value& parameters,
                                                                                Success success, Failure failure) {
  return queue("GET", URLString, parameters, std::move(success), std::move(failure));
}

HTHTTPRequestOperationManager::OperationPtr HTHTTPRequestOperationManager::HEAD(const std::string& URLString,
                                                                                 const pf::Value& parameters,
                                                                                 HeadSuccess success,
                                                                                 Failure failure) {
  Success onlyOperation;
  // An empty callback is left empty. Wrapping it would produce a Success that looks set, and
  // calling it would throw std::bad_function_call.
  if (success) {
    onlyOperation = [success](const OperationPtr& op, const HTResponseObject&) { success(op); };
  }
  return queue("HEAD", URLString, parameters, std::move(onlyOperation), std::move(failure));
}

// Sends the parameters through the request serialiser like the other verbs; the overload taking a
// block builds a multipart body instead.
HTHTTPRequestOperationManager::OperationPtr HTHTTPRequestOperationManager::POST(const std::string& URLString,
                                                                                 const pf::Value& parameters,
                                                                                 Success success, Failure failure) {
  return queue("POST", URLString, parameters, std::move(success), std::move(failure));
}

HTHTTPRequestOperationManager::OperationPtr HTHTTPRequestOperationManager::PUT(const std::string& URLString,
                                                                                const pf::Value& parameters,
                                                                                Success success, Failure failure) {
  return queue("PUT", URLString, parameters, std::move(success), std::move(failure));
}

HTHTTPRequestOperationManager::OperationPtr HTHTTPRequestOperationManager::PATCH(const std::string& URLString,
                                                                                  const pf::Value& parameters,
                                                                                  Success success, Failure failure) {
  return queue("PATCH", URLString, parameters, std::move(success), std::move(failure));
}

HTHTTPRequestOperationManager::OperationPtr HTHTTPRequestOperationManager::DELETE(const std::string& URLString,
                                                                                   const pf::Value& parameters,
                                                                                   Success success, Failure failure) {
  return queue("DELETE", URLString, parameters, std::move(success), std::move(failure));
}

std::string HTHTTPRequestOperationManager::description() const {
  // Room for a 64-bit pointer in the usual form: "0x", 16 hex digits and the terminator take 19
  // bytes. snprintf would cut off anything longer.
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
  char queueAddress[32];
  std::snprintf(queueAddress, sizeof queueAddress, "%p", static_cast<const void*>(operationQueue_.get()));
  return std::string("<") + className() + ": " + address + ", baseURL: " +
         (baseURL_ ? baseURL_->string() : std::string("(null)")) + ", operationQueue: <NSOperationQueue: " +
         queueAddress + ">>";
}

// Both serialisers are copied, so changing the settings of one manager's serialisers leaves the
// other's alone. The constructor gives the copy its own operation queue, so operations already
// queued stay with the original.
std::shared_ptr<HTHTTPRequestOperationManager> HTHTTPRequestOperationManager::copy() const {
  auto copy = initWithBaseURL(baseURL_);
  copy->setRequestSerializer(requestSerializer_->copy());
  copy->setResponseSerializer(responseSerializer_->copy());
  return copy;
}

}  // namespace http

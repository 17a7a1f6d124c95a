/*
 * Turns a verb, a URL string and parameters into a task whose completion ends in a success or a
 * failure block. Each verb resolves the string against the base URL, has the request serialiser
 * build the request, wraps the two blocks into one completion handler, and only then resumes the
 * task. When no request results, the failure block is queued instead and null is returned. The
 * remaining code creates, copies and archives managers, and all of those paths go through the same
 * two-argument factory.
 */
#include "http/HTHTTPSessionManager.h"

#include <cstdio>

#include "http/HTJSONResponseSerializer.h"
#include "http/internal/HTBaseURL.h"
#include "http/internal/HTSessionConfigurationCoding.h"
#include "platform/net/URLError.h"

namespace http {

std::shared_ptr<HTHTTPSessionManager> HTHTTPSessionManager::manager() { return initWithBaseURL(std::nullopt); }

std::shared_ptr<HTHTTPSessionManager> HTHTTPSessionManager::init() { return initWithBaseURL(std::nullopt); }

std::shared_ptr<HTHTTPSessionManager> HTHTTPSessionManager::initWithBaseURL(std::optional<pf::URL> baseURL) {
  return initWithBaseURL(std::move(baseURL), std::nullopt);
}

std::shared_ptr<HTHTTPSessionManager> HTHTTPSessionManager::initWithSessionConfiguration(
    std::optional<pf::net::URLSessionConfiguration> configuration) {
  return initWithBaseURL(std::nullopt, std::move(configuration));
}

// The other factories, copy and initWithCoder end here. setUp is called after make_shared has
// returned, when the object is fully constructed and owned by a shared_ptr, which is not yet so
// inside the constructor. Code that makes a manager by calling the constructor directly must do
// the same.
std::shared_ptr<HTHTTPSessionManager> HTHTTPSessionManager::initWithBaseURL(
    std::optional<pf::URL> baseURL, std::optional<pf::net::URLSessionConfiguration> configuration) {
  auto manager = std::make_shared<HTHTTPSessionManager>(Tag{}, std::move(baseURL), std::move(configuration));
  manager->setUp();
  return manager;
}

HTHTTPSessionManager::HTHTTPSessionManager(Tag tag, std::optional<pf::URL> baseURL,
                                           std::optional<pf::net::URLSessionConfiguration> configuration)
    : HTURLSessionManager(tag, std::move(configuration)),
      baseURL_(internal::withTrailingSlash(std::move(baseURL))),
      requestSerializer_(HTHTTPRequestSerializer::serializer()) {
  // JSON decoding is the default. It is installed through the setter because the serialiser is
  // kept by the base class.
  setResponseSerializer(HTJSONResponseSerializer::serializer());
}

std::shared_ptr<HTHTTPResponseSerializer> HTHTTPSessionManager::responseSerializer() const {
  // The base class holds the pointer under a more general type, hence the cast. The result is null
  // when the stored serialiser is missing or of another kind, so copy and encodeWithCoder test it
  // before use.
  return std::dynamic_pointer_cast<HTHTTPResponseSerializer>(HTURLSessionManager::responseSerializer());
}

void HTHTTPSessionManager::setResponseSerializer(std::shared_ptr<HTHTTPResponseSerializer> serializer) {
  HTURLSessionManager::setResponseSerializer(std::move(serializer));
}

std::optional<pf::URL> HTHTTPSessionManager::resolve(const std::string& URLString) const {
  return baseURL_ ? pf::URL::parse(URLString, *baseURL_) : pf::URL::parse(URLString);
}

// Delivers the failure for a request that was never made. It goes through a queue even when the
// caller is already on it, so the block does not run inside the verb call.
void HTHTTPSessionManager::reportUnbuilt(pf::ErrorPtr error, const std::string& URLString,
                                         const Failure& failure) const {
  if (!failure) return;
  // A null error here usually means that the string did not resolve, so the request serialiser was
  // not asked and left no reason. A bad-URL error naming the string fills the gap.
  if (!error) error = pf::net::makeURLError(pf::net::kURLErrorBadURL, nullptr, URLString);
  pf::dispatch::QueuePtr queue = completionQueue();
  if (!queue) queue = pf::dispatch::mainQueue();
  // Both values are captured by copy, because the caller's arguments may be gone by the time the
  // block runs.
  pf::dispatch::async(queue, [failure, error] { failure(nullptr, error); });
}

// The handler has to exist before the task it reports, since it is an argument to the call that
// makes the task. `task` is therefore a shared, still empty slot that the caller fills afterwards.
// The slot is emptied when the handler runs, so the handler is good for one completion: a second
// run would pass a null task.
HTURLSessionManager::CompletionHandler HTHTTPSessionManager::route(std::shared_ptr<TaskPtr> task, Success success,
                                                                   Failure failure) const {
  return [task, success = std::move(success), failure = std::move(failure)](
             const std::optional<pf::net::URLResponse>&, const HTResponseObject& object, const pf::ErrorPtr& error) {
    // The task's last use: let go of it so nothing keeps it past its handler.
    TaskPtr done = std::move(*task);
    // An error decides the route even if a response object came with it. For a 500 whose JSON body
    // was decoded, the failure block is called and the object is not passed on. A missing block is
    // simply skipped.
    if (error) {
      if (failure) failure(done, error);
    } else if (success) {
      success(done, object);
    }
  };
}

HTURLSessionManager::TaskPtr HTHTTPSessionManager::dataTaskWithHTTPMethod(const std::string& method,
                                                                          const std::string& URLString,
                                                                          const pf::Value& parameters,
                                                                          Success success, Failure failure) {
  pf::ErrorPtr error;
  std::optional<pf::net::URLRequest> request;
  if (auto url = resolve(URLString)) {
    // Runs only for a resolved URL. Both ways of failing, no URL or no request, leave `request`
    // empty and meet in the one check below.
    request = requestSerializer_->requestWithMethod(method, std::move(*url), parameters, &error);
  }
  if (!request) {
    reportUnbuilt(std::move(error), URLString, failure);
    return nullptr;
  }
  auto holder = std::make_shared<TaskPtr>();
  // The new task has not been started, so the slot is filled on the next line before the handler
  // can need it. Resuming the task any earlier would let the handler run with a null task.
  TaskPtr task = dataTaskWithRequest(*request, route(holder, std::move(success), std::move(failure)));
  *holder = task;
  return task;
}

namespace {

// Resumes the task and passes it through. Null, meaning that no request was built, passes
// unchanged because the failure has already been queued.
HTURLSessionManager::TaskPtr started(HTURLSessionManager::TaskPtr task) {
  if (task) task->resume();
  return task;
}

}  // namespace

HTURLSessionManager::TaskPtr HTHTTPSessionManager::GET(const std::string& URLString, const pf::Value& parameters,
                                                       Success success, Failure failure) {
  return started(dataTaskWithHTTPMethod("GET", URLString, parameters, std::move(success), std::move(failure)));
}

HTURLSessionManager::TaskPtr HTHTTPSessionManager::HEAD(const std::string& URLString, const pf::Value& parameters,
                                                        HeadSuccess success, Failure failure) {
  Success onlyTask;
  // Adapts the one-argument block to the common signature. The wrapper is made only for a block
  // that is set: a wrapper around an empty function would itself look set to route, and calling it
  // would throw std::bad_function_call.
  if (success) onlyTask = [success](const TaskPtr& task, const HTResponseObject&) { success(task); };
  return started(dataTaskWithHTTPMethod("HEAD", URLString, parameters, std::move(onlyTask), std::move(failure)));
}

HTURLSessionManager::TaskPtr HTHTTPSessionManager::POST(const std::string& URLString, const pf::Value& parameters,
                                                        Success success, Failure failure) {
  return started(dataTaskWithHTTPMethod("POST", URLString, parameters, std::move(success), std::move(failure)));
}

HTURLSessionManager::TaskPtr HTHTTPSessionManager::PUT(const std::string& URLString, const pf::Value& parameters,
                                                       Success success, Failure failure) {
  return started(dataTaskWithHTTPMethod("PUT", URLString, parameters, std::move(success), std::move(failure)));
}

HTURLSessionManager::TaskPtr HTHTTPSessionManager::PATCH(const std::string& URLString, const pf::Value& parameters,
                                                         Success success, Failure failure) {
  return started(dataTaskWithHTTPMethod("PATCH", URLString, parameters, std::move(success), std::move(failure)));
}

HTURLSessionManager::TaskPtr HTHTTPSessionManager::DELETE(const std::string& URLString, const pf::Value& parameters,
                                                          Success success, Failure failure) {
  return started(dataTaskWithHTTPMethod("DELETE", URLString, parameters, std::move(success), std::move(failure)));
}

HTURLSessionManager::TaskPtr HTHTTPSessionManager::POST(const std::string& URLString, const pf::Value& parameters,
                                                        const HTHTTPRequestSerializer::ConstructingBodyBlock& block,
                                                        Success success, Failure failure) {
  pf::ErrorPtr error;
  std::optional<pf::net::URLRequest> request;
  if (auto url = resolve(URLString)) {
    // The string was resolved here first, so the serialiser gets the full URL as text and needs no
    // knowledge of the base.
    request = requestSerializer_->multipartFormRequestWithMethod("POST", url->string(), parameters, block, &error);
  }
  if (!request) {
    reportUnbuilt(std::move(error), URLString, failure);
    return nullptr;
  }
  auto holder = std::make_shared<TaskPtr>();
  TaskPtr task = uploadTaskWithStreamedRequest(*request, nullptr, route(holder, std::move(success), std::move(failure)));
  *holder = task;
  // Resumed only after the slot is filled, the same order that the data tasks keep.
  return started(task);
}

std::string HTHTTPSessionManager::description() const {
  // The fixed buffers hold only the class name, the pointers and the literal text. The base URL,
  // whose length is open, is joined as a std::string and so cannot be cut short by snprintf.
  char head[64];
  std::snprintf(head, sizeof head, "<%s: %p, baseURL: ", className(), static_cast<const void*>(this));
  char tail[128];
  std::snprintf(tail, sizeof tail, ", session: <NSURLSession: %p>, operationQueue: <NSOperationQueue: %p>>",
                static_cast<const void*>(session().get()), static_cast<const void*>(operationQueue().get()));
  return head + (baseURL_ ? baseURL_->string() : std::string("(null)")) + tail;
}

std::shared_ptr<HTURLSessionManager> HTHTTPSessionManager::copy() const {
  auto copy = initWithBaseURL(baseURL_, session()->configuration());
  // The serialisers are mutable and held by shared pointers. Sharing them would let a later change
  // to one manager's serialiser alter the other's requests or decoding.
  copy->setRequestSerializer(requestSerializer_->copy());
  if (auto serializer = responseSerializer()) copy->setResponseSerializer(serializer->copy());
  return copy;
}

pf::Value HTHTTPSessionManager::encodeWithCoder() const {
  // Starts from the base class's dictionary and adds to it. A base URL or response serialiser that
  // is absent writes no key, which initWithCoder reads as "leave the default".
  pf::Value archive = HTURLSessionManager::encodeWithCoder();
  if (baseURL_) archive.set("baseURL", baseURL_->string());
  // Configurations here can always be coded whole, so "identifier" alone is
  // only ever read (from archives that carry no configuration).
  archive.set("sessionConfiguration", internal::encodeSessionConfiguration(session()->configuration()));
  archive.set("requestSerializer", requestSerializer_->encodeWithCoder());
  if (auto serializer = responseSerializer()) archive.set("responseSerializer", serializer->encodeWithCoder());
  return archive;
}

std::shared_ptr<HTHTTPSessionManager> HTHTTPSessionManager::initWithCoder(const pf::Value& archive) {
  std::optional<pf::URL> baseURL;
  if (pf::Value text = archive.get("baseURL"); text.isString()) baseURL = pf::URL::parse(text.stringValue());
  auto configuration = internal::decodeSessionConfiguration(archive.get("sessionConfiguration"));
  // The identifier is consulted only when no configuration could be decoded. If neither is
  // present, an empty configuration is handed to the factory.
  if (!configuration) {
    if (pf::Value identifier = archive.get("identifier"); identifier.isString()) {
      configuration = pf::net::URLSessionConfiguration::backgroundSessionConfiguration(identifier.stringValue());
    }
  }
  // The factory installs the default serialisers first, and each is then replaced only if its
  // archived form decodes. A damaged or missing entry therefore leaves a usable default in place.
  auto manager = initWithBaseURL(std::move(baseURL), std::move(configuration));
  if (auto request = HTHTTPRequestSerializer::initWithCoder(archive.get("requestSerializer"))) {
    manager->setRequestSerializer(request);
  }
  if (auto response = HTResponseSerializerFromCoder(archive.get("responseSerializer"))) {
    manager->setResponseSerializer(response);
  }
  return manager;
}

}  // namespace http

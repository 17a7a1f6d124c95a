// HTHTTPSessionManager — the session manager with a base URL, a request
// serialiser and one method per HTTP verb: each builds the request for a URL
// string (relative to the base URL), makes a data task whose completion
// calls the success or the failure block, starts it and returns it.
//
// Success and failure blocks run on the completion queue (the main queue
// when unset) within the completion group. A request that cannot be built
// makes no task: the verb returns null and the failure block gets the error
// with a null task, asynchronously. Set the manager up first, then call the
// verbs from any thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "http/HTHTTPRequestSerializer.h"
#include "http/HTHTTPResponseSerializer.h"
#include "http/HTURLSessionManager.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"
#include "platform/net/URLSession.h"

namespace http {

class HTHTTPSessionManager : public HTURLSessionManager {
 public:
  using Success = std::function<void(const TaskPtr&, const HTResponseObject&)>;
  using HeadSuccess = std::function<void(const TaskPtr&)>;
  // The task is null when no request could be built.
  using Failure = std::function<void(const TaskPtr&, const pf::ErrorPtr&)>;

  // No base URL: every URL string must then be absolute.
  static std::shared_ptr<HTHTTPSessionManager> manager();
  static std::shared_ptr<HTHTTPSessionManager> init();
  static std::shared_ptr<HTHTTPSessionManager> initWithBaseURL(std::optional<pf::URL> baseURL);
  static std::shared_ptr<HTHTTPSessionManager> initWithSessionConfiguration(
      std::optional<pf::net::URLSessionConfiguration> configuration);
  // A base URL with a non-empty path gets a trailing "/", so that relative
  // strings resolve under the whole path ("/api" + "x/y" → "/api/x/y").
  static std::shared_ptr<HTHTTPSessionManager> initWithBaseURL(
      std::optional<pf::URL> baseURL, std::optional<pf::net::URLSessionConfiguration> configuration);
  HTHTTPSessionManager(Tag, std::optional<pf::URL> baseURL,
                       std::optional<pf::net::URLSessionConfiguration> configuration);

  const std::optional<pf::URL>& baseURL() const { return baseURL_; }
  // Stored as given (the trailing-slash rule applies only at creation).
  void setBaseURL(std::optional<pf::URL> url) { baseURL_ = std::move(url); }
  const std::shared_ptr<HTHTTPRequestSerializer>& requestSerializer() const { return requestSerializer_; }
  void setRequestSerializer(std::shared_ptr<HTHTTPRequestSerializer> s) { requestSerializer_ = std::move(s); }
  // The base class's serialiser, as the HTTP serialiser it always is here.
  std::shared_ptr<HTHTTPResponseSerializer> responseSerializer() const;
  void setResponseSerializer(std::shared_ptr<HTHTTPResponseSerializer> serializer);

  // Each returns the running task, or null when no request could be built.
  TaskPtr GET(const std::string& URLString, const pf::Value& parameters, Success success, Failure failure);
  TaskPtr HEAD(const std::string& URLString, const pf::Value& parameters, HeadSuccess success, Failure failure);
  TaskPtr POST(const std::string& URLString, const pf::Value& parameters, Success success, Failure failure);
  TaskPtr PUT(const std::string& URLString, const pf::Value& parameters, Success success, Failure failure);
  TaskPtr PATCH(const std::string& URLString, const pf::Value& parameters, Success success, Failure failure);
  TaskPtr DELETE(const std::string& URLString, const pf::Value& parameters, Success success, Failure failure);
  // A multipart/form-data POST as a streamed upload task: the parameters
  // become text fields, then `block` appends its parts.
  TaskPtr POST(const std::string& URLString, const pf::Value& parameters,
               const HTHTTPRequestSerializer::ConstructingBodyBlock& block, Success success, Failure failure);

  // The data task for the request, not started; null when no request could
  // be built.
  TaskPtr dataTaskWithHTTPMethod(const std::string& method, const std::string& URLString,
                                 const pf::Value& parameters, Success success, Failure failure);

  // "<Class: 0x..., baseURL: ..., session: ..., operationQueue: ...>"
  std::string description() const override;
  const char* className() const override { return "HTHTTPSessionManager"; }
  // A new manager with the same base URL and configuration and copies of
  // both serialisers; blocks, queues and the security policy are not copied.
  std::shared_ptr<HTURLSessionManager> copy() const override;
  // The coded form: the configuration, "baseURL", "requestSerializer" and
  // "responseSerializer".
  pf::Value encodeWithCoder() const override;
  // A new manager from the coded form; a background configuration that was
  // coded by its "identifier" alone comes back as one with that identifier.
  static std::shared_ptr<HTHTTPSessionManager> initWithCoder(const pf::Value& archive);

 private:
  // `URLString` parsed, against the base URL when there is one; empty when
  // it does not resolve.
  std::optional<pf::URL> resolve(const std::string& URLString) const;
  void reportUnbuilt(pf::ErrorPtr error, const std::string& URLString, const Failure& failure) const;
  CompletionHandler route(std::shared_ptr<TaskPtr> task, Success success, Failure failure) const;

  std::optional<pf::URL> baseURL_;
  std::shared_ptr<HTHTTPRequestSerializer> requestSerializer_;
};

}  // namespace http

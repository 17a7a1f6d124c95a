// HTHTTPRequestOperationManager — the library's client object: a base URL, a
// request serialiser, a response serialiser, a security policy and an
// operation queue; each verb call builds the request, makes an
// HTHTTPRequestOperation for it and queues it.
//
// The serialisers, the policy, the credential and the queues are handed to
// every operation as the same objects: a change on the manager reaches every
// later request. Set the manager up first, then call the verbs from any
// thread. TLS is verified by default; `securityPolicy()` decides what else
// is accepted.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "http/HTHTTPRequestOperation.h"
#include "http/HTHTTPRequestSerializer.h"
#include "http/HTHTTPResponseSerializer.h"
#include "http/HTNetworkReachabilityManager.h"
#include "http/HTSecurityPolicy.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"
#include "platform/net/Challenge.h"

namespace http {

class HTHTTPRequestOperationManager : public std::enable_shared_from_this<HTHTTPRequestOperationManager> {
 protected:
  struct Tag {};

 public:
  using OperationPtr = std::shared_ptr<HTHTTPRequestOperation>;
  using Success = HTHTTPRequestOperation::Success;
  using Failure = HTHTTPRequestOperation::Failure;
  using HeadSuccess = std::function<void(const OperationPtr&)>;

  // No base URL: every URL string must then be absolute.
  static std::shared_ptr<HTHTTPRequestOperationManager> manager();
  // A base URL with a non-empty path gets a trailing "/", so that relative
  // strings resolve under the whole path ("/api" + "x/y" → "/api/x/y").
  static std::shared_ptr<HTHTTPRequestOperationManager> initWithBaseURL(std::optional<pf::URL> baseURL);
  HTHTTPRequestOperationManager(Tag, std::optional<pf::URL> baseURL);
  virtual ~HTHTTPRequestOperationManager() = default;

  const std::optional<pf::URL>& baseURL() const { return baseURL_; }
  // Stored as given (the trailing-slash rule applies only at creation).
  void setBaseURL(std::optional<pf::URL> url) { baseURL_ = std::move(url); }
  const std::shared_ptr<HTHTTPRequestSerializer>& requestSerializer() const { return requestSerializer_; }
  void setRequestSerializer(std::shared_ptr<HTHTTPRequestSerializer> s) { requestSerializer_ = std::move(s); }
  const std::shared_ptr<HTHTTPResponseSerializer>& responseSerializer() const { return responseSerializer_; }
  void setResponseSerializer(std::shared_ptr<HTHTTPResponseSerializer> s) { responseSerializer_ = std::move(s); }
  const std::shared_ptr<pf::OperationQueue>& operationQueue() const { return operationQueue_; }
  void setOperationQueue(std::shared_ptr<pf::OperationQueue> q) { operationQueue_ = std::move(q); }
  bool shouldUseCredentialStorage() const { return shouldUseCredentialStorage_; }
  void setShouldUseCredentialStorage(bool on) { shouldUseCredentialStorage_ = on; }
  const std::optional<pf::net::URLCredential>& credential() const { return credential_; }
  void setCredential(std::optional<pf::net::URLCredential> c) { credential_ = std::move(c); }
  const std::shared_ptr<HTSecurityPolicy>& securityPolicy() const { return securityPolicy_; }
  void setSecurityPolicy(std::shared_ptr<HTSecurityPolicy> p) { securityPolicy_ = std::move(p); }
  // The shared manager; never started here.
  const std::shared_ptr<HTNetworkReachabilityManager>& reachabilityManager() const { return reachabilityManager_; }
  void setReachabilityManager(std::shared_ptr<HTNetworkReachabilityManager> m) { reachabilityManager_ = std::move(m); }
  // Null: the main queue.
  const pf::dispatch::QueuePtr& completionQueue() const { return completionQueue_; }
  void setCompletionQueue(pf::dispatch::QueuePtr q) { completionQueue_ = std::move(q); }
  // Empty: the operations' shared groups.
  const std::optional<pf::dispatch::Group>& completionGroup() const { return completionGroup_; }
  void setCompletionGroup(std::optional<pf::dispatch::Group> g) { completionGroup_ = std::move(g); }

  // A configured operation for `request`, not queued.
  OperationPtr HTTPRequestOperationWithRequest(pf::net::URLRequest request, Success success, Failure failure);

  // Each builds the request for `URLString` (relative to the base URL) and
  // the parameters, queues the operation and returns it. When no request can
  // be built (a URL string that does not parse, parameters the serialiser
  // refuses) nothing is queued: the result is null and `failure` gets the
  // error, with a null operation, on the completion queue.
  OperationPtr GET(const std::string& URLString, const pf::Value& parameters, Success success, Failure failure);
  OperationPtr HEAD(const std::string& URLString, const pf::Value& parameters, HeadSuccess success, Failure failure);
  OperationPtr POST(const std::string& URLString, const pf::Value& parameters, Success success, Failure failure);
  OperationPtr PUT(const std::string& URLString, const pf::Value& parameters, Success success, Failure failure);
  OperationPtr PATCH(const std::string& URLString, const pf::Value& parameters, Success success, Failure failure);
  OperationPtr DELETE(const std::string& URLString, const pf::Value& parameters, Success success, Failure failure);
  // A multipart/form-data POST: the parameters become text fields, then
  // `block` appends its parts to the form.
  OperationPtr POST(const std::string& URLString, const pf::Value& parameters,
                    const HTHTTPRequestSerializer::ConstructingBodyBlock& block, Success success, Failure failure);

  // "<Class: 0x..., baseURL: ..., operationQueue: ...>"
  std::string description() const;
  virtual const char* className() const { return "HTHTTPRequestOperationManager"; }
  // A new manager for the same base URL with copies of the two serialisers;
  // everything else (policy, queue, credential) as made new.
  virtual std::shared_ptr<HTHTTPRequestOperationManager> copy() const;
  // Secure coding: "baseURL", "requestSerializer" and "responseSerializer".
  // Unarchiving makes the manager with initWithBaseURL() (so the
  // trailing-slash rule applies again), then sets the two serialisers when
  // the archive holds them; everything else as made new.
  virtual pf::Value encodeWithCoder() const;
  static std::shared_ptr<HTHTTPRequestOperationManager> initWithCoder(const pf::Value& archive);

 protected:
  // `URLString` resolved against the base URL; empty when there is no base
  // URL (the serialiser then reads the text as it is) or it does not resolve.
  std::optional<pf::URL> resolve(const std::string& URLString) const;
  OperationPtr queue(const std::string& method, const std::string& URLString, const pf::Value& parameters,
                     Success success, Failure failure);
  // Queues an operation for a built request, or reports why there is none.
  OperationPtr queueBuilt(std::optional<pf::net::URLRequest> request, pf::ErrorPtr error,
                          const std::string& URLString, Success success, Failure failure);
  // Reports a request that could not be built.
  void reportUnbuilt(const pf::ErrorPtr& error, const Failure& failure) const;

 private:
  std::optional<pf::URL> baseURL_;
  std::shared_ptr<HTHTTPRequestSerializer> requestSerializer_;
  std::shared_ptr<HTHTTPResponseSerializer> responseSerializer_;
  std::shared_ptr<pf::OperationQueue> operationQueue_;
  bool shouldUseCredentialStorage_ = true;
  std::optional<pf::net::URLCredential> credential_;
  std::shared_ptr<HTSecurityPolicy> securityPolicy_;
  std::shared_ptr<HTNetworkReachabilityManager> reachabilityManager_;
  pf::dispatch::QueuePtr completionQueue_;
  std::optional<pf::dispatch::Group> completionGroup_;
};

}  // namespace http

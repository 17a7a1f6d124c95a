// vsec::SGDHTTPClient — the security SDK's general HTTP client: a base URL,
// default request headers, a parameter encoding (form, JSON or property
// list) and a list of operation classes. It turns a method, a path and
// parameters into a request, wraps requests in HTTP request operations of
// the first registered class that accepts them, and runs them on its own
// operation queue, singly or in batches with progress and completion
// callbacks.
//
// Configure a client on one thread before use (nothing in it is locked);
// operations it enqueues run on its queue and call back where
// SGDHTTPRequestOperation delivers.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "VsecSecurity/net/HTMultipartFormData.h"
#include "VsecSecurity/net/SGDHTTPRequestOperation.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"
#include "platform/net/Challenge.h"
#include "platform/net/URLRequest.h"

namespace vsec {

// How the parameters of a request with a body are encoded.
inline constexpr int SGDFormURLParameterEncoding = 0;
inline constexpr int SGDJSONParameterEncoding = 1;
inline constexpr int SGDPropertyListParameterEncoding = 2;

class SGDHTTPClient {
 public:
  using HeaderList = std::vector<std::pair<std::string, std::string>>;
  using Success = SGDHTTPRequestOperation::Success;
  using Failure = SGDHTTPRequestOperation::Failure;
  using ConstructingBodyBlock = std::function<void(HTMultipartFormData&)>;
  using BatchProgress = std::function<void(std::uint64_t numberOfFinishedOperations, std::uint64_t totalNumberOfOperations)>;
  using BatchCompletion = std::function<void(const std::vector<std::shared_ptr<SGDHTTPRequestOperation>>& operations)>;

  static std::shared_ptr<SGDHTTPClient> clientWithBaseURL(std::optional<pf::URL> url);
  // A client is only ever made on a base URL (an empty one is kept as none).
  explicit SGDHTTPClient(std::optional<pf::URL> url);
  virtual ~SGDHTTPClient();
  SGDHTTPClient(const SGDHTTPClient&) = delete;
  SGDHTTPClient& operator=(const SGDHTTPClient&) = delete;

  // With a trailing "/" added to a non-empty path that lacks one.
  const std::optional<pf::URL>& baseURL() const { return baseURL_; }
  std::uint64_t stringEncoding() const { return stringEncoding_; }
  void setStringEncoding(std::uint64_t e) { stringEncoding_ = e; }
  int parameterEncoding() const { return parameterEncoding_; }
  void setParameterEncoding(int e) { parameterEncoding_ = e; }
  // Tried first to last; the class registered last comes first.
  const std::vector<std::string>& registeredHTTPOperationClassNames() const { return classNames_; }
  const HeaderList& defaultHeaders() const { return defaultHeaders_; }
  const std::optional<pf::net::URLCredential>& defaultCredential() const { return defaultCredential_; }
  void setDefaultCredential(std::optional<pf::net::URLCredential> c) { defaultCredential_ = std::move(c); }
  const std::shared_ptr<pf::OperationQueue>& operationQueue() const { return operationQueue_; }
  int defaultSSLPinningMode() const { return defaultSSLPinningMode_; }
  void setDefaultSSLPinningMode(int mode) { defaultSSLPinningMode_ = mode; }
  bool allowsInvalidSSLCertificate() const { return allowsInvalidSSLCertificate_; }
  void setAllowsInvalidSSLCertificate(bool allow) { allowsInvalidSSLCertificate_ = allow; }

  // "<SGDHTTPClient: 0x…, baseURL: …, defaultHeaders: …, registeredOperationClasses: …, operationQueue: …>"
  std::string description() const;

  // Operation classes: true when `operationClass` is SGDHTTPRequestOperation's
  // class or a subclass's (false and no change otherwise); it moves to the
  // front of the list.
  bool registerHTTPOperationClass(const SGDOperationClass& operationClass);
  void unregisterHTTPOperationClass(const SGDOperationClass& operationClass);

  // Default headers (names matched exactly).
  std::optional<std::string> defaultValueForHeader(const std::string& header) const;
  // A value of none removes the header.
  void setDefaultHeader(const std::string& header, std::optional<std::string> value);
  // "Authorization: Basic <base64 of user:password>".
  void setAuthorizationHeaderWithUsername(const std::string& username, const std::string& password);
  // "Authorization: Token token="<token>"".
  void setAuthorizationHeaderWithToken(const std::string& token);
  void clearAuthorizationHeader();

  // A request for `method` on `path` resolved against the base URL, with the
  // default headers; nil parameters give no query and no body.
  pf::net::URLRequest requestWithMethod(const std::string& method, const std::optional<std::string>& path,
                                        const pf::Value& parameters) const;
  // A multipart/form-data request: each flattened parameter a form part, then
  // whatever `block` appends.
  pf::net::URLRequest multipartFormRequestWithMethod(const std::string& method, const std::optional<std::string>& path,
                                                     const pf::Value& parameters,
                                                     const ConstructingBodyBlock& block) const;

  // A new, unstarted operation of the first registered class that accepts the
  // request (else a plain SGDHTTPRequestOperation), with the blocks and the
  // client's credential and certificate settings.
  std::shared_ptr<SGDHTTPRequestOperation> HTTPRequestOperationWithRequest(const pf::net::URLRequest& request,
                                                                           Success success, Failure failure) const;
  void enqueueHTTPRequestOperation(const std::shared_ptr<SGDHTTPRequestOperation>& operation);
  // Cancels the queued HTTP operations whose request has `method` (any
  // method when none) and the path `path` resolves to.
  void cancelAllHTTPOperationsWithMethod(const std::optional<std::string>& method, const std::string& path);
  void enqueueBatchOfHTTPRequestOperationsWithRequests(const std::vector<pf::net::URLRequest>& requests,
                                                       BatchProgress progress, BatchCompletion completion);
  // Runs the operations on the queue; `progress` after each one's completion
  // (on its success queue, or main), `completion` once on the main queue
  // after all of them.
  void enqueueBatchOfHTTPRequestOperations(const std::vector<std::shared_ptr<SGDHTTPRequestOperation>>& operations,
                                           BatchProgress progress, BatchCompletion completion);

  // Convenience verbs: build, wrap and enqueue at once.
  void getPath(const std::string& path, const pf::Value& parameters, Success success, Failure failure);
  void postPath(const std::string& path, const pf::Value& parameters, Success success, Failure failure);
  void putPath(const std::string& path, const pf::Value& parameters, Success success, Failure failure);
  void deletePath(const std::string& path, const pf::Value& parameters, Success success, Failure failure);
  void patchPath(const std::string& path, const pf::Value& parameters, Success success, Failure failure);

  // Archiving: base URL, encodings, class names and default headers only.
  virtual pf::Value encodeWithCoder() const;
  static std::shared_ptr<SGDHTTPClient> initWithCoder(const pf::Value& archive);
  // A new client on the same base URL with the same encodings, class names
  // and headers; its own queue, no credential, default certificate settings.
  virtual std::shared_ptr<SGDHTTPClient> copy() const;

 private:
  void enqueuePath(const std::string& method, const std::string& path, const pf::Value& parameters, Success success,
                   Failure failure);

  std::optional<pf::URL> baseURL_;
  std::uint64_t stringEncoding_;
  int parameterEncoding_ = SGDFormURLParameterEncoding;
  std::vector<std::string> classNames_;
  HeaderList defaultHeaders_;
  std::optional<pf::net::URLCredential> defaultCredential_;
  std::shared_ptr<pf::OperationQueue> operationQueue_;
  int defaultSSLPinningMode_ = 0;
  bool allowsInvalidSSLCertificate_ = false;
};

// The default header values, from the facts they are made of.
std::string SGDAcceptLanguageForLanguages(const std::vector<std::string>& languages);
std::string SGDUserAgentForFacts(const std::string& name, const std::string& version, const std::string& model,
                                 const std::string& systemVersion, double scale);

}  // namespace vsec

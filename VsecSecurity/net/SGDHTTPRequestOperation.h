// vsec::SGDHTTPRequestOperation — the connection operation specialised for
// HTTP: class-level acceptable status codes and content types, whether a
// class can process a request (the HTTP client picks operation classes by
// it), pause that resumes with a byte range, ISO Latin 1 for text/* replies
// without a charset, and success and failure blocks on chosen queues (the
// main queue by default, always asynchronously).
//
// It does not validate replies: a 500 or an unexpected content type reaches
// the success block; hasAcceptableStatusCode / hasAcceptableContentType are
// queries for callers.
//
// Class-level values live in SGDOperationClass objects, one per class, each
// naming its superclass: addAcceptableContentTypes on a class changes what
// it and its subclasses that define no set of their own answer. What was
// added so is the SDK runtime's (VsecRuntime); the classes themselves hold
// only their built-in sets.
#pragma once

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "VsecSecurity/net/SGDURLConnectionOperation.h"
#include "platform/foundation/Dispatch.h"

namespace vsec {

class SGDHTTPRequestOperation;

// A class of the HTTP operation family as a value: its class-level sets,
// its request test and a factory.
class SGDOperationClass {
 public:
  using Factory = std::function<std::shared_ptr<SGDHTTPRequestOperation>(pf::net::URLRequest)>;

  // `ownContentTypes`: the set the class defines itself (nullopt: it
  // inherits; a set holding nothing is not the same as none: use
  // definesContentTypes to say "defines nil"). `extensions`: URL path
  // extensions the class accepts in canProcessRequest.
  SGDOperationClass(std::string name, const SGDOperationClass* superclass, Factory factory,
                    bool definesContentTypes, std::optional<std::set<std::string>> ownContentTypes,
                    std::set<std::string> extensions);
  SGDOperationClass(const SGDOperationClass&) = delete;
  SGDOperationClass& operator=(const SGDOperationClass&) = delete;

  const std::string& name() const { return name_; }
  const SGDOperationClass* superclass() const { return superclass_; }
  bool isSubclassOf(const SGDOperationClass& other) const;
  std::shared_ptr<SGDHTTPRequestOperation> create(pf::net::URLRequest request) const;

  // nullopt means every status code (or type) is acceptable.
  std::optional<std::set<int>> acceptableStatusCodes() const;
  std::optional<std::set<std::string>> acceptableContentTypes() const;
  // The union of the current answer and `codes`/`types`, answered by this
  // class (and its subclasses that define none of their own) from now on.
  void addAcceptableStatusCodes(const std::set<int>& codes) const;
  void addAcceptableContentTypes(const std::set<std::string>& types) const;
  bool canProcessRequest(const pf::net::URLRequest& request) const;

 private:
  // The answers with `added` (the runtime's added sets) taken into account.
  std::optional<std::set<int>> acceptableStatusCodesLocked(
      const std::map<const SGDOperationClass*, std::set<int>>& added) const;
  std::optional<std::set<std::string>> acceptableContentTypesLocked(
      const std::map<const SGDOperationClass*, std::set<std::string>>& added) const;

  std::string name_;
  const SGDOperationClass* superclass_;
  Factory factory_;
  std::set<std::string> extensions_;
  // The built-in sets, fixed once made.
  bool definesStatusCodes_ = false;
  std::optional<std::set<int>> ownStatusCodes_;
  bool definesContentTypes_;
  std::optional<std::set<std::string>> ownContentTypes_;
};

class SGDHTTPRequestOperation : public SGDURLConnectionOperation {
 public:
  // The response object is the operation's responseData
  // (std::optional<std::string>) here; the typed subclasses pass their parsed
  // object (see their headers).
  using Success = std::function<void(const std::shared_ptr<SGDHTTPRequestOperation>&, const std::any& responseObject)>;
  using Failure = std::function<void(const std::shared_ptr<SGDHTTPRequestOperation>&, const pf::ErrorPtr&)>;

  static std::shared_ptr<SGDHTTPRequestOperation> create(pf::net::URLRequest request);
  explicit SGDHTTPRequestOperation(pf::net::URLRequest request);

  static const SGDOperationClass& operationClass();
  virtual const SGDOperationClass& classObject() const { return operationClass(); }
  std::string className() const override { return classObject().name(); }

  pf::ErrorPtr HTTPError() const;
  void setHTTPError(pf::ErrorPtr error);
  // HTTPError when set, else the connection or cancellation error.
  pf::ErrorPtr error() const override;

  // nullptr: the main queue.
  pf::dispatch::QueuePtr successCallbackQueue() const;
  void setSuccessCallbackQueue(pf::dispatch::QueuePtr queue);
  pf::dispatch::QueuePtr failureCallbackQueue() const;
  void setFailureCallbackQueue(pf::dispatch::QueuePtr queue);

  bool hasAcceptableStatusCode() const;
  bool hasAcceptableContentType() const;

  // Installs the completion block that calls `failure` (when set) with the
  // error, else `success` (when set) with the response object, on the
  // callback queues. Either may be empty.
  virtual void setCompletionBlockWithSuccess(Success success, Failure failure);

  // ISO Latin 1 for a text/* reply without a charset, else the inherited rule.
  std::uint64_t responseStringEncoding() override;
  // Keeps what arrived and asks for the rest when resumed ("Range", and
  // "If-Range" with the reply's ETag).
  void pause() override;

 protected:
  std::shared_ptr<SGDURLConnectionOperation> makeSibling(pf::net::URLRequest request) const override;
  std::shared_ptr<SGDHTTPRequestOperation> sharedHTTP() {
    return std::static_pointer_cast<SGDHTTPRequestOperation>(shared_from_this());
  }
  pf::dispatch::QueuePtr successQueueOrMain() const;
  pf::dispatch::QueuePtr failureQueueOrMain() const;

 private:
  mutable pf::Mutex httpMutex_;
  pf::ErrorPtr HTTPError_ PF_GUARDED_BY(httpMutex_);
  pf::dispatch::QueuePtr successQueue_ PF_GUARDED_BY(httpMutex_);
  pf::dispatch::QueuePtr failureQueue_ PF_GUARDED_BY(httpMutex_);
};

}  // namespace vsec

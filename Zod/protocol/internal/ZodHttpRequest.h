// ZodHttpRequest — the crash reporter's POST helper: runs one URL request as
// a data task of the reporter's URL session and calls its completion at most
// once, with (body, response, error), on the session's callback queue.
//
// start() sends nothing while a send is in flight or without a completion;
// cancel() drops the completion (an outcome that still arrives is ignored)
// and suspends the task. Any thread; the completion refers to the object
// weakly, so an owner that lets go of it early never hears back.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Zod/ZodTypes.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Mutex.h"
#include "platform/net/URLRequest.h"
#include "platform/net/URLResponse.h"

namespace pf::net {
class URLSession;
class URLSessionTask;
}  // namespace pf::net

namespace zod {

class ZodHttpRequest : public std::enable_shared_from_this<ZodHttpRequest> {
 public:
  // The body is null when none came (a transport failure).
  using Completion = std::function<void(const ZodData& data, const std::optional<pf::net::URLResponse>& response,
                                        const pf::ErrorPtr& error)>;

  // Keeps the request and the completion; not loading.
  static std::shared_ptr<ZodHttpRequest> initWithUrlRequest(pf::net::URLRequest request, Completion completion);
  // Builds its own POST to `url` (the built-in sync endpoint when none is
  // given): reload policy, headers "pid", "pver", "bid" from the environment
  // record, then "tls" "1" for an https address, a 120 s timeout, and `body`
  // when given. Null when the address is not a URL.
  static std::shared_ptr<ZodHttpRequest> initWithUrlString(const std::optional<std::string>& url, const ZodData& body,
                                                           Completion completion);

  ZodHttpRequest(const ZodHttpRequest&) = delete;
  ZodHttpRequest& operator=(const ZodHttpRequest&) = delete;
  ~ZodHttpRequest();

  void start() PF_EXCLUDES(mutex_);
  void cancel() PF_EXCLUDES(mutex_);
  bool isLoading() const PF_EXCLUDES(mutex_);

  const pf::net::URLRequest& request() const { return request_; }
  // The data task, made from the session on first use.
  std::shared_ptr<pf::net::URLSessionTask> dataTask() PF_EXCLUDES(mutex_);

  // Whether `url` begins with "https:", in any case: such sends carry
  // "tls" "1".
  static bool isSecureAddress(const std::string& url);

  // The reporter's URL session, made once: verifying TLS by default, its own
  // serial callback queue.
  static std::shared_ptr<pf::net::URLSession> session();

 private:
  struct Tag {};

 public:
  ZodHttpRequest(Tag, pf::net::URLRequest request, Completion completion);

 private:
  std::shared_ptr<pf::net::URLSessionTask> dataTaskLocked() PF_REQUIRES(mutex_);
  void finished(const ZodData& data, const std::optional<pf::net::URLResponse>& response,
                const pf::ErrorPtr& error) PF_EXCLUDES(mutex_);

  const pf::net::URLRequest request_;
  mutable pf::Mutex mutex_;
  Completion completion_ PF_GUARDED_BY(mutex_);
  bool loading_ PF_GUARDED_BY(mutex_) = false;
  std::shared_ptr<pf::net::URLSessionTask> dataTask_ PF_GUARDED_BY(mutex_);
};

}  // namespace zod

/*
 * Runs one URL request and hands its outcome to a completion at most once. initWithUrlString
 * builds the POST, start() creates and resumes the data task, and the task's callback returns
 * through finished(), which takes the completion out before calling it. mutex_ guards the loading
 * flag, the completion and the task, but the task and the completion are called with it released.
 * Once the completion has been taken or dropped, start() does nothing, so an object serves a
 * single send.
 */
#include "Zod/protocol/internal/ZodHttpRequest.h"

#include <chrono>
#include <mutex>

#include "Zod/ZodModelBase.h"
#include "Zod/protocol/ZodLocalStrategy.h"
#include "platform/foundation/URL.h"
#include "platform/net/URLSession.h"
#include "Zod/ZodRuntime.h"

namespace zod {

bool ZodHttpRequest::isSecureAddress(const std::string& url) {
  static constexpr char kPrefix[] = "https:";
  // sizeof counts the terminating zero, so kPrefix measures 7 and a url needs at least 6
  // characters to match.
  if (url.size() < sizeof kPrefix - 1) return false;
  for (std::size_t i = 0; i + 1 < sizeof kPrefix; ++i) {
    char c = url[i];
    // Folds ASCII capitals by hand, so "HTTPS:" matches whatever the locale is.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kPrefix[i]) return false;
  }
  return true;
}

std::shared_ptr<pf::net::URLSession> ZodHttpRequest::session() {
  // One for the runtime: requests of every uploader share its connections
  // and its callback queue.
  return ZodRuntime::current().shared<pf::net::URLSession>([] {
    return pf::net::URLSession::create(pf::net::URLSessionConfiguration::defaultSessionConfiguration(), nullptr);
  });
}

ZodHttpRequest::ZodHttpRequest(Tag, pf::net::URLRequest request, Completion completion)
    : request_(std::move(request)), completion_(std::move(completion)) {}

ZodHttpRequest::~ZodHttpRequest() = default;

std::shared_ptr<ZodHttpRequest> ZodHttpRequest::initWithUrlRequest(pf::net::URLRequest request,
                                                                   Completion completion) {
  // Tag is private, which leaves these factories as the way to construct an object. It must be
  // owned by a shared_ptr, or weak_from_this() in dataTaskLocked() would give an empty pointer and
  // every result would be dropped.
  return std::make_shared<ZodHttpRequest>(Tag{}, std::move(request), std::move(completion));
}

std::shared_ptr<ZodHttpRequest> ZodHttpRequest::initWithUrlString(const std::optional<std::string>& url,
                                                                  const ZodData& body, Completion completion) {
  std::string address;
  if (url) {
    address = *url;
  } else {
    address = ZodLocalStrategy::kSecureTransportAvailable ? ZodLocalStrategy::httpsSyncUrl()
                                                          : ZodLocalStrategy::httpSyncUrl();
  }
  auto parsed = pf::URL::parse(address);
  if (!parsed) return nullptr;
  pf::net::URLRequest request(*parsed, pf::net::CachePolicy::ReloadIgnoringLocalCacheData,
                              std::chrono::duration<double>(30.0));
  ZodModelBase& model = ZodModelBase::getDefualtAnaModel();
  if (auto v = model.appId()) request.setValue(*v, "pid");
  if (auto v = model.appVersion()) request.setValue(*v, "pver");
  if (auto v = model.bundleId()) request.setValue(*v, "bid");
  if (isSecureAddress(address)) request.setValue("1", "tls");
  request.setHTTPMethod("POST");
  // Replaces the 30 s given to the constructor above, so 120 s is the limit in force.
  request.setTimeoutInterval(std::chrono::duration<double>(120.0));
  if (body) request.setHTTPBody(std::string(body->begin(), body->end()));
  return initWithUrlRequest(std::move(request), std::move(completion));
}

std::shared_ptr<pf::net::URLSessionTask> ZodHttpRequest::dataTask() {
  pf::MutexLock lock(mutex_);
  return dataTaskLocked();
}

std::shared_ptr<pf::net::URLSessionTask> ZodHttpRequest::dataTaskLocked() {
  if (dataTask_) return dataTask_;
  // This object holds the task, so a strong pointer in the task's callback could keep both alive
  // in a cycle.
  std::weak_ptr<ZodHttpRequest> weak = weak_from_this();
  dataTask_ = session()->dataTask(
      request_, [weak](const std::optional<std::string>& data, const std::optional<pf::net::URLResponse>& response,
                       const pf::ErrorPtr& error) {
        auto self = weak.lock();
        if (!self) return;
        ZodData bytes;
        // Without data, bytes stays null, which lets the completion tell a missing body from an
        // empty one.
        if (data) bytes = makeData(pf::Data(data->begin(), data->end()));
        self->finished(bytes, response, error);
      });
  return dataTask_;
}

void ZodHttpRequest::start() {
  std::shared_ptr<pf::net::URLSessionTask> task;
  {
    pf::MutexLock lock(mutex_);
    // Also turns away a start after the request has finished or been cancelled, since the
    // completion is gone by then.
    if (loading_ || !completion_) return;
    loading_ = true;
    // The mutex is already held here, so this must be the Locked variant; dataTask() would try to
    // take it again.
    task = dataTaskLocked();
  }
  if (task) {
    task->resume();
  } else {
    // The session would make no task: report it like a failed load.
    finished(nullptr, std::nullopt,
             pf::Error::withMessage("NSURLErrorDomain", -1, "the request could not be started"));
  }
}

void ZodHttpRequest::cancel() {
  std::shared_ptr<pf::net::URLSessionTask> task;
  {
    pf::MutexLock lock(mutex_);
    if (!loading_) return;
    // Both fields are cleared before the task is told to cancel, so a callback that the cancelling
    // brings about finds nothing to call in finished().
    loading_ = false;
    completion_ = nullptr;
    task = dataTask_;
  }
  // Ended rather than left suspended: a paused load would hold its
  // connection for the rest of the process, and its outcome is not wanted.
  if (task) task->cancel();
}

bool ZodHttpRequest::isLoading() const {
  pf::MutexLock lock(mutex_);
  return loading_;
}

void ZodHttpRequest::finished(const ZodData& data, const std::optional<pf::net::URLResponse>& response,
                              const pf::ErrorPtr& error) {
  Completion completion;
  {
    pf::MutexLock lock(mutex_);
    // A result that arrives while loading_ is false, as after cancel(), is not passed on.
    if (loading_) {
      completion = std::move(completion_);
      completion_ = nullptr;
    }
    loading_ = false;
  }
  // Called with the mutex released and loading_ already false, so the completion may call
  // isLoading(), start() or cancel() on this object without deadlock.
  if (completion) completion(data, response, error);
}

}  // namespace zod

// pf::net::URLSession — the session style of URL loading: data, upload and
// download tasks whose events go to a session delegate on a delegate queue.
//
// Loads run on the network thread (NetworkThread.h). Delegate calls are
// operations on the delegate queue (a serial operation queue made by the
// session when none is given), one task's calls in order. Decisions
// (response disposition, redirects, challenges) are answered through the
// completion function handed to the delegate, from any thread; a load waits
// for the answer (a TLS challenge for at most 60 s, then it is cancelled).
//
// Tasks start suspended; resume() starts them. A task with a completion
// handler reports to that handler (on the delegate queue) instead of the
// delegate's response, data and completion calls; challenges and redirects
// still go to the delegate. The session holds its delegate until it is
// invalidated and its tasks have ended.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/URL.h"
#include "platform/net/Challenge.h"
#include "platform/net/URLRequest.h"
#include "platform/net/URLResponse.h"

namespace pf::net {

class URLSessionConfiguration {
 public:
  static URLSessionConfiguration defaultSessionConfiguration() { return {}; }
  // Background sessions are not kept across launches here; the identifier is
  // only recorded.
  static URLSessionConfiguration backgroundSessionConfiguration(std::string identifier) {
    URLSessionConfiguration c;
    c.identifier = std::move(identifier);
    return c;
  }
  std::optional<std::string> identifier;
  URLRequest::Seconds timeoutIntervalForRequest = URLRequest::kDefaultTimeout;
  // Added to each request that does not set the field itself.
  HeaderFields HTTPAdditionalHeaders;
  bool HTTPShouldSetCookies = true;
};

enum class URLSessionTaskState { Running = 0, Suspended = 1, Canceling = 2, Completed = 3 };
enum class ResponseDisposition { Cancel = 0, Allow = 1, BecomeDownload = 2 };

class URLSession;
class URLSessionTask;
using URLSessionTaskPtr = std::shared_ptr<URLSessionTask>;
struct TaskClient;

class URLSessionTask : public std::enable_shared_from_this<URLSessionTask> {
 public:
  enum class Kind { Data, Upload, Download };
  using StateObserver = std::function<void(URLSessionTaskState oldState, URLSessionTaskState newState)>;

  Kind kind() const { return kind_; }
  std::uint64_t taskIdentifier() const { return id_; }
  URLSessionTaskState state() const;
  const URLRequest& originalRequest() const { return original_; }
  URLRequest currentRequest() const;
  std::optional<URLResponse> response() const;
  ErrorPtr error() const;
  std::int64_t countOfBytesSent() const;
  std::int64_t countOfBytesExpectedToSend() const;
  std::int64_t countOfBytesReceived() const;
  std::int64_t countOfBytesExpectedToReceive() const;

  void resume();
  void suspend();
  // Ends the task with -999.
  void cancel();
  // A download task only: ends it with -999 and hands `completionHandler`
  // (on the delegate queue, before the task's completion) the data that
  // resumes it through URLSession::downloadTaskWithResumeData, or empty when
  // it cannot be resumed (no response yet, a reply other than 200 or 206, or
  // one without an ETag or Last-Modified to check that the file is the same).
  // The bytes so far stay in the temporary file until a resumed task ends.
  void cancelByProducingResumeData(std::function<void(std::optional<std::string> resumeData)> completionHandler);

  // Told of every change of state, on the thread that made it (the
  // platform's key-value observing of "state").
  std::uint64_t addStateObserver(StateObserver observer);
  void removeStateObserver(std::uint64_t id);
  // Told after each change of countOfBytesSent or countOfBytesReceived, with
  // that key path, on the session's network thread (the platform's
  // key-value observing of those counts).
  using ByteCountObserver = std::function<void(std::string_view keyPath)>;
  std::uint64_t addByteCountObserver(ByteCountObserver observer);
  void removeByteCountObserver(std::uint64_t id);

  ~URLSessionTask();

 private:
  friend class URLSession;
  friend struct TaskClient;
  URLSessionTask(Kind kind, std::uint64_t id, URLRequest request, std::weak_ptr<URLSession> session);
  void setState(URLSessionTaskState s);
  void byteCountChanged(std::string_view keyPath);

  const Kind kind_;
  const std::uint64_t id_;
  const URLRequest original_;
  std::weak_ptr<URLSession> session_;
  mutable Mutex mutex_;
  URLSessionTaskState state_ PF_GUARDED_BY(mutex_) = URLSessionTaskState::Suspended;
  URLRequest current_ PF_GUARDED_BY(mutex_);
  std::optional<URLResponse> response_ PF_GUARDED_BY(mutex_);
  ErrorPtr error_ PF_GUARDED_BY(mutex_);
  std::int64_t sent_ PF_GUARDED_BY(mutex_) = 0;
  std::int64_t expectedToSend_ PF_GUARDED_BY(mutex_) = -1;
  std::int64_t received_ PF_GUARDED_BY(mutex_) = 0;
  std::int64_t expectedToReceive_ PF_GUARDED_BY(mutex_) = -1;
  bool started_ PF_GUARDED_BY(mutex_) = false;
  std::function<void(std::optional<std::string>)> resumeDataHandler_ PF_GUARDED_BY(mutex_);
  bool ending_ PF_GUARDED_BY(mutex_) = false;  // the task's end has begun
  // A task made from resume data: the file holding the bytes so far. Set
  // when the task is made, before anyone else sees it; read-only after.
  std::optional<std::pair<std::string, std::int64_t>> resumeFrom_;
  std::map<std::uint64_t, StateObserver> observers_ PF_GUARDED_BY(mutex_);
  std::map<std::uint64_t, ByteCountObserver> byteCountObservers_ PF_GUARDED_BY(mutex_);
  std::uint64_t nextObserver_ PF_GUARDED_BY(mutex_) = 1;
  // Reached on the network thread only.
  std::shared_ptr<TaskClient> client_;
  // Completion handlers (at most one is set).
  std::function<void(const std::optional<std::string>&, const std::optional<URLResponse>&, const ErrorPtr&)> dataCompletion_;
  std::function<void(const std::optional<URL>&, const std::optional<URLResponse>&, const ErrorPtr&)> downloadCompletion_;
};

class URLSessionDelegate {
 public:
  virtual ~URLSessionDelegate() = default;
  using ChallengeCompletion = std::function<void(ChallengeDisposition, std::optional<URLCredential>)>;

  virtual void didBecomeInvalid(URLSession&, const ErrorPtr&) {}
  // Server-trust challenges go to the session level when this says so (the
  // platform's "responds to" test), else to the task level; HTTP Basic
  // challenges always go to the task level.
  virtual bool respondsToSessionChallenge() const { return false; }
  virtual void didReceiveChallenge(URLSession&, const AuthenticationChallenge&, ChallengeCompletion completion) {
    completion(ChallengeDisposition::PerformDefaultHandling, std::nullopt);
  }
  virtual void didReceiveChallenge(URLSession&, URLSessionTask&, const AuthenticationChallenge&,
                                   ChallengeCompletion completion) {
    completion(ChallengeDisposition::PerformDefaultHandling, std::nullopt);
  }
  // Empty request: do not follow (the redirect response becomes the task's).
  // `proposed` follows the redirect rules of URLConnectionDelegate (no
  // credentials to another origin, only http(s) targets).
  virtual void willPerformHTTPRedirection(URLSession&, URLSessionTask&, const URLResponse&, const URLRequest& proposed,
                                          std::function<void(std::optional<URLRequest>)> completion) {
    completion(proposed);
  }
  // For a streamed upload whose request has no body stream.
  virtual void needNewBodyStream(URLSession&, URLSessionTask&,
                                 std::function<void(std::shared_ptr<BodyStream>)> completion) {
    completion(nullptr);
  }
  virtual void didSendBodyData(URLSession&, URLSessionTask&, std::int64_t /*bytesSent*/, std::int64_t /*totalBytesSent*/,
                               std::int64_t /*totalBytesExpectedToSend*/) {}
  virtual void didComplete(URLSession&, URLSessionTask&, const ErrorPtr&) {}
  virtual void didReceiveResponse(URLSession&, URLSessionTask&, const URLResponse&,
                                  std::function<void(ResponseDisposition)> completion) {
    completion(ResponseDisposition::Allow);
  }
  virtual void didReceiveData(URLSession&, URLSessionTask&, std::string_view) {}
  // The file at `location` is removed when this returns: move it away here.
  virtual void didFinishDownloading(URLSession&, URLSessionTask&, const URL& /*location*/) {}
  virtual void didWriteData(URLSession&, URLSessionTask&, std::int64_t /*bytesWritten*/, std::int64_t /*totalBytesWritten*/,
                            std::int64_t /*totalBytesExpectedToWrite*/) {}
  // A download made from resume data got its reply: it goes on at
  // `fileOffset` (0 when the server sent the whole body again).
  virtual void didResumeAtOffset(URLSession&, URLSessionTask&, std::int64_t /*fileOffset*/,
                                 std::int64_t /*expectedTotalBytes*/) {}
};

class URLSession : public std::enable_shared_from_this<URLSession> {
  struct Tag {};

 public:
  using DataCompletion =
      std::function<void(const std::optional<std::string>& data, const std::optional<URLResponse>&, const ErrorPtr&)>;
  using DownloadCompletion =
      std::function<void(const std::optional<URL>& location, const std::optional<URLResponse>&, const ErrorPtr&)>;

  // A null delegate queue makes a serial one.
  static std::shared_ptr<URLSession> create(URLSessionConfiguration configuration,
                                            std::shared_ptr<URLSessionDelegate> delegate,
                                            std::shared_ptr<OperationQueue> delegateQueue = nullptr);
  URLSession(Tag, URLSessionConfiguration configuration, std::shared_ptr<URLSessionDelegate> delegate,
             std::shared_ptr<OperationQueue> delegateQueue);
  ~URLSession();

  const URLSessionConfiguration& configuration() const { return config_; }
  const std::shared_ptr<OperationQueue>& delegateQueue() const { return queue_; }

  // Each returns a suspended task, or null once the session is invalidated.
  URLSessionTaskPtr dataTask(const URLRequest& request, DataCompletion completion = nullptr);
  URLSessionTaskPtr uploadTask(const URLRequest& request, std::string body, DataCompletion completion = nullptr);
  // Null when the file cannot be read.
  URLSessionTaskPtr uploadTaskFromFile(const URLRequest& request, const std::string& path,
                                       DataCompletion completion = nullptr);
  URLSessionTaskPtr uploadTaskWithStreamedRequest(const URLRequest& request);
  URLSessionTaskPtr downloadTask(const URLRequest& request, DownloadCompletion completion = nullptr);
  // A download that goes on from where a cancelled one stopped: it asks for
  // the rest with Range and If-Range and appends it to the bytes so far, or
  // starts the file again when the server sends the whole body. Null when
  // the data is not resume data of this system or its file is gone.
  URLSessionTaskPtr downloadTaskWithResumeData(const std::string& resumeData, DownloadCompletion completion = nullptr);

  // The tasks not yet completed, on the delegate queue.
  void getTasks(std::function<void(std::vector<URLSessionTaskPtr> data, std::vector<URLSessionTaskPtr> upload,
                                   std::vector<URLSessionTaskPtr> download)> completion);
  void finishTasksAndInvalidate();
  void invalidateAndCancel();

 private:
  friend class URLSessionTask;
  friend struct TaskClient;
  URLSessionTaskPtr makeTask(URLSessionTask::Kind kind, URLRequest request);
  void startTask(const URLSessionTaskPtr& task);
  void taskEnded(const URLSessionTaskPtr& task);
  void enqueue(std::function<void()> fn);
  void invalidateIfDone();

  const URLSessionConfiguration config_;
  std::shared_ptr<URLSessionDelegate> delegate_;
  std::shared_ptr<OperationQueue> queue_;
  Mutex mutex_;
  bool invalidating_ PF_GUARDED_BY(mutex_) = false;
  bool invalidated_ PF_GUARDED_BY(mutex_) = false;
  std::uint64_t nextTaskId_ PF_GUARDED_BY(mutex_) = 1;
  std::map<std::uint64_t, URLSessionTaskPtr> tasks_ PF_GUARDED_BY(mutex_);
};

}  // namespace pf::net

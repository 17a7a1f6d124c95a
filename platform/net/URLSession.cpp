/*
 * Runs URL tasks across the caller's thread, the network run loop and the delegate queue. Resuming
 * a task posts a client to the run loop, where it starts a transfer, and the transfer's callbacks
 * become operations on the delegate queue. Answers about responses, redirects and body streams are
 * posted back to the run loop, where the client's own state changes; what a task shows its callers
 * is kept under the task's mutex. A task ends in complete, which delivers the result, deletes a
 * temporary file not kept for resuming, and lets an invalidated session close.
 */
#include "platform/net/URLSession.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>

#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/Log.h"
#include "platform/net/NetworkThread.h"
#include "platform/net/URLError.h"
#include "platform/net/internal/Transfer.h"

namespace pf::net {
namespace {

// Limit on how long transferNeedsChallengeAnswer blocks its thread while the delegate decides.
constexpr auto kChallengeWait = std::chrono::seconds(60);

// Used both to name new files and to recognise them in resume data; with a changed prefix, resume
// data made earlier is refused.
constexpr const char* kDownloadFilePrefix = "pf-download-";

std::string downloadTempDirectory() {
  const char* dir = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. Resume data is checked against the directory in force now, so
  // a file made under another TMPDIR is not accepted.
  return dir && *dir ? dir : "/tmp";
}

std::string tempDownloadPath() {
  std::string path = downloadTempDirectory() + "/" + kDownloadFilePrefix + "XXXXXX";
  // mkstemp replaces the six X's in place and creates the file, so the name is already taken when
  // downloadFile opens it later by path. On failure the result is an empty path.
  int fd = ::mkstemp(path.data());
  if (fd < 0) return {};
  ::close(fd);
  return path;
}

// Resume data comes from outside the task, so the file it names is used
// only when it is one of our own download files: a regular file (not a
// link) of ours, named as tempDownloadPath names them, in that directory,
// holding exactly the bytes the data counts.
bool isResumableDownloadFile(const std::string& path, std::int64_t size) {
  // The trailing slash makes the prefix test match whole directory names: with "/tmp", the path
  // "/tmp-other/x" fails.
  std::string dir = downloadTempDirectory() + "/";
  if (path.compare(0, dir.size(), dir) != 0) return false;
  std::string name = path.substr(dir.size());
  // Refusing a further slash keeps the file directly in the directory, so "pf-download-x/../y" is
  // turned down.
  if (name.rfind(kDownloadFilePrefix, 0) != 0 || name.find('/') != std::string::npos) return false;
  struct stat st {};
  // lstat looks at the link itself where stat would follow it.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return false;
  return st.st_size == size;
}

// What tells the server which version of the body the bytes so far belong
// to: a strong ETag (a weak one may not be used with If-Range), else the
// Last-Modified date.
std::optional<std::string> resumeValidator(const URLResponse& r) {
  // An empty header counts as absent, so an empty or weak ETag falls through to the date.
  if (auto etag = r.valueForHTTPHeaderField("ETag"); etag && !etag->empty() && etag->rfind("W/", 0) != 0) return etag;
  if (auto date = r.valueForHTTPHeaderField("Last-Modified"); date && !date->empty()) return date;
  return std::nullopt;
}

// The first byte of a 206 reply's "bytes first-last/total" range, or -1.
std::int64_t contentRangeStart(const URLResponse& r) {
  auto range = r.valueForHTTPHeaderField("Content-Range");
  if (!range || range->rfind("bytes ", 0) != 0) return -1;
  const char* text = range->c_str() + 6;
  char* end = nullptr;
  // strtoll reports overflow through errno but does not clear it on success, so an old value would
  // look like a failure.
  errno = 0;
  long long first = std::strtoll(text, &end, 10);
  if (end == text || *end != '-' || errno != 0 || first < 0) return -1;
  return first;
}

}  // namespace

// The network-thread side of one task: owns the transfer and turns its
// callbacks into delegate operations.
struct TaskClient : internal::TransferClient, std::enable_shared_from_this<TaskClient> {
  TaskClient(URLSessionTaskPtr t, std::shared_ptr<URLSession> s) : task(std::move(t)), session(std::move(s)) {}

  // Strong references keep the task and session alive while the client works; task->client_ points
  // back, and complete ends that cycle.
  URLSessionTaskPtr task;
  std::shared_ptr<URLSession> session;
  // Null before the first start and again after complete, so users of it test it first.
  std::shared_ptr<internal::Transfer> transfer;
  // Set once by complete. Answers posted by the delegate can arrive after the end, and this flag
  // makes them do nothing.
  bool ended = false;
  // True from the response of a delegate-driven task until onDisposition. Meanwhile data goes to
  // held and the end of the transfer to heldCompletion.
  bool awaitingDisposition = false;
  std::vector<std::string> held;  // data that arrived before the disposition
  // The outer optional says whether the transfer has ended; a null ErrorPtr inside it means it
  // ended without an error.
  std::optional<ErrorPtr> heldCompletion;
  std::string body;               // for completion handlers
  std::string downloadPath;
  std::ofstream downloadFile;
  // Set when the task was cancelled for resume data that could be made: the
  // file then stays.
  bool keepDownloadFile = false;

  bool usesCompletion() const { return task->dataCompletion_ || task->downloadCompletion_; }
  URLSessionDelegate& delegate() { return *session->delegate_; }

  void startTransfer(URLRequest request) {
    {
      pf::MutexLock lock(task->mutex_);
      // Also reached for a followed redirect, so currentRequest, and the URL in resume data, name
      // the request last sent.
      task->current_ = request;
    }
    transfer = internal::Transfer::create(std::move(request), shared_from_this(), networkRunLoop());
    transfer->start();
  }

  void transferDidReceiveResponse(const URLResponse& r) override {
    {
      pf::MutexLock lock(task->mutex_);
      task->response_ = r;
      // For a resumed download this is the length of the reply alone; resumeDownload replaces it
      // with the length of the whole file.
      task->expectedToReceive_ = r.expectedContentLength();
    }
    if (task->kind_ == URLSessionTask::Kind::Download) {
      if (task->resumeFrom_) {
        resumeDownload(r);
        return;
      }
      downloadPath = tempDownloadPath();
      downloadFile.open(downloadPath, std::ios::binary | std::ios::trunc);
      return;
    }
    // A new response begins the body afresh, so bytes of an earlier one do not run into it.
    body.clear();
    if (usesCompletion()) return;
    awaitingDisposition = true;
    auto self = shared_from_this();
    session->enqueue([self, r] {
      self->delegate().didReceiveResponse(*self->session, *self->task, r, [self](ResponseDisposition d) {
        // The delegate may answer from another thread; posting brings the decision back to the run
        // loop, where held and awaitingDisposition are used.
        internal::post(networkRunLoop(), [self, d] { self->onDisposition(d); });
      });
    });
  }

  // A download made from resume data: a 206 for the byte after the ones kept
  // appends; any other reply starts the file again from its first byte.
  void resumeDownload(const URLResponse& r) {
    auto [path, kept] = *task->resumeFrom_;
    downloadPath = path;
    std::int64_t offset = 0;
    if (r.statusCode() == 206) {
      // With 500 bytes kept, the reply must start at byte 500, as in "bytes 500-999/1000". A
      // missing or unreadable range gives -1 and fails here too.
      if (contentRangeStart(r) != kept) {
        // A slice from elsewhere in the body would corrupt the file.
        if (transfer) transfer->cancel();
        const auto& url = task->original_.url();
        complete(makeURLError(kURLErrorBadServerResponse, url ? &*url : nullptr));
        return;
      }
      // The bytes kept must still be there to append to.
      if (!isResumableDownloadFile(downloadPath, kept)) {
        if (transfer) transfer->cancel();
        const auto& url = task->original_.url();
        complete(makeURLError(kURLErrorFileDoesNotExist, url ? &*url : nullptr));
        return;
      }
      offset = kept;
    }
    downloadFile.open(downloadPath, std::ios::binary | (offset > 0 ? std::ios::app : std::ios::trunc));
    // With 500 bytes kept and a 206 reply of 500 more, the total is 1000. An unknown length stays
    // -1 rather than becoming offset - 1.
    std::int64_t expectedTotal = r.expectedContentLength() >= 0 ? offset + r.expectedContentLength() : -1;
    {
      pf::MutexLock lock(task->mutex_);
      // Counting starts from the kept bytes, so later progress figures refer to the whole file.
      task->received_ = offset;
      task->expectedToReceive_ = expectedTotal;
    }
    if (task->downloadCompletion_) return;
    auto self = shared_from_this();
    session->enqueue([self, offset, expectedTotal] {
      self->delegate().didResumeAtOffset(*self->session, *self->task, offset, expectedTotal);
    });
  }

  // The data that resumes this download, when it can be resumed; flushes
  // the file and marks it to be kept.
  std::optional<std::string> makeResumeData() {
    // complete calls this before it closes the file; once the file is closed there would be no
    // resume data.
    if (task->kind_ != URLSessionTask::Kind::Download || !downloadFile.is_open()) return std::nullopt;
    std::optional<URLResponse> response = task->response();
    if (!response || (response->statusCode() != 200 && response->statusCode() != 206)) return std::nullopt;
    auto validator = resumeValidator(*response);
    // The current request, not the original: after a redirect the bytes came from its URL.
    std::optional<URL> url = task->currentRequest().url();
    if (!validator || !url) return std::nullopt;
    // The buffered bytes must reach the file, because resuming demands that its size equals
    // bytesReceived exactly.
    downloadFile.flush();
    std::int64_t bytes = static_cast<std::int64_t>(downloadFile.tellp());
    if (!downloadFile || bytes <= 0) return std::nullopt;
    // Set after the checks have passed, so when no resume data can be made, complete still deletes
    // the file.
    keepDownloadFile = true;
    // downloadTaskWithResumeData reads these same four keys and types; change both together.
    return JSONSerialization::write(Value::dictionary({{"URL", url->string()},
                                                      {"validator", *validator},
                                                      {"bytesReceived", bytes},
                                                      {"file", downloadPath}}));
  }

  void onDisposition(ResponseDisposition d) {
    // Drops a second answer from the delegate, and one that comes after the task was cancelled.
    if (ended || !awaitingDisposition) return;
    awaitingDisposition = false;
    if (d == ResponseDisposition::Cancel) {
      cancelNow();
      return;
    }
    // Held data goes first, in order of arrival, then the held end of the transfer. If the
    // transfer has not ended, it is unpaused to send the rest.
    for (auto& chunk : held) deliverData(chunk);
    held.clear();
    if (heldCompletion) {
      complete(*heldCompletion);
    } else if (transfer) {
      transfer->setPaused(false);
    }
  }

  void transferDidReceiveData(std::string_view data) override {
    {
      pf::MutexLock lock(task->mutex_);
      // Counted on arrival, so countOfBytesReceived includes chunks still held back from the
      // delegate.
      task->received_ += static_cast<std::int64_t>(data.size());
    }
    // Outside the lock above, because byteCountChanged takes the same mutex.
    task->byteCountChanged("countOfBytesReceived");
    if (awaitingDisposition) {
      // Copies the bytes, since the view need not outlive this callback.
      held.emplace_back(data);
      return;
    }
    deliverData(std::string(data));
  }

  void deliverData(std::string data) {
    // Data has three destinations: the file for a download, body for a completion handler,
    // otherwise the delegate.
    if (task->kind_ == URLSessionTask::Kind::Download) {
      downloadFile.write(data.data(), static_cast<std::streamsize>(data.size()));
      std::int64_t total, expected;
      {
        pf::MutexLock lock(task->mutex_);
        // Read now, not in the operation, so the delegate sees the totals as of this chunk even if
        // more data arrives before the queue gets to it.
        total = task->received_;
        expected = task->expectedToReceive_;
      }
      if (task->downloadCompletion_) return;
      auto self = shared_from_this();
      auto n = static_cast<std::int64_t>(data.size());
      session->enqueue([self, n, total, expected] {
        self->delegate().didWriteData(*self->session, *self->task, n, total, expected);
      });
      return;
    }
    if (usesCompletion()) {
      body += data;
      return;
    }
    auto self = shared_from_this();
    session->enqueue([self, data = std::move(data)] {
      self->delegate().didReceiveData(*self->session, *self->task, data);
    });
  }

  void transferDidSendBodyData(std::int64_t step, std::int64_t total, std::int64_t expected) override {
    {
      pf::MutexLock lock(task->mutex_);
      // total is already cumulative, so it replaces the count instead of being added to it.
      task->sent_ = total;
    }
    task->byteCountChanged("countOfBytesSent");
    auto self = shared_from_this();
    session->enqueue([self, step, total, expected] {
      self->delegate().didSendBodyData(*self->session, *self->task, step, total, expected);
    });
  }

  ChallengeAnswer transferNeedsChallengeAnswer(const AuthenticationChallenge& challenge) override {
    // Turns the delegate's asynchronous answer into a return value. The delegate queue must be
    // able to run while this thread waits; if it is blocked, the wait ends in the timeout.
    struct Wait {
      Mutex mutex;
      CondVar cv;
      std::optional<ChallengeAnswer> answer PF_GUARDED_BY(mutex);
    };
    // Shared with the answer callback, which the delegate may call after this method has timed out
    // and returned.
    auto wait = std::make_shared<Wait>();
    auto answer = [wait](ChallengeDisposition d, std::optional<URLCredential> c) {
      MutexLock lock(wait->mutex);
      // The first answer counts; later ones are ignored.
      if (wait->answer) return;
      wait->answer = ChallengeAnswer{d, std::move(c)};
      wait->cv.notifyAll();
    };
    auto self = shared_from_this();
    session->enqueue([self, challenge, answer] {
      // Server trust goes to the session-level method when the delegate has one. Other challenges,
      // and server trust without that method, go to the task-level one.
      if (challenge.protectionSpace.authenticationMethod == kAuthenticationMethodServerTrust &&
          self->delegate().respondsToSessionChallenge()) {
        self->delegate().didReceiveChallenge(*self->session, challenge, answer);
      } else {
        self->delegate().didReceiveChallenge(*self->session, *self->task, challenge, answer);
      }
    });
    MutexLock lock(wait->mutex);
    // Until answered or the time runs out (a wake-up may be spurious).
    const auto deadline = std::chrono::steady_clock::now() + kChallengeWait;
    while (!wait->answer && std::chrono::steady_clock::now() < deadline) {
      wait->cv.waitFor(wait->mutex, deadline - std::chrono::steady_clock::now());
    }
    if (!wait->answer) {
      pf::log("URLSession: no answer to a server-trust challenge; cancelled");
      return {ChallengeDisposition::CancelAuthenticationChallenge, std::nullopt};
    }
    return *wait->answer;
  }

  void transferWillRedirect(const URLResponse& redirect, URLRequest proposed) override {
    auto self = shared_from_this();
    session->enqueue([self, redirect, proposed] {
      self->delegate().willPerformHTTPRedirection(
          *self->session, *self->task, redirect, proposed, [self, redirect](std::optional<URLRequest> next) {
            // As with dispositions, the decision is handled on the run loop whatever thread the
            // delegate answers from.
            internal::post(networkRunLoop(), [self, redirect, next] { self->onRedirectDecision(redirect, next); });
          });
    });
  }

  void onRedirectDecision(const URLResponse& redirect, const std::optional<URLRequest>& next) {
    // The task may have been cancelled while the delegate was deciding; a new transfer must not
    // start then.
    if (ended) return;
    if (next) {
      startTransfer(*next);
      return;
    }
    {
      pf::MutexLock lock(task->mutex_);
      // A declined redirect is not an error: the redirect reply itself, such as a 302, becomes the
      // task's final response.
      task->response_ = redirect;
    }
    complete(nullptr);
  }

  void transferDidComplete(ErrorPtr error) override {
    // The end must not overtake the held data, so onDisposition completes the task after
    // delivering it.
    if (awaitingDisposition) {
      heldCompletion = error;
      return;
    }
    complete(std::move(error));
  }

  void cancelNow() {
    // If the task has already ended, its first result stands and the cancel has no effect.
    if (ended) return;
    if (transfer) transfer->cancel();
    const auto& url = task->original_.url();
    complete(makeURLError(kURLErrorCancelled, url ? &*url : nullptr));
  }

  void complete(ErrorPtr error) {
    // Several paths lead here, among them the end of the transfer, a cancel and a bad resume
    // reply; the first one decides the result.
    if (ended) return;
    ended = true;
    transfer.reset();
    {
      pf::MutexLock lock(task->mutex_);
      task->error_ = error;
    }
    auto self = shared_from_this();
    std::function<void(std::optional<std::string>)> resumeHandler;
    {
      pf::MutexLock lock(task->mutex_);
      // The handler is taken and ending_ set under one lock, the one cancelByProducingResumeData
      // tests under. A handler is thus either stored in time and answered here, or refused there
      // and answered with nullopt.
      resumeHandler = std::move(task->resumeDataHandler_);
      task->resumeDataHandler_ = nullptr;
      task->ending_ = true;
    }
    if (resumeHandler) {
      // Without an error the download has finished and there is nothing to resume. This must come
      // before the file is closed below.
      std::optional<std::string> resumeData = error ? makeResumeData() : std::nullopt;
      session->enqueue([resumeHandler, resumeData] { resumeHandler(resumeData); });
    }
    std::optional<URL> location;
    if (task->kind_ == URLSessionTask::Kind::Download && downloadFile.is_open()) {
      downloadFile.close();
      if (!error) location = URL::fileURL(downloadPath);
    }
    // An empty path tells the operation below to leave the file alone, as resume data now refers
    // to it.
    std::string path = keepDownloadFile ? std::string() : downloadPath;
    session->enqueue([self, error, location, path] {
      auto& t = *self->task;
      std::optional<URLResponse> response = t.response();
      if (t.downloadCompletion_) {
        // The downloaded file exists during this call or didFinishDownloading; the receiver has to
        // move or read it before returning.
        t.downloadCompletion_(location, response, error);
      } else if (t.dataCompletion_) {
        t.dataCompletion_(error ? std::nullopt : std::optional<std::string>(self->body), response, error);
      } else {
        if (location) self->delegate().didFinishDownloading(*self->session, t, *location);
      }
      // Runs after the handlers. If the receiver moved the file away, unlink finds nothing, which
      // does no harm.
      if (!path.empty()) ::unlink(path.c_str());
      // The state becomes Completed after the result handlers have run but before didComplete.
      t.setState(URLSessionTaskState::Completed);
      if (!t.dataCompletion_ && !t.downloadCompletion_) self->delegate().didComplete(*self->session, t, error);
      // Releases whatever the handlers captured, even if the caller keeps the task. The test for
      // didComplete above must come first.
      t.dataCompletion_ = nullptr;
      t.downloadCompletion_ = nullptr;
      // Last of the session steps, so that a didBecomeInvalid it triggers is queued after this
      // task's own callbacks.
      self->session->taskEnded(self->task);
      // Break the task <-> client cycle.
      internal::post(networkRunLoop(), [self] { self->task->client_.reset(); });
    });
  }
};

// ---- URLSessionTask ----

URLSessionTask::URLSessionTask(Kind kind, std::uint64_t id, URLRequest request, std::weak_ptr<URLSession> session)
    : kind_(kind), id_(id), original_(request), session_(std::move(session)), current_(std::move(request)) {
  // A body gives its size and no body gives 0; a stream has no known size, so the member keeps its
  // initial value.
  if (original_.httpBody()) expectedToSend_ = static_cast<std::int64_t>(original_.httpBody()->size());
  else if (!original_.httpBodyStream()) expectedToSend_ = 0;
}

URLSessionTask::~URLSessionTask() = default;

URLSessionTaskState URLSessionTask::state() const {
  // This and the getters below return copies taken under the lock, because the run loop changes
  // these values while callers read them.
  pf::MutexLock lock(mutex_);
  return state_;
}
URLRequest URLSessionTask::currentRequest() const {
  pf::MutexLock lock(mutex_);
  return current_;
}
std::optional<URLResponse> URLSessionTask::response() const {
  pf::MutexLock lock(mutex_);
  return response_;
}
ErrorPtr URLSessionTask::error() const {
  pf::MutexLock lock(mutex_);
  return error_;
}
std::int64_t URLSessionTask::countOfBytesSent() const {
  pf::MutexLock lock(mutex_);
  return sent_;
}
std::int64_t URLSessionTask::countOfBytesExpectedToSend() const {
  pf::MutexLock lock(mutex_);
  return expectedToSend_;
}
std::int64_t URLSessionTask::countOfBytesReceived() const {
  pf::MutexLock lock(mutex_);
  return received_;
}
std::int64_t URLSessionTask::countOfBytesExpectedToReceive() const {
  pf::MutexLock lock(mutex_);
  return expectedToReceive_;
}

void URLSessionTask::setState(URLSessionTaskState s) {
  std::vector<StateObserver> observers;
  URLSessionTaskState old;
  {
    pf::MutexLock lock(mutex_);
    old = state_;
    // Completed is final: a late cancel or suspend cannot bring the task back to another state.
    if (old == URLSessionTaskState::Completed) return;
    state_ = s;
    // Observers are copied and called after the lock is released, so they may read the task or
    // remove themselves. One removed during a change can therefore still be called for it.
    for (auto& [id, o] : observers_) observers.push_back(o);
  }
  for (auto& o : observers) o(old, s);
}

std::uint64_t URLSessionTask::addStateObserver(StateObserver observer) {
  pf::MutexLock lock(mutex_);
  // Both kinds of observer draw from this counter, so an id of one kind does not match an observer
  // of the other.
  std::uint64_t id = nextObserver_++;
  observers_[id] = std::move(observer);
  return id;
}

void URLSessionTask::removeStateObserver(std::uint64_t id) {
  pf::MutexLock lock(mutex_);
  observers_.erase(id);
}

std::uint64_t URLSessionTask::addByteCountObserver(ByteCountObserver observer) {
  pf::MutexLock lock(mutex_);
  std::uint64_t id = nextObserver_++;
  byteCountObservers_[id] = std::move(observer);
  return id;
}

void URLSessionTask::removeByteCountObserver(std::uint64_t id) {
  pf::MutexLock lock(mutex_);
  byteCountObservers_.erase(id);
}

void URLSessionTask::byteCountChanged(std::string_view keyPath) {
  std::vector<ByteCountObserver> observers;
  {
    pf::MutexLock lock(mutex_);
    // Copied for the same reason as in setState: an observer will usually read the counts, which
    // takes this mutex.
    for (auto& [id, o] : byteCountObservers_) observers.push_back(o);
  }
  for (auto& o : observers) o(keyPath);
}

void URLSessionTask::resume() {
  URLSessionTaskState s = state();
  // Resuming a task that is running, being cancelled or completed does nothing.
  if (s != URLSessionTaskState::Suspended) return;
  auto session = session_.lock();
  if (!session) return;
  bool first;
  {
    pf::MutexLock lock(mutex_);
    // Tells the first resume, which has to build a client and start the transfer, from later ones
    // that just unpause it.
    first = !started_;
    started_ = true;
  }
  setState(URLSessionTaskState::Running);
  auto self = shared_from_this();
  if (first) {
    session->startTask(self);
  } else {
    // client_ and its transfer are used on the run loop, so the change is posted there; either may
    // be null by then.
    internal::post(networkRunLoop(), [self] {
      if (self->client_ && self->client_->transfer) self->client_->transfer->setPaused(false);
    });
  }
}

void URLSessionTask::suspend() {
  if (state() != URLSessionTaskState::Running) return;
  setState(URLSessionTaskState::Suspended);
  auto self = shared_from_this();
  // Pausing acts on the transfer, so the state reads Suspended before the data actually stops.
  internal::post(networkRunLoop(), [self] {
    if (self->client_ && self->client_->transfer) self->client_->transfer->setPaused(true);
  });
}

void URLSessionTask::cancelByProducingResumeData(
    std::function<void(std::optional<std::string>)> completionHandler) {
  URLSessionTaskState s = state();
  bool stored = false;
  {
    pf::MutexLock lock(mutex_);
    // Other kinds of task, a task already ending, and a second call while a handler is waiting get
    // nullopt below.
    if (kind_ == Kind::Download && !ending_ && !resumeDataHandler_ &&
        (s == URLSessionTaskState::Running || s == URLSessionTaskState::Suspended)) {
      // Moved from in this branch alone, so the fallback below still has its handler. complete
      // answers the stored one.
      resumeDataHandler_ = std::move(completionHandler);
      stored = true;
    }
  }
  if (stored) {
    cancel();
    return;
  }
  // Nothing to resume: the answer still comes, on the delegate queue.
  if (completionHandler) {
    if (auto session = session_.lock()) {
      session->enqueue([completionHandler] { completionHandler(std::nullopt); });
    } else {
      // With the session gone there is no queue left, so the handler runs on the calling thread.
      completionHandler(std::nullopt);
    }
  }
  cancel();
}

void URLSessionTask::cancel() {
  URLSessionTaskState s = state();
  if (s == URLSessionTaskState::Canceling || s == URLSessionTaskState::Completed) return;
  auto session = session_.lock();
  // Set before startTask, whose posted block looks for Canceling and then starts no transfer.
  setState(URLSessionTaskState::Canceling);
  if (!session) return;
  bool started;
  {
    pf::MutexLock lock(mutex_);
    // Marking the task as started makes invalidateIfDone wait for it until its cancellation has
    // been reported.
    started = started_;
    started_ = true;
  }
  auto self = shared_from_this();
  // A task that was not resumed still needs a client, because complete delivers the cancellation
  // to its handlers.
  if (!started) session->startTask(self);  // builds the client, then cancels it
  internal::post(networkRunLoop(), [self] {
    if (self->client_) self->client_->cancelNow();
  });
}

// ---- URLSession ----

std::shared_ptr<URLSession> URLSession::create(URLSessionConfiguration configuration,
                                               std::shared_ptr<URLSessionDelegate> delegate,
                                               std::shared_ptr<OperationQueue> delegateQueue) {
  // Ownership by shared_ptr is required: tasks, clients and queued operations are given weak or
  // shared pointers made from the session.
  return std::make_shared<URLSession>(Tag{}, std::move(configuration), std::move(delegate), std::move(delegateQueue));
}

URLSession::URLSession(Tag, URLSessionConfiguration configuration, std::shared_ptr<URLSessionDelegate> delegate,
                       std::shared_ptr<OperationQueue> delegateQueue)
    : config_(std::move(configuration)), delegate_(std::move(delegate)), queue_(std::move(delegateQueue)) {
  // A default delegate stands in for a missing one, so callbacks need no null test.
  if (!delegate_) delegate_ = std::make_shared<URLSessionDelegate>();
  if (!queue_) {
    queue_ = std::make_shared<OperationQueue>();
    // One operation at a time keeps callbacks in order. A queue passed in by the caller is used
    // with its own setting.
    queue_->setMaxConcurrentOperationCount(1);
  }
}

URLSession::~URLSession() = default;

void URLSession::enqueue(std::function<void()> fn) { queue_->addOperation(std::move(fn)); }

URLSessionTaskPtr URLSession::makeTask(URLSessionTask::Kind kind, URLRequest request) {
  pf::MutexLock lock(mutex_);
  // After invalidation no task is made; callers get null and must test for it.
  if (invalidating_) return nullptr;
  for (const auto& [name, value] : config_.HTTPAdditionalHeaders.fields()) {
    // Session headers fill gaps; a field the request sets itself is kept.
    if (!request.headers().contains(name)) request.setValue(value, name);
  }
  // The default value stands for "not set", so a request given exactly that value also takes the
  // session's timeout.
  if (request.timeoutInterval() == URLRequest::kDefaultTimeout) {
    request.setTimeoutInterval(config_.timeoutIntervalForRequest);
  }
  // The session can switch cookies off for a request but does not switch them on.
  if (!config_.HTTPShouldSetCookies) request.setHTTPShouldHandleCookies(false);
  std::uint64_t id = nextTaskId_++;
  URLSessionTaskPtr task(new URLSessionTask(kind, id, std::move(request), weak_from_this()));
  // The session holds the task until taskEnded, so the caller may drop its pointer. The task
  // refers back weakly, which avoids a cycle.
  tasks_[id] = task;
  return task;
}

URLSessionTaskPtr URLSession::dataTask(const URLRequest& request, DataCompletion completion) {
  auto task = makeTask(URLSessionTask::Kind::Data, request);
  // Attached before the caller has the task and can resume it. Without a completion, events go to
  // the delegate.
  if (task) task->dataCompletion_ = std::move(completion);
  return task;
}

URLSessionTaskPtr URLSession::uploadTask(const URLRequest& request, std::string body, DataCompletion completion) {
  URLRequest r = request;
  // Set on a copy; it replaces a body the request already had.
  r.setHTTPBody(std::move(body));
  auto task = makeTask(URLSessionTask::Kind::Upload, r);
  if (task) task->dataCompletion_ = std::move(completion);
  return task;
}

URLSessionTaskPtr URLSession::uploadTaskFromFile(const URLRequest& request, const std::string& path,
                                                 DataCompletion completion) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  // The whole file is read into memory now, so later changes to it do not affect the upload. A
  // file that cannot be opened gives null instead of a task.
  std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return uploadTask(request, std::move(body), std::move(completion));
}

URLSessionTaskPtr URLSession::uploadTaskWithStreamedRequest(const URLRequest& request) {
  // The body comes from the request's stream or, when it has none, from needNewBodyStream once the
  // task starts.
  return makeTask(URLSessionTask::Kind::Upload, request);
}

URLSessionTaskPtr URLSession::downloadTask(const URLRequest& request, DownloadCompletion completion) {
  auto task = makeTask(URLSessionTask::Kind::Download, request);
  if (task) task->downloadCompletion_ = std::move(completion);
  return task;
}

URLSessionTaskPtr URLSession::downloadTaskWithResumeData(const std::string& resumeData, DownloadCompletion completion) {
  Value data = JSONSerialization::read(std::string_view(resumeData));
  if (!data.isDictionary()) return nullptr;
  Value urlText = data.get("URL"), validator = data.get("validator"), bytes = data.get("bytesReceived"),
        file = data.get("file");
  if (!urlText.isString() || !validator.isString() || !bytes.isNumber() || !file.isString()) return nullptr;
  auto url = URL::parse(urlText.string());
  std::int64_t kept = bytes.integerValue();
  // The validator becomes a header value, so a line break in it is refused: it would begin another
  // header line. The file must still hold exactly the kept bytes.
  if (!url || (url->scheme() != "http" && url->scheme() != "https") || validator.string().empty() || kept <= 0 ||
      validator.string().find_first_of("\r\n") != std::string::npos ||
      !isResumableDownloadFile(file.string(), kept)) {
    return nullptr;
  }
  URLRequest request(*url);
  // Offsets count from 0, so with 500 bytes kept "bytes=500-" asks for everything after them.
  request.setValue("bytes=" + std::to_string(kept) + "-", "Range");
  // The server sends the range if the validator still matches and the whole body if not;
  // resumeDownload handles both replies.
  request.setValue(validator.string(), "If-Range");
  // The bytes kept are of the body as sent without a content coding.
  request.setValue("identity", "Accept-Encoding");
  auto task = makeTask(URLSessionTask::Kind::Download, request);
  if (!task) return nullptr;
  // Its presence sends the response to resumeDownload instead of opening a new temporary file.
  task->resumeFrom_.emplace(file.string(), kept);
  task->downloadCompletion_ = std::move(completion);
  return task;
}

void URLSession::startTask(const URLSessionTaskPtr& task) {
  auto client = std::make_shared<TaskClient>(task, shared_from_this());
  internal::post(networkRunLoop(), [client, task] {
    // Assigned on the run loop even for a cancelled task, because the cancelNow posted by cancel
    // goes through it.
    task->client_ = client;
    if (task->state() == URLSessionTaskState::Canceling) return;  // cancelNow follows
    URLRequest request = task->currentRequest();
    // An upload without a body asks the delegate for a stream, and the transfer waits until one is
    // handed over.
    if (task->kind_ == URLSessionTask::Kind::Upload && !request.httpBody() && !request.httpBodyStream()) {
      client->session->enqueue([client, request]() mutable {
        client->delegate().needNewBodyStream(*client->session, *client->task,
                                             [client, request](std::shared_ptr<BodyStream> stream) mutable {
                                               request.setHTTPBodyStream(std::move(stream));
                                               internal::post(networkRunLoop(), [client, request] {
                                                 // The task may have been cancelled while the
                                                 // delegate was preparing the stream.
                                                 if (!client->ended) client->startTransfer(request);
                                                 sendStartedLoads();
                                               });
                                             });
      });
      return;
    }
    client->startTransfer(std::move(request));
    sendStartedLoads();
  });
}

void URLSession::taskEnded(const URLSessionTaskPtr& task) {
  {
    pf::MutexLock lock(mutex_);
    // The lock ends with this block, because invalidateIfDone takes the same mutex.
    tasks_.erase(task->taskIdentifier());
  }
  invalidateIfDone();
}

void URLSession::getTasks(std::function<void(std::vector<URLSessionTaskPtr>, std::vector<URLSessionTaskPtr>,
                                             std::vector<URLSessionTaskPtr>)> completion) {
  std::vector<URLSessionTaskPtr> data, upload, download;
  {
    pf::MutexLock lock(mutex_);
    for (auto& [id, t] : tasks_) {
      // A finished task stays in tasks_ for a moment between setState and taskEnded. state takes
      // the task's mutex inside the session's, so code holding a task's mutex must not lock the
      // session.
      if (t->state() == URLSessionTaskState::Completed) continue;
      (t->kind() == URLSessionTask::Kind::Data     ? data
       : t->kind() == URLSessionTask::Kind::Upload ? upload
                                                   : download)
          .push_back(t);
    }
  }
  enqueue([completion, data, upload, download] { completion(data, upload, download); });
}

void URLSession::finishTasksAndInvalidate() {
  {
    pf::MutexLock lock(mutex_);
    // Stops new tasks while started ones run to their end; the last one closes the session through
    // taskEnded.
    invalidating_ = true;
  }
  // Closes the session at once when nothing is running.
  invalidateIfDone();
}

void URLSession::invalidateAndCancel() {
  std::vector<URLSessionTaskPtr> running;
  {
    pf::MutexLock lock(mutex_);
    invalidating_ = true;
    // Cancelled from a copy after the lock is released, since cancel runs state observers, which
    // may call back into the session.
    for (auto& [id, t] : tasks_) running.push_back(t);
  }
  for (auto& t : running) t->cancel();
  invalidateIfDone();
}

void URLSession::invalidateIfDone() {
  std::shared_ptr<URLSessionDelegate> delegate;
  {
    pf::MutexLock lock(mutex_);
    // Reached from taskEnded and from both invalidating calls; invalidated_ makes sure that
    // didBecomeInvalid is queued once.
    if (!invalidating_ || invalidated_) return;
    // Tasks never resumed do not hold the session open.
    for (auto& [id, t] : tasks_) {
      pf::MutexLock taskLock(t->mutex_);
      if (t->started_) return;
    }
    invalidated_ = true;
    // Lets go of the tasks that were not started.
    tasks_.clear();
    delegate = delegate_;
  }
  auto self = shared_from_this();
  // Holds the session and its delegate until the notice has been delivered, even if the caller has
  // released both.
  enqueue([self, delegate] {
    delegate->didBecomeInvalid(*self, nullptr);
    pf::MutexLock lock(self->mutex_);
    // The session lets go of its delegate once it is invalid.
    self->delegate_ = std::make_shared<URLSessionDelegate>();
  });
}

}  // namespace pf::net

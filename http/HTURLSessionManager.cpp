/*
 * Runs HTTP tasks on a platform URL session and turns the session's events into calls on per-task
 * delegates and on blocks set on the manager. A task is made by createTask(), given a delegate in
 * the shared table and handed back for the caller to start. Its events enter at SessionDelegate,
 * which forwards them to the manager while that exists and otherwise serves the basic ones
 * straight from the table. The manager finds the task's delegate, passes the event on and calls a
 * copy of the matching block. didComplete() removes the table entry and with it the reference by
 * which a running task keeps the manager alive. The session exists only after setUp().
 */
#include "http/HTURLSessionManager.h"

#include <charconv>
#include <cstdio>
#include <map>
#include <set>

#include "http/HTJSONResponseSerializer.h"
#include "http/internal/HTSessionConfigurationCoding.h"
#include "http/internal/HTSessionSupport.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/QueueCheck.h"

namespace http {

namespace {

using pf::net::URLSessionTask;
using TaskPtr = HTURLSessionManager::TaskPtr;

// The upper limit of the wait in tasksForKeyPath(). A caller that reaches it has been blocked for
// this long and gets an empty list.
constexpr double kTaskListWaitSeconds = 60;

// Session callbacks receive a plain reference, while task delegates and blocks take a shared
// pointer they may keep. The task must already be owned by a shared_ptr, otherwise
// shared_from_this() throws.
TaskPtr sharedTask(URLSessionTask& task) { return task.shared_from_this(); }

// The request's "Content-Length" as a number, when it has a readable one.
std::optional<std::int64_t> contentLengthOf(const pf::net::URLRequest& request) {
  auto text = request.valueForHTTPHeaderField("Content-Length");
  if (!text) return std::nullopt;
  std::int64_t value = 0;
  // The whole text has to be a number: "2048" gives 2048, while "2048 " and "20ab" stop before the
  // end and give nothing. An empty text or a value too large for 64 bits sets `ec` and also gives
  // nothing, so callers keep their unknown length instead of a wrong one.
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

// Without a block: a server trust goes to the security policy (accepted with
// a credential for that trust, else cancelled); other methods get the
// session's default handling.
pf::net::ChallengeDisposition answerWithPolicy(const std::shared_ptr<HTSecurityPolicy>& policy,
                                               const pf::net::AuthenticationChallenge& challenge,
                                               std::optional<pf::net::URLCredential>* credential) {
  if (challenge.protectionSpace.authenticationMethod != pf::net::kAuthenticationMethodServerTrust) {
    return pf::net::ChallengeDisposition::PerformDefaultHandling;
  }
  const auto& trust = challenge.protectionSpace.serverTrust;
  // A missing trust and a null policy are refused in the same way as a failed evaluation. Clearing
  // the security policy therefore makes server-trust challenges fail; it does not switch them to
  // default handling. `*credential` is written only after the evaluation has succeeded.
  if (!trust || !policy || !policy->evaluateServerTrust(*trust, challenge.protectionSpace.host)) {
    return pf::net::ChallengeDisposition::CancelAuthenticationChallenge;
  }
  *credential = pf::net::URLCredential::forTrust(trust);
  return pf::net::ChallengeDisposition::UseCredential;
}

}  // namespace

// The task delegates by task identifier, with the token of the state
// observation made for each. Named "com.htnetworking.networking.session.manager.lock".
struct HTURLSessionManager::Table {
  // What the table keeps for one task. The task is held weakly, so an entry does not prolong its
  // life, and an `observer` of 0 means that no observation is recorded, as in an entry that
  // operator[] has just created.
  struct Entry {
    std::shared_ptr<HTURLSessionManagerTaskDelegate> delegate;
    std::weak_ptr<URLSessionTask> task;
    std::uint64_t observer = 0;
    // Set once the task runs: the session's calls need the manager until
    // the task ends, even when its owner let go of it (the platform's
    // session keeps its delegate the same way).
    std::shared_ptr<HTURLSessionManager> keepAlive;
  };
  pf::Mutex lock;
  std::map<std::uint64_t, Entry> entries PF_GUARDED_BY(lock);

  // Identifiers are unique within one session only: an entry counts for the
  // very task it was made for, never for another session's task that
  // happens to carry the same number.
  std::shared_ptr<HTURLSessionManagerTaskDelegate> find(const URLSessionTask& task) {
    // The delegate comes back as a shared pointer, so it stays usable after the lock is released,
    // even when the entry is removed meanwhile. An expired task locks to null, which cannot equal
    // `&task`, so a stale entry counts as not found.
    pf::MutexLock l(lock);
    auto it = entries.find(task.taskIdentifier());
    if (it == entries.end() || it->second.task.lock().get() != &task) return nullptr;
    return it->second.delegate;
  }
  // Ties the manager's life to a running task. This makes a deliberate cycle (manager, table,
  // entry, manager) that lasts until the entry goes, so a path that ends a task must reach
  // remove() or clear(), or the manager is never freed.
  void keepAlive(const URLSessionTask& task, std::shared_ptr<HTURLSessionManager> manager) {
    pf::MutexLock l(lock);
    auto it = entries.find(task.taskIdentifier());
    if (it != entries.end() && it->second.task.lock().get() == &task) it->second.keepAlive = std::move(manager);
  }
  // Removes the entry and stops observing its task; both outside the lock
  // (letting go of the entry may end the manager).
  void remove(URLSessionTask& task) {
    // Declared outside the inner block so that it is destroyed at the end of the function, after
    // the lock is released. Its `keepAlive` may be the last reference to the manager, whose
    // destructor must not run with the table locked. A caller that still needs the manager
    // afterwards has to hold its own reference.
    Entry removed;
    {
      pf::MutexLock l(lock);
      auto it = entries.find(task.taskIdentifier());
      if (it == entries.end() || it->second.task.lock().get() != &task) return;
      removed = std::move(it->second);
      entries.erase(it);
    }
    task.removeStateObserver(removed.observer);
  }
  // Stops observing every task, then forgets every delegate.
  void clear(bool stopObserving) {
    // The entries are swapped out in one step under the lock and dropped when this map goes out of
    // scope. Another thread sees the table either full or empty, and the delegates and the manager
    // references are released with the lock free.
    std::map<std::uint64_t, Entry> all;
    {
      pf::MutexLock l(lock);
      all.swap(entries);
    }
    // Without `stopObserving` the entries are still dropped, along with their hold on the manager,
    // but the observers stay on their tasks. Resume and suspend notifications then continue for as
    // long as the manager exists.
    if (!stopObserving) return;
    for (auto& [id, entry] : all) {
      if (auto task = entry.task.lock()) task->removeStateObserver(entry.observer);
    }
  }
};

// The manager's optional blocks behind one mutex, since they are set from the caller's threads and
// read on the delegate queue. get() and set() take a pointer to a member, so one pair of functions
// serves every field.
struct HTURLSessionManager::Blocks {
  pf::Mutex mutex;
  SessionDidBecomeInvalidBlock sessionDidBecomeInvalid PF_GUARDED_BY(mutex);
  SessionDidReceiveAuthenticationChallengeBlock sessionDidReceiveAuthenticationChallenge PF_GUARDED_BY(mutex);
  DidFinishEventsForBackgroundURLSessionBlock didFinishEventsForBackgroundURLSession PF_GUARDED_BY(mutex);
  TaskWillPerformHTTPRedirectionBlock taskWillPerformHTTPRedirection PF_GUARDED_BY(mutex);
  TaskDidReceiveAuthenticationChallengeBlock taskDidReceiveAuthenticationChallenge PF_GUARDED_BY(mutex);
  TaskNeedNewBodyStreamBlock taskNeedNewBodyStream PF_GUARDED_BY(mutex);
  TaskDidSendBodyDataBlock taskDidSendBodyData PF_GUARDED_BY(mutex);
  TaskDidCompleteBlock taskDidComplete PF_GUARDED_BY(mutex);
  DataTaskDidReceiveResponseBlock dataTaskDidReceiveResponse PF_GUARDED_BY(mutex);
  DataTaskDidBecomeDownloadTaskBlock dataTaskDidBecomeDownloadTask PF_GUARDED_BY(mutex);
  DataTaskDidReceiveDataBlock dataTaskDidReceiveData PF_GUARDED_BY(mutex);
  DataTaskWillCacheResponseBlock dataTaskWillCacheResponse PF_GUARDED_BY(mutex);
  DownloadTaskDidFinishDownloadingBlock downloadTaskDidFinishDownloading PF_GUARDED_BY(mutex);
  DownloadTaskDidWriteDataBlock downloadTaskDidWriteData PF_GUARDED_BY(mutex);
  DownloadTaskDidResumeBlock downloadTaskDidResume PF_GUARDED_BY(mutex);

  // A copy of one block, taken under the lock and called outside it.
  template <class Block>
  Block get(Block Blocks::*member) PF_EXCLUDES(mutex) {
    // The lock covers the copy alone. If it were held while the block ran, a block that set
    // another block would lock the same mutex again and hang. An unset block comes back as an
    // empty function, which the callers test before they call it.
    pf::MutexLock l(mutex);
    return this->*member;
  }
  template <class Block>
  void set(Block Blocks::*member, Block block) PF_EXCLUDES(mutex) {
    // Setting null stores an empty function and so restores the behaviour without a block. A
    // callback that has already taken its copy still runs the earlier block.
    pf::MutexLock l(mutex);
    this->*member = std::move(block);
  }
};

namespace {

// The session's delegate: forwards to the manager while it exists. After
// that, tasks still collect their bytes and complete through their task
// delegates (without serialisation), and everything else is the session's
// default.
class SessionDelegate : public pf::net::URLSessionDelegate {
 public:
  // `find` and `remove` reach the task table without going through the manager. setUp() makes them
  // with shared ownership of the table, which is why late events can still find their task
  // delegate when `manager` has expired.
  SessionDelegate(std::weak_ptr<HTURLSessionManager> manager,
                  std::function<std::shared_ptr<HTURLSessionManagerTaskDelegate>(URLSessionTask&)> find,
                  std::function<void(URLSessionTask&)> remove)
      : manager_(std::move(manager)), find_(std::move(find)), remove_(std::move(remove)) {}

  void didBecomeInvalid(pf::net::URLSession& s, const pf::ErrorPtr& e) override {
    // Locking the weak pointer into `m` holds the manager for the whole call. Its owner may let
    // go, or the table entry may be removed, while the call runs, and the manager is still
    // destroyed only after it has returned. The other forwards rely on the same thing.
    if (auto m = manager_.lock()) m->didBecomeInvalid(s, e);
  }
  bool respondsToSessionChallenge() const override { return true; }
  void didReceiveChallenge(pf::net::URLSession& s, const pf::net::AuthenticationChallenge& c,
                           ChallengeCompletion completion) override {
    if (auto m = manager_.lock()) return m->didReceiveChallenge(s, c, std::move(completion));
    // The qualified name selects the base class's default; a plain call would enter this override
    // again. The completion is passed along so that the default can answer the challenge.
    URLSessionDelegate::didReceiveChallenge(s, c, std::move(completion));
  }
  void didReceiveChallenge(pf::net::URLSession& s, URLSessionTask& t, const pf::net::AuthenticationChallenge& c,
                           ChallengeCompletion completion) override {
    if (auto m = manager_.lock()) return m->didReceiveChallenge(s, t, c, std::move(completion));
    URLSessionDelegate::didReceiveChallenge(s, t, c, std::move(completion));
  }
  void willPerformHTTPRedirection(pf::net::URLSession& s, URLSessionTask& t, const pf::net::URLResponse& r,
                                  const pf::net::URLRequest& proposed,
                                  std::function<void(std::optional<pf::net::URLRequest>)> completion) override {
    if (auto m = manager_.lock()) return m->willPerformHTTPRedirection(s, t, r, proposed, std::move(completion));
    URLSessionDelegate::willPerformHTTPRedirection(s, t, r, proposed, std::move(completion));
  }
  void needNewBodyStream(pf::net::URLSession& s, URLSessionTask& t,
                         std::function<void(std::shared_ptr<pf::net::BodyStream>)> completion) override {
    if (auto m = manager_.lock()) return m->needNewBodyStream(s, t, std::move(completion));
    URLSessionDelegate::needNewBodyStream(s, t, std::move(completion));
  }
  void didSendBodyData(pf::net::URLSession& s, URLSessionTask& t, std::int64_t sent, std::int64_t total,
                       std::int64_t expected) override {
    // Progress has no fallback: once the manager is gone these events are dropped, and the task
    // goes on without them.
    if (auto m = manager_.lock()) m->didSendBodyData(s, t, sent, total, expected);
  }
  void didComplete(pf::net::URLSession& s, URLSessionTask& t, const pf::ErrorPtr& e) override {
    if (auto m = manager_.lock()) return m->didComplete(s, t, e);
    // `d` owns the delegate during the call, and the entry is removed only afterwards. The removal
    // is as necessary here as in the manager's didComplete(), because the table outlives the
    // manager through the callables and would otherwise collect entries of finished tasks.
    if (auto d = find_(t)) {
      d->didComplete(s, sharedTask(t), e);
      remove_(t);
    }
  }
  void didReceiveResponse(pf::net::URLSession& s, URLSessionTask& t, const pf::net::URLResponse& r,
                          std::function<void(pf::net::ResponseDisposition)> completion) override {
    if (auto m = manager_.lock()) return m->didReceiveResponse(s, t, r, std::move(completion));
    URLSessionDelegate::didReceiveResponse(s, t, r, std::move(completion));
  }
  void didReceiveData(pf::net::URLSession& s, URLSessionTask& t, std::string_view data) override {
    if (auto m = manager_.lock()) return m->didReceiveData(s, t, data);
    // Bytes are still collected without a manager, so that didComplete() has the body to deliver.
    // Only the manager-wide block is skipped.
    if (auto d = find_(t)) d->didReceiveData(s, sharedTask(t), data);
  }
  void didFinishDownloading(pf::net::URLSession& s, URLSessionTask& t, const pf::URL& location) override {
    if (auto m = manager_.lock()) return m->didFinishDownloading(s, t, location);
    if (auto d = find_(t)) d->didFinishDownloading(s, sharedTask(t), location);
  }
  void didWriteData(pf::net::URLSession& s, URLSessionTask& t, std::int64_t written, std::int64_t total,
                    std::int64_t expected) override {
    if (auto m = manager_.lock()) m->didWriteData(s, t, written, total, expected);
  }
  void didResumeAtOffset(pf::net::URLSession& s, URLSessionTask& t, std::int64_t offset, std::int64_t expected) override {
    if (auto m = manager_.lock()) m->didResumeAtOffset(s, sharedTask(t), offset, expected);
  }

 private:
  std::weak_ptr<HTURLSessionManager> manager_;
  std::function<std::shared_ptr<HTURLSessionManagerTaskDelegate>(URLSessionTask&)> find_;
  std::function<void(URLSessionTask&)> remove_;
};

}  // namespace

// ---- making a manager ----

std::shared_ptr<HTURLSessionManager> HTURLSessionManager::init() { return initWithSessionConfiguration(std::nullopt); }

// Construction takes two steps because weak_from_this() is empty until make_shared has returned,
// and setUp() needs it for the session's delegate. A manager built through the constructor alone
// has no session, and the task factories would dereference null.
std::shared_ptr<HTURLSessionManager> HTURLSessionManager::initWithSessionConfiguration(
    std::optional<pf::net::URLSessionConfiguration> configuration) {
  auto manager = std::make_shared<HTURLSessionManager>(Tag{}, std::move(configuration));
  manager->setUp();
  return manager;
}

// Fills in the defaults and leaves the session to setUp(). The table is shared because the
// session's delegate holds it as well; the blocks belong to the manager alone and disappear with
// it.
HTURLSessionManager::HTURLSessionManager(Tag, std::optional<pf::net::URLSessionConfiguration> configuration)
    : sessionConfiguration_(configuration.value_or(pf::net::URLSessionConfiguration::defaultSessionConfiguration())),
      operationQueue_(std::make_shared<pf::OperationQueue>()),
      reachabilityManager_(HTNetworkReachabilityManager::sharedManager()),
      table_(std::make_shared<Table>()),
      blocks_(std::make_unique<Blocks>()),
      responseSerializer_(HTJSONResponseSerializer::serializer()),
      securityPolicy_(HTSecurityPolicy::defaultPolicy()) {
  // With one operation at a time the session's callbacks run in sequence on this queue. The
  // callbacks below check that they are on it, and a block that runs long delays the later events
  // of every task in the session.
  operationQueue_->setMaxConcurrentOperationCount(1);
}

// Defined here because Blocks is complete only in this file, and the unique_ptr to it needs the
// full type in order to delete it.
HTURLSessionManager::~HTURLSessionManager() = default;

void HTURLSessionManager::setUp() {
  // The lambdas capture this copy and not `this`, so they stay valid after the manager has been
  // destroyed.
  std::shared_ptr<Table> table = table_;
  auto delegate = std::make_shared<SessionDelegate>(
      weak_from_this(), [table](URLSessionTask& t) { return table->find(t); },
      [table](URLSessionTask& t) { table->remove(t); });
  // Must come before getTasks() and before any task is made, since both go through `session_`.
  session_ = pf::net::URLSession::create(sessionConfiguration_, delegate, operationQueue_);
  // Adopt what the session already runs (a background session outliving an
  // earlier manager).
  std::weak_ptr<HTURLSessionManager> weak = weak_from_this();
  // The answer comes later through a callback, so the manager is captured weakly and may be gone
  // by then. Adopted tasks get an entry without completion handler, progress pointer or
  // destination, because the callers who gave those are not known here. With the entry their state
  // changes and events are handled like those of other tasks.
  session_->getTasks([weak](Tasks data, Tasks upload, Tasks download) {
    auto self = weak.lock();
    if (!self) return;
    for (const auto& t : data) self->addDelegateForDataTask(t, nullptr);
    for (const auto& t : upload) self->addDelegateForUploadTask(t, nullptr, nullptr);
    for (const auto& t : download) self->addDelegateForDownloadTask(t, nullptr, nullptr, nullptr);
  });
}

// ---- properties ----

std::shared_ptr<HTURLResponseSerialization> HTURLSessionManager::responseSerializer() const {
  // The getters return a copy made under `mutex_`. The caller then holds its own reference, and a
  // setter on another thread cannot destroy an object that is still in use.
  pf::MutexLock l(mutex_);
  return responseSerializer_;
}
void HTURLSessionManager::setResponseSerializer(std::shared_ptr<HTURLResponseSerialization> serializer) {
  pf::MutexLock l(mutex_);
  responseSerializer_ = std::move(serializer);
}
std::shared_ptr<HTSecurityPolicy> HTURLSessionManager::securityPolicy() const {
  // Read afresh for each challenge that no block answers, so a newly set policy applies from the
  // next challenge and an evaluation already running keeps the earlier one.
  pf::MutexLock l(mutex_);
  return securityPolicy_;
}
void HTURLSessionManager::setSecurityPolicy(std::shared_ptr<HTSecurityPolicy> policy) {
  pf::MutexLock l(mutex_);
  securityPolicy_ = std::move(policy);
}
pf::dispatch::QueuePtr HTURLSessionManager::completionQueue() const {
  pf::MutexLock l(mutex_);
  return completionQueue_;
}
void HTURLSessionManager::setCompletionQueue(pf::dispatch::QueuePtr queue) {
  pf::MutexLock l(mutex_);
  completionQueue_ = std::move(queue);
}
std::optional<pf::dispatch::Group> HTURLSessionManager::completionGroup() const {
  pf::MutexLock l(mutex_);
  return completionGroup_;
}
void HTURLSessionManager::setCompletionGroup(std::optional<pf::dispatch::Group> group) {
  pf::MutexLock l(mutex_);
  completionGroup_ = std::move(group);
}

// ---- making tasks ----

TaskPtr HTURLSessionManager::createTask(const std::function<TaskPtr()>& make) {
  // The session's factories are never entered by two threads at once.
  TaskPtr task;
  // sync() returns only after `make` has run, so the callers' lambdas may capture their arguments
  // by reference. Do not call this from the creation queue itself: waiting there for its own turn
  // would hang.
  pf::dispatch::sync(internal::sessionCreationQueue(), [&] { task = make(); });
  return task;
}

TaskPtr HTURLSessionManager::dataTaskWithRequest(const pf::net::URLRequest& request,
                                                 CompletionHandler completionHandler) {
  // The session may return no task. In that case no delegate is attached, the completion handler
  // is dropped without being called and the caller gets null, so the returned task has to be
  // checked.
  TaskPtr task = createTask([&] { return session_->dataTask(request); });
  // The delegate is attached before the task is returned, and so before the caller can start it.
  // Events of a task without a table entry would reach the manager-wide blocks only, and its
  // completion handler would not run.
  if (task) addDelegateForDataTask(task, std::move(completionHandler));
  return task;
}

TaskPtr HTURLSessionManager::uploadTaskWithRequest(const pf::net::URLRequest& request, const pf::URL& fromFile,
                                                   pf::ProgressPtr* progress, CompletionHandler completionHandler) {
  const std::string path = fromFile.path();
  TaskPtr task = createTask([&] { return session_->uploadTaskFromFile(request, path); });
  // A further chance for uploads from a file in a session whose configuration has an identifier,
  // and only with `recreateUploads_` set. The loop stops at the first task it gets. With the first
  // call above that makes at most four attempts, after which the result stays null.
  if (!task && recreateUploads_ && sessionConfiguration_.identifier) {
    for (int attempt = 0; attempt < 3 && !task; ++attempt) task = session_->uploadTaskFromFile(request, path);
  }
  if (task) addDelegateForUploadTask(task, progress, std::move(completionHandler));
  return task;
}

TaskPtr HTURLSessionManager::uploadTaskWithRequest(const pf::net::URLRequest& request, std::string fromData,
                                                   pf::ProgressPtr* progress, CompletionHandler completionHandler) {
  // The body is moved, not copied, into the session. This is sound because createTask() runs the
  // lambda exactly once; a retry like the one for files would send an empty body.
  TaskPtr task = createTask([&] { return session_->uploadTask(request, std::move(fromData)); });
  if (task) addDelegateForUploadTask(task, progress, std::move(completionHandler));
  return task;
}

TaskPtr HTURLSessionManager::uploadTaskWithStreamedRequest(const pf::net::URLRequest& request,
                                                           pf::ProgressPtr* progress,
                                                           CompletionHandler completionHandler) {
  // The request comes without body data. When the session asks for a stream, needNewBodyStream()
  // answers with what the caller's block returns, so that block should be set before the task is
  // started.
  TaskPtr task = createTask([&] { return session_->uploadTaskWithStreamedRequest(request); });
  if (task) addDelegateForUploadTask(task, progress, std::move(completionHandler));
  return task;
}

TaskPtr HTURLSessionManager::downloadTaskWithRequest(const pf::net::URLRequest& request, pf::ProgressPtr* progress,
                                                     DownloadDestination destination,
                                                     CompletionHandler completionHandler) {
  TaskPtr task = createTask([&] { return session_->downloadTask(request); });
  if (task) addDelegateForDownloadTask(task, progress, std::move(destination), std::move(completionHandler));
  return task;
}

TaskPtr HTURLSessionManager::downloadTaskWithResumeData(const std::string& resumeData, pf::ProgressPtr* progress,
                                                        DownloadDestination destination,
                                                        CompletionHandler completionHandler) {
  // Continues an earlier download from its resume data. The task gets a new delegate with its own
  // progress, and didResumeAtOffset() later tells that delegate where the transfer picks up.
  TaskPtr task = createTask([&] { return session_->downloadTaskWithResumeData(resumeData); });
  if (task) addDelegateForDownloadTask(task, progress, std::move(destination), std::move(completionHandler));
  return task;
}

// ---- the task-delegate table ----

std::shared_ptr<HTURLSessionManagerTaskDelegate> HTURLSessionManager::delegateForTask(const TaskPtr& task) const {
  return task ? table_->find(*task) : nullptr;
}

void HTURLSessionManager::setDelegate(std::shared_ptr<HTURLSessionManagerTaskDelegate> delegate,
                                      const TaskPtr& task) {
  // A missing task or delegate leaves the table as it is, so this cannot be used to clear an
  // entry; removeDelegateForTask() does that.
  if (!task || !delegate) return;
  std::weak_ptr<HTURLSessionManager> weakSelf = weak_from_this();
  std::weak_ptr<URLSessionTask> weakTask = task;
  std::weak_ptr<Table> weakTable = table_;
  // The observer is stored with the task, so it captures the task, the manager and the table
  // weakly. A strong task pointer would make the task own itself, and a strong manager pointer
  // would keep the manager alive for tasks that were never started.
  std::uint64_t observer = task->addStateObserver(
      [weakSelf, weakTask, weakTable](pf::net::URLSessionTaskState oldState, pf::net::URLSessionTaskState newState) {
        auto self = weakSelf.lock();
        auto t = weakTask.lock();
        if (!self || !t) return;
        // The hold on the manager begins when the task runs, not when it is made. A task that is
        // created but never resumed leaves `keepAlive` null, and its manager can go as soon as the
        // owner releases it. A later suspension does not end the hold; removing the entry does.
        if (newState == pf::net::URLSessionTaskState::Running) {
          if (auto table = weakTable.lock()) table->keepAlive(*t, self);
        }
        self->observeTaskState(t, oldState, newState);
      });
  // Takes the earlier entry out of the table so that its delegate and manager reference are
  // released after the lock, for the same reason as in Table::remove().
  Table::Entry replaced;
  {
    pf::MutexLock l(table_->lock);
    // operator[] adds an empty entry when the identifier is new. `replaced` then has observer 0
    // and the removal below is skipped. When the same task gets a second delegate, `replaced`
    // carries the first token, and removing it prevents state changes from being reported twice.
    auto& entry = table_->entries[task->taskIdentifier()];
    replaced = std::move(entry);
    entry = Table::Entry{std::move(delegate), task, observer, nullptr};
  }
  if (replaced.observer) task->removeStateObserver(replaced.observer);
}

void HTURLSessionManager::addDelegateForDataTask(const TaskPtr& task, CompletionHandler completionHandler) {
  auto delegate = std::make_shared<HTURLSessionManagerTaskDelegate>();
  // The delegate gets a weak pointer because the manager's table already owns the delegate; a
  // strong one would close a cycle that lasts as long as the entry.
  delegate->setManager(weak_from_this());
  delegate->setCompletionHandler(std::move(completionHandler));
  setDelegate(std::move(delegate), task);
}

void HTURLSessionManager::addDelegateForUploadTask(const TaskPtr& task, pf::ProgressPtr* progress,
                                                   CompletionHandler completionHandler) {
  auto delegate = std::make_shared<HTURLSessionManagerTaskDelegate>();
  delegate->setManager(weak_from_this());
  delegate->setCompletionHandler(std::move(completionHandler));
  // A body of unknown size falls back to the request's Content-Length header. A streamed upload
  // with "Content-Length: 2048" gets a total of 2048 units; without a readable header the total
  // stays at the unknown marker. didSendBodyData() applies the same rule, so the total set here
  // and the later updates agree.
  std::int64_t total = task->countOfBytesExpectedToSend();
  if (total == pf::net::URLResponse::kUnknownLength) {
    if (auto length = contentLengthOf(task->originalRequest())) total = *length;
  }
  auto uploadProgress = pf::Progress::progressWithTotalUnitCount(total);
  std::weak_ptr<URLSessionTask> weakTask = task;
  // The caller may keep the progress long after the upload has ended. With a weak reference it
  // does not hold the finished task, and pausing or cancelling it then does nothing.
  uploadProgress->setPausingHandler([weakTask] {
    if (auto t = weakTask.lock()) t->suspend();
  });
  uploadProgress->setCancellationHandler([weakTask] {
    if (auto t = weakTask.lock()) t->cancel();
  });
  // The progress has to be in place before setDelegate() publishes the delegate, because from then
  // on a callback may find it and report to it.
  delegate->setProgress(uploadProgress);
  if (progress) *progress = uploadProgress;
  setDelegate(std::move(delegate), task);
}

void HTURLSessionManager::addDelegateForDownloadTask(const TaskPtr& task, pf::ProgressPtr* progress,
                                                     DownloadDestination destination,
                                                     CompletionHandler completionHandler) {
  auto delegate = std::make_shared<HTURLSessionManagerTaskDelegate>();
  delegate->setManager(weak_from_this());
  delegate->setCompletionHandler(std::move(completionHandler));
  // Without a destination the delegate gets no function for choosing one. The function set here
  // passes the task's response as it stands when the file has arrived, so the destination can
  // depend on the server's answer.
  if (destination) {
    delegate->setDownloadTaskDidFinishDownloading(
        [destination](pf::net::URLSession&, const TaskPtr& t, const pf::URL& location) {
          return destination(location, t->response());
        });
  }
  // A download uses the progress that the delegate already owns; only uploads replace it with one
  // made here. A null `progress` means that the caller does not want it.
  if (progress) *progress = delegate->progress();
  setDelegate(std::move(delegate), task);
}

void HTURLSessionManager::removeDelegateForTask(const TaskPtr& task) {
  if (task) table_->remove(*task);
}

// Forgets the delegates but leaves the tasks running. Their later events reach the manager-wide
// blocks only, and the completion handlers held by the dropped delegates are no longer called
// through the table.
void HTURLSessionManager::removeAllDelegates() { table_->clear(false); }

pf::ProgressPtr HTURLSessionManager::uploadProgressForTask(const TaskPtr& task) const {
  // Gives null for a null task, for a task of another session and for one that has completed,
  // since didComplete() removes the entry. Fetch the progress while the task is still running if
  // it is needed later.
  auto delegate = delegateForTask(task);
  return delegate ? delegate->progress() : nullptr;
}

pf::ProgressPtr HTURLSessionManager::downloadProgressForTask(const TaskPtr& task) const {
  // A task delegate has a single progress, which serves either direction, so the lookup is the
  // same as for uploads.
  return uploadProgressForTask(task);
}

// ---- task state ----

void HTURLSessionManager::observeTaskState(const TaskPtr& task, pf::net::URLSessionTaskState oldState,
                                           pf::net::URLSessionTaskState newState) {
  // A change to the same state is ignored, so resuming a task that already runs posts nothing.
  if (!task || oldState == newState) return;
  // The choice uses the task's state at this moment, not `newState`. If the task has moved on
  // since the change was recorded, the notification matches what an observer finds on the task.
  // Other states, such as cancelling or completed, post nothing.
  switch (task->state()) {
    case pf::net::URLSessionTaskState::Running:
      internal::postTaskNotification(HTNetworkingTaskDidResumeNotification, task, pf::Value());
      break;
    case pf::net::URLSessionTaskState::Suspended:
      internal::postTaskNotification(HTNetworkingTaskDidSuspendNotification, task, pf::Value());
      break;
    default:
      break;
  }
}

// ---- task lists ----

HTURLSessionManager::Tasks HTURLSessionManager::tasks() const { return tasksForKeyPath("tasks").value_or(Tasks()); }
HTURLSessionManager::Tasks HTURLSessionManager::dataTasks() const {
  return tasksForKeyPath("dataTasks").value_or(Tasks());
}
HTURLSessionManager::Tasks HTURLSessionManager::uploadTasks() const {
  return tasksForKeyPath("uploadTasks").value_or(Tasks());
}
HTURLSessionManager::Tasks HTURLSessionManager::downloadTasks() const {
  return tasksForKeyPath("downloadTasks").value_or(Tasks());
}

// Asks the session for its tasks and blocks the calling thread until the answer comes. An unknown
// key path gives no value at all, whereas a known one without tasks gives an empty list.
std::optional<HTURLSessionManager::Tasks> HTURLSessionManager::tasksForKeyPath(const std::string& keyPath) const {
  if (keyPath != "tasks" && keyPath != "dataTasks" && keyPath != "uploadTasks" && keyPath != "downloadTasks") {
    return std::nullopt;
  }
  // Shared between this call and the session's callback because the callback may still run after
  // the wait has timed out. Local variables captured by reference would be gone by then.
  struct Answer {
    pf::Mutex mutex;
    Tasks tasks PF_GUARDED_BY(mutex);
  };
  auto answer = std::make_shared<Answer>();
  pf::dispatch::Semaphore done(0);
  session_->getTasks([answer, done, keyPath](Tasks data, Tasks upload, Tasks download) mutable {
    Tasks picked;
    if (keyPath == "dataTasks") {
      picked = std::move(data);
    } else if (keyPath == "uploadTasks") {
      picked = std::move(upload);
    } else if (keyPath == "downloadTasks") {
      picked = std::move(download);
    } else {
      // The full list is joined in a fixed order: data, upload, download. Two data tasks, one
      // upload and three downloads give six entries, with the uploads starting at index 2.
      picked = std::move(data);
      picked.insert(picked.end(), upload.begin(), upload.end());
      picked.insert(picked.end(), download.begin(), download.end());
    }
    {
      pf::MutexLock l(answer->mutex);
      answer->tasks = std::move(picked);
    }
    // Signalled only after the list is stored and the lock released. An earlier signal could wake
    // the caller while the list is still empty.
    done.signal();
  });
  // Bounded: asked from the delegate queue itself the answer could never come.
  if (!done.wait(kTaskListWaitSeconds)) {
    pf::log("HTURLSessionManager: no answer from the session for its task list");
    // To the caller a timeout looks the same as a session without tasks; only the log line tells
    // them apart.
    return Tasks();
  }
  pf::MutexLock l(answer->mutex);
  return answer->tasks;
}

void HTURLSessionManager::invalidateSessionCancelingTasks(bool cancelPendingTasks) {
  // The lambda holds the session and not the manager, so the invalidation still happens if the
  // manager is released before the main queue gets to it. The call returns at once, and the
  // session is still usable for a moment afterwards.
  std::shared_ptr<pf::net::URLSession> session = session_;
  pf::dispatch::async(pf::dispatch::mainQueue(), [session, cancelPendingTasks] {
    if (cancelPendingTasks) {
      session->invalidateAndCancel();
    } else {
      session->finishTasksAndInvalidate();
    }
  });
}

// ---- blocks ----

void HTURLSessionManager::setSessionDidBecomeInvalidBlock(SessionDidBecomeInvalidBlock block) {
  blocks_->set(&Blocks::sessionDidBecomeInvalid, std::move(block));
}
void HTURLSessionManager::setSessionDidReceiveAuthenticationChallengeBlock(
    SessionDidReceiveAuthenticationChallengeBlock block) {
  // When set, this block answers session-level challenges in place of the security policy, server
  // trust included. It then has to judge the trust itself.
  blocks_->set(&Blocks::sessionDidReceiveAuthenticationChallenge, std::move(block));
}
void HTURLSessionManager::setDidFinishEventsForBackgroundURLSessionBlock(
    DidFinishEventsForBackgroundURLSessionBlock block) {
  blocks_->set(&Blocks::didFinishEventsForBackgroundURLSession, std::move(block));
}
void HTURLSessionManager::setTaskWillPerformHTTPRedirectionBlock(TaskWillPerformHTTPRedirectionBlock block) {
  blocks_->set(&Blocks::taskWillPerformHTTPRedirection, std::move(block));
}
void HTURLSessionManager::setTaskDidReceiveAuthenticationChallengeBlock(
    TaskDidReceiveAuthenticationChallengeBlock block) {
  // Independent of the session-level block. When this one is unset, a task's challenge goes to the
  // security policy and not to the session's block.
  blocks_->set(&Blocks::taskDidReceiveAuthenticationChallenge, std::move(block));
}
void HTURLSessionManager::setTaskNeedNewBodyStreamBlock(TaskNeedNewBodyStreamBlock block) {
  blocks_->set(&Blocks::taskNeedNewBodyStream, std::move(block));
}
void HTURLSessionManager::setTaskDidSendBodyDataBlock(TaskDidSendBodyDataBlock block) {
  blocks_->set(&Blocks::taskDidSendBodyData, std::move(block));
}
void HTURLSessionManager::setTaskDidCompleteBlock(TaskDidCompleteBlock block) {
  blocks_->set(&Blocks::taskDidComplete, std::move(block));
}
void HTURLSessionManager::setDataTaskDidReceiveResponseBlock(DataTaskDidReceiveResponseBlock block) {
  blocks_->set(&Blocks::dataTaskDidReceiveResponse, std::move(block));
}
void HTURLSessionManager::setDataTaskDidBecomeDownloadTaskBlock(DataTaskDidBecomeDownloadTaskBlock block) {
  blocks_->set(&Blocks::dataTaskDidBecomeDownloadTask, std::move(block));
}
void HTURLSessionManager::setDataTaskDidReceiveDataBlock(DataTaskDidReceiveDataBlock block) {
  blocks_->set(&Blocks::dataTaskDidReceiveData, std::move(block));
}
void HTURLSessionManager::setDataTaskWillCacheResponseBlock(DataTaskWillCacheResponseBlock block) {
  blocks_->set(&Blocks::dataTaskWillCacheResponse, std::move(block));
}
void HTURLSessionManager::setDownloadTaskDidFinishDownloadingBlock(DownloadTaskDidFinishDownloadingBlock block) {
  // This block is asked before a download's own destination and takes precedence when it returns a
  // location; see didFinishDownloading().
  blocks_->set(&Blocks::downloadTaskDidFinishDownloading, std::move(block));
}
void HTURLSessionManager::setDownloadTaskDidWriteDataBlock(DownloadTaskDidWriteDataBlock block) {
  blocks_->set(&Blocks::downloadTaskDidWriteData, std::move(block));
}
void HTURLSessionManager::setDownloadTaskDidResumeBlock(DownloadTaskDidResumeBlock block) {
  blocks_->set(&Blocks::downloadTaskDidResume, std::move(block));
}

// Four operations count as present only while their block is set, so the answer can change during
// the manager's life. The listed ones are present regardless of blocks, and an unknown selector
// gives false. SessionDelegate forwards without asking here.
bool HTURLSessionManager::respondsToSelector(std::string_view selector) const {
  if (selector == "URLSession:task:willPerformHTTPRedirection:newRequest:completionHandler:") {
    return bool(blocks_->get(&Blocks::taskWillPerformHTTPRedirection));
  }
  if (selector == "URLSession:dataTask:didReceiveResponse:completionHandler:") {
    return bool(blocks_->get(&Blocks::dataTaskDidReceiveResponse));
  }
  if (selector == "URLSession:dataTask:willCacheResponse:completionHandler:") {
    return bool(blocks_->get(&Blocks::dataTaskWillCacheResponse));
  }
  if (selector == "URLSessionDidFinishEventsForBackgroundURLSession:") {
    return bool(blocks_->get(&Blocks::didFinishEventsForBackgroundURLSession));
  }
  // The session delegate operations every manager implements. Never
  // destroyed: the session's delegate queue may ask while the process exits.
  static const auto& kImplemented = *new std::set<std::string_view>{
      "URLSession:didBecomeInvalidWithError:",
      "URLSession:didReceiveChallenge:completionHandler:",
      "URLSession:task:didReceiveChallenge:completionHandler:",
      "URLSession:task:needNewBodyStream:",
      "URLSession:task:didSendBodyData:totalBytesSent:totalBytesExpectedToSend:",
      "URLSession:task:didCompleteWithError:",
      "URLSession:dataTask:didBecomeDownloadTask:",
      "URLSession:dataTask:didReceiveData:",
      "URLSession:downloadTask:didFinishDownloadingToURL:",
      "URLSession:downloadTask:didWriteData:totalBytesWritten:totalBytesExpectedToWrite:",
      "URLSession:downloadTask:didResumeAtOffset:expectedTotalBytes:",
  };
  return kImplemented.contains(selector);
}

// ---- the session's calls ----

void HTURLSessionManager::didBecomeInvalid(pf::net::URLSession& session, const pf::ErrorPtr& error) {
  PF_DCHECK_ON_QUEUE(operationQueue_->isCurrent());
  // The block runs first, while the table still has its entries, so it can look up the delegates
  // of the remaining tasks.
  if (auto block = blocks_->get(&Blocks::sessionDidBecomeInvalid)) block(session, error);
  std::shared_ptr<Table> table = table_;
  // The callback owns the table and not the manager, because clearing it may release the last
  // reference to the manager. The notification below does not wait for the clearing.
  session.getTasks([table](Tasks, Tasks, Tasks) { table->clear(true); });
  pf::NotificationCenter::defaultCenter().post(HTURLSessionDidInvalidateNotification, &session);
}

void HTURLSessionManager::didReceiveChallenge(pf::net::URLSession& session,
                                              const pf::net::AuthenticationChallenge& challenge,
                                              ChallengeCompletion completion) {
  PF_DCHECK_ON_QUEUE(operationQueue_->isCurrent());
  auto disposition = pf::net::ChallengeDisposition::PerformDefaultHandling;
  std::optional<pf::net::URLCredential> credential;
  // The block replaces the policy completely: its disposition is passed on as it is, and the
  // credential is whatever it stored through the pointer.
  if (auto block = blocks_->get(&Blocks::sessionDidReceiveAuthenticationChallenge)) {
    disposition = block(session, challenge, &credential);
  } else {
    disposition = answerWithPolicy(securityPolicy(), challenge, &credential);
  }
  // The session waits for this answer, so each path has to arrive here. An early return would
  // leave the challenge open and the load stalled.
  if (completion) completion(disposition, std::move(credential));
}

void HTURLSessionManager::didReceiveChallenge(pf::net::URLSession& session, URLSessionTask& task,
                                              const pf::net::AuthenticationChallenge& challenge,
                                              ChallengeCompletion completion) {
  PF_DCHECK_ON_QUEUE(operationQueue_->isCurrent());
  auto disposition = pf::net::ChallengeDisposition::PerformDefaultHandling;
  std::optional<pf::net::URLCredential> credential;
  // Works like the session-level challenge but with the task's own block. That block also gets the
  // task, so it can decide for each request separately.
  if (auto block = blocks_->get(&Blocks::taskDidReceiveAuthenticationChallenge)) {
    disposition = block(session, sharedTask(task), challenge, &credential);
  } else {
    disposition = answerWithPolicy(securityPolicy(), challenge, &credential);
  }
  if (completion) completion(disposition, std::move(credential));
}

void HTURLSessionManager::willPerformHTTPRedirection(pf::net::URLSession& session, URLSessionTask& task,
                                                     const pf::net::URLResponse& response,
                                                     const pf::net::URLRequest& proposed,
                                                     std::function<void(std::optional<pf::net::URLRequest>)> completion) {
  PF_DCHECK_ON_QUEUE(operationQueue_->isCurrent());
  // Starts with the proposed request, so redirects are followed unless a block decides otherwise.
  // A block that returns no request stops at the redirect.
  std::optional<pf::net::URLRequest> next = proposed;
  if (auto block = blocks_->get(&Blocks::taskWillPerformHTTPRedirection)) {
    next = block(session, sharedTask(task), response, proposed);
  }
  if (completion) completion(std::move(next));
}

void HTURLSessionManager::needNewBodyStream(pf::net::URLSession& session, URLSessionTask& task,
                                            std::function<void(std::shared_ptr<pf::net::BodyStream>)> completion) {
  // The platform's streams cannot be copied, so without the block there is
  // no new stream.
  std::shared_ptr<pf::net::BodyStream> stream;
  if (auto block = blocks_->get(&Blocks::taskNeedNewBodyStream)) stream = block(session, sharedTask(task));
  // Completes even when there is no stream, so that the session gets an answer and does not wait
  // for one.
  if (completion) completion(std::move(stream));
}

void HTURLSessionManager::didSendBodyData(pf::net::URLSession& session, URLSessionTask& task, std::int64_t bytesSent,
                                          std::int64_t totalBytesSent, std::int64_t totalBytesExpectedToSend) {
  PF_DCHECK_ON_QUEUE(operationQueue_->isCurrent());
  std::int64_t expected = totalBytesExpectedToSend;
  // The session's figure wins when there is one; the header only fills in for an unknown length.
  // The delegate and the block get the same adjusted number.
  if (expected == pf::net::URLResponse::kUnknownLength) {
    if (auto length = contentLengthOf(task.originalRequest())) expected = *length;
  }
  TaskPtr t = sharedTask(task);
  if (auto delegate = table_->find(task)) delegate->didSendBodyData(session, t, bytesSent, totalBytesSent, expected);
  if (auto block = blocks_->get(&Blocks::taskDidSendBodyData)) block(session, t, bytesSent, totalBytesSent, expected);
}

void HTURLSessionManager::didComplete(pf::net::URLSession& session, URLSessionTask& task, const pf::ErrorPtr& error) {
  PF_DCHECK_ON_QUEUE(operationQueue_->isCurrent());
  TaskPtr t = sharedTask(task);
  // The delegate finishes while its entry still exists. The removal then ends the entry's hold on
  // the manager, so it must not happen before the delegate has been told. The task is absent from
  // the table when the block below runs.
  if (auto delegate = table_->find(task)) {
    delegate->didComplete(session, t, error);
    table_->remove(task);
  }
  // Reached after the manager may have lost its last outside reference. `blocks_` is still valid
  // because SessionDelegate holds the manager for the length of this call; a direct caller needs a
  // reference of its own.
  if (auto block = blocks_->get(&Blocks::taskDidComplete)) block(session, t, error);
}

void HTURLSessionManager::didReceiveResponse(pf::net::URLSession& session, URLSessionTask& task,
                                             const pf::net::URLResponse& response,
                                             std::function<void(pf::net::ResponseDisposition)> completion) {
  PF_DCHECK_ON_QUEUE(operationQueue_->isCurrent());
  // Without a block the load goes on. A block can choose another disposition, which is passed to
  // the session unchanged.
  auto disposition = pf::net::ResponseDisposition::Allow;
  if (auto block = blocks_->get(&Blocks::dataTaskDidReceiveResponse)) {
    disposition = block(session, sharedTask(task), response);
  }
  if (completion) completion(disposition);
}

void HTURLSessionManager::didReceiveData(pf::net::URLSession& session, URLSessionTask& task, std::string_view data) {
  PF_DCHECK_ON_QUEUE(operationQueue_->isCurrent());
  TaskPtr t = sharedTask(task);
  // The delegate takes the bytes before the block sees them. `data` is a view that owns nothing,
  // so a block that wants to keep the bytes has to copy them.
  if (auto delegate = table_->find(task)) delegate->didReceiveData(session, t, data);
  if (auto block = blocks_->get(&Blocks::dataTaskDidReceiveData)) block(session, t, data);
}

void HTURLSessionManager::didFinishDownloading(pf::net::URLSession& session, URLSessionTask& task,
                                               const pf::URL& location) {
  PF_DCHECK_ON_QUEUE(operationQueue_->isCurrent());
  TaskPtr t = sharedTask(task);
  // The manager-wide block goes first. If it names a location, the file is moved there before this
  // method returns and the task's own destination is not asked. If it returns none, or no block is
  // set, the task delegate handles the file.
  if (auto block = blocks_->get(&Blocks::downloadTaskDidFinishDownloading)) {
    if (std::optional<pf::URL> destination = block(session, t, location)) {
      pf::ErrorPtr error;
      if (!pf::FileManager::moveItem(location.path(), destination->path(), &error)) {
        // The download itself does not fail when the move does: the failure is announced only by
        // this notification, which carries the error's user info. Observers get the task as the
        // sender.
        pf::NotificationCenter::defaultCenter().post(HTURLSessionDownloadTaskDidFailToMoveFileNotification, t.get(),
                                                     error ? error->userInfo() : pf::Value());
      }
      // Leaves whether or not the move worked, so the task delegate is not told about a file that
      // the block has claimed.
      return;
    }
  }
  if (auto delegate = table_->find(task)) delegate->didFinishDownloading(session, t, location);
}

void HTURLSessionManager::didWriteData(pf::net::URLSession& session, URLSessionTask& task, std::int64_t bytesWritten,
                                       std::int64_t totalBytesWritten, std::int64_t totalBytesExpectedToWrite) {
  PF_DCHECK_ON_QUEUE(operationQueue_->isCurrent());
  TaskPtr t = sharedTask(task);
  // The delegate is updated before the block, so a block that reads the task's progress sees this
  // step included.
  if (auto delegate = table_->find(task)) {
    delegate->didWriteData(session, t, bytesWritten, totalBytesWritten, totalBytesExpectedToWrite);
  }
  if (auto block = blocks_->get(&Blocks::downloadTaskDidWriteData)) {
    block(session, t, bytesWritten, totalBytesWritten, totalBytesExpectedToWrite);
  }
}

void HTURLSessionManager::didBecomeDownloadTask(pf::net::URLSession& session, const TaskPtr& dataTask,
                                                const TaskPtr& downloadTask) {
  if (auto delegate = delegateForTask(dataTask)) {
    // The same delegate goes from the data task to the download task, and its completion handler
    // and progress go with it. `delegate` keeps it alive between the removal and the new entry.
    // The old entry's hold on the manager ends here, and the new entry gets its own when the
    // download task changes to running.
    removeDelegateForTask(dataTask);
    setDelegate(delegate, downloadTask);
  }
  if (auto block = blocks_->get(&Blocks::dataTaskDidBecomeDownloadTask)) block(session, dataTask, downloadTask);
}

void HTURLSessionManager::willCacheResponse(pf::net::URLSession& session, const TaskPtr& dataTask,
                                            const pf::net::CachedURLResponse& proposed,
                                            std::function<void(std::optional<pf::net::CachedURLResponse>)> completion) {
  PF_DCHECK_ON_QUEUE(operationQueue_->isCurrent());
  // The proposed response is kept unless a block returns a replacement, or nothing to store
  // nothing.
  std::optional<pf::net::CachedURLResponse> cached = proposed;
  if (auto block = blocks_->get(&Blocks::dataTaskWillCacheResponse)) cached = block(session, dataTask, proposed);
  if (completion) completion(std::move(cached));
}

void HTURLSessionManager::didFinishEventsForBackgroundURLSession(pf::net::URLSession& session) {
  PF_DCHECK_ON_QUEUE(operationQueue_->isCurrent());
  auto block = blocks_->get(&Blocks::didFinishEventsForBackgroundURLSession);
  if (!block) return;
  // The block runs later on the main queue, so the lambda holds the session and a copy of the
  // block. Replacing the block or releasing the manager in the meantime does not affect the
  // pending call.
  std::shared_ptr<pf::net::URLSession> held = session.shared_from_this();
  pf::dispatch::async(pf::dispatch::mainQueue(), [block, held] { block(*held); });
}

void HTURLSessionManager::didResumeAtOffset(pf::net::URLSession& session, const TaskPtr& downloadTask,
                                            std::int64_t fileOffset, std::int64_t expectedTotalBytes) {
  PF_DCHECK_ON_QUEUE(operationQueue_->isCurrent());
  // The delegate learns the starting offset, so its progress can count the part already on disk;
  // the block is told afterwards.
  if (auto delegate = delegateForTask(downloadTask)) {
    delegate->didResumeAtOffset(session, downloadTask, fileOffset, expectedTotalBytes);
  }
  if (auto block = blocks_->get(&Blocks::downloadTaskDidResume)) {
    block(session, downloadTask, fileOffset, expectedTotalBytes);
  }
}

// ---- description and copies ----

std::string HTURLSessionManager::description() const {
  char text[160];
  // snprintf cuts a text that does not fit at 159 characters and still terminates it, so a long
  // class name shortens the result and does not overrun the buffer.
  std::snprintf(text, sizeof text, "<%s: %p, session: <NSURLSession: %p>, operationQueue: <NSOperationQueue: %p>>",
                className(), static_cast<const void*>(this), static_cast<const void*>(session_.get()),
                static_cast<const void*>(operationQueue_.get()));
  return text;
}

std::shared_ptr<HTURLSessionManager> HTURLSessionManager::copy() const {
  // The copy shares only the configuration, read from the live session. It gets its own session,
  // queue and table and starts with the default serialiser and policy, so blocks, completion queue
  // and running tasks are not carried over.
  return initWithSessionConfiguration(session_->configuration());
}

pf::Value HTURLSessionManager::encodeWithCoder() const {
  pf::Value archive = pf::Value::dictionary();
  // Only the configuration is archived. The key has to match the one read in initWithCoder(), and
  // the rest of a restored manager has its default values, as with copy().
  archive.set("sessionConfiguration", internal::encodeSessionConfiguration(session_->configuration()));
  return archive;
}

std::shared_ptr<HTURLSessionManager> HTURLSessionManager::initWithCoder(const pf::Value& archive) {
  return initWithSessionConfiguration(internal::decodeSessionConfiguration(archive.get("sessionConfiguration")));
}

}  // namespace http

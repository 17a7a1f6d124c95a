#include "platform/foundation/RunLoop.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string_view>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NoDestructor.h"

namespace pf {

const RunLoop::Mode& RunLoop::kDefaultMode = *new RunLoop::Mode(RunLoop::kDefaultModeName);
const RunLoop::Mode& RunLoop::kCommonModes = *new RunLoop::Mode(RunLoop::kCommonModesName);

namespace {

// Compared against instead of kCommonModes: loops of threads that outlive
// static destruction (the dispatch timer thread) must not read a destroyed
// global string.
constexpr std::string_view kCommonName = RunLoop::kCommonModesName;

constexpr double kInfinity = std::numeric_limits<double>::infinity();
// runUntil looks at its predicate at least this often while waiting.
constexpr double kPredicateSlice = 0.01;

bool inMode(const std::vector<RunLoop::Mode>& modes, const RunLoop::Mode& mode) {
  for (const auto& m : modes) {
    if (m == mode || m == kCommonName) return true;
  }
  return false;
}

// Each thread's id, read once. A child forked by this thread starts with a
// copy of the parent's value, which the fork handler clears.
thread_local pid_t t_tid = 0;

pid_t selfTid() {
  if (t_tid == 0) {
    [[maybe_unused]] static const int forkHandler =
        pthread_atfork(nullptr, nullptr, [] { t_tid = 0; });
    t_tid = gettid();
  }
  return t_tid;
}

// 0 until markMainThread(): the process's initial thread (tid == pid) is main.
std::atomic<pid_t> g_mainTid{0};

// The loop's wake-up descriptor. Shared with the clock's advance listener,
// which may still hold it for a moment after the loop is gone.
struct Waker {
  int fd;
  Waker() : fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (fd < 0) logf("RunLoop: eventfd failed: %s", std::strerror(errno));
  }
  ~Waker() {
    if (fd >= 0) close(fd);
  }
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;
  void wake() const {
    std::uint64_t one = 1;
    // EAGAIN means the counter is already non-zero: the loop will wake anyway.
    [[maybe_unused]] ssize_t n = write(fd, &one, sizeof one);
  }
  void drain() const {
    std::uint64_t value = 0;
    [[maybe_unused]] ssize_t n = read(fd, &value, sizeof value);
  }
};

struct PerformItem {
  double due;
  // Served in every mode (most performs): `modes` is then left empty.
  bool common;
  std::vector<RunLoop::Mode> modes;
  std::function<void()> fn;
};

bool inMode(const PerformItem& p, const RunLoop::Mode& mode) {
  return p.common || inMode(p.modes, mode);
}

struct FdSource {
  int fd;
  short events;
  std::vector<RunLoop::Mode> modes;
  std::shared_ptr<std::function<void(short)>> fn;
};

struct ObserverEntry {
  unsigned activities;
  std::vector<RunLoop::Mode> modes;
  std::shared_ptr<std::function<void(RunLoop::Activity)>> fn;
};

// The descriptors a wait polls (the wake-up descriptor first), kept by the
// loop's thread between turns: rebuilt only when the sources or the mode
// changed since.
struct PollSet {
  std::vector<pollfd> fds;
  std::vector<std::uint64_t> ids;
  std::uint64_t change = ~std::uint64_t{0};
  RunLoop::Mode mode;
};

// One observer as the loop's thread keeps it between changes of the table.
struct CachedObserver {
  std::uint64_t id;
  unsigned activities;
  std::shared_ptr<std::function<void(RunLoop::Activity)>> fn;
};

}  // namespace

struct RunLoop::State {
  mutable Mutex mutex;
  std::shared_ptr<Waker> waker = std::make_shared<Waker>();
  std::uint64_t advanceListener = 0;
  std::uint64_t deadlineSource = 0;
  bool isMain = false;
  pid_t ownerTid = 0;
  std::atomic<bool> stopRequested{false};
  // Set (under `mutex`) once a turn found no perform ready and is about to
  // wait; cleared when the wait ends. A perform queued from another thread
  // wakes the loop only while it is set: a loop that is awake looks at its
  // performs again before it waits, so the write to the wake-up descriptor
  // (and the wait it would cut short later) is saved.
  std::atomic<bool> sleeping{false};

  std::uint64_t nextId PF_GUARDED_BY(mutex) = 1;
  std::map<std::uint64_t, PerformItem> performs PF_GUARDED_BY(mutex);
  std::vector<std::shared_ptr<Timer>> timers PF_GUARDED_BY(mutex);
  std::map<std::uint64_t, FdSource> fdSources PF_GUARDED_BY(mutex);
  std::map<std::uint64_t, ObserverEntry> observers PF_GUARDED_BY(mutex);
  // Counts observer removals (changed under `mutex`): a notification whose
  // list was taken before a removal looks each observer up again.
  std::atomic<std::uint64_t> observerRemovals{0};
  // Counts every change of the observer table (under `mutex`), and how many
  // observers it holds: a turn reads these two words instead of the table.
  std::atomic<std::uint64_t> observerChanges{0};
  std::atomic<std::size_t> observerCount{0};
  // The loop's own thread only: the observers of `observedMode` as the table
  // was at `observedChange`, checked against the mode for the run numbered
  // `observedRun`. Several notifications a turn read it without a lock. A
  // list replaced while a notification walks it (a nested run, a removal
  // from a callback) is kept in `retiredObserved` until no walk is left.
  std::uint64_t observedChange = ~std::uint64_t{0};
  std::uint64_t observedRun = 0;
  Mode observedMode;
  std::unique_ptr<const std::vector<CachedObserver>> observed;
  std::vector<std::unique_ptr<const std::vector<CachedObserver>>> retiredObserved;
  int notifying = 0;
  // The loop's own thread only: a number for each run (nested ones too),
  // and the run in progress.
  std::uint64_t runs = 0;
  std::uint64_t currentRun = 0;
  std::vector<Mode> modeStack PF_GUARDED_BY(mutex);

  // Counts every change of the timers that may move the next fire date (a
  // timer added, invalidated, given a date or a mode, starting or ending a
  // firing), and how many the table holds. A turn reads these words instead
  // of walking the timers: the loop's thread keeps the earliest date of the
  // timers of `timerCacheMode` as they were at `timerCacheChange`.
  std::atomic<std::uint64_t> timerChanges{0};
  std::atomic<std::size_t> timerCount{0};
  std::uint64_t timerCacheChange = ~std::uint64_t{0};
  std::uint64_t timerCacheRun = 0;
  Mode timerCacheMode;
  double timerCacheDate = kInfinity;
  // Counts every change of the descriptor sources (under `mutex`), so that
  // `pollSet` is rebuilt only after one. Taken by a wait while it runs: a
  // nested run in a callback builds its own.
  std::atomic<std::uint64_t> fdChanges{0};
  PollSet pollSet;
  // The loop's thread only: the list of due performs a turn sorts, kept for
  // its capacity.
  std::vector<std::pair<double, std::uint64_t>> dueSpare;
};

// ---------------------------------------------------------------------------
// Creation and the thread's loops

RunLoop::RunLoop(Tag) : state_(std::make_unique<State>()) {}

RunLoop::~RunLoop() {
  if (state_->advanceListener) Clock::removeAdvanceListener(state_->advanceListener);
  if (state_->deadlineSource) Clock::removeDeadlineSource(state_->deadlineSource);
}

std::shared_ptr<RunLoop> RunLoop::create(bool isMain) {
  auto loop = std::make_shared<RunLoop>(Tag{});
  loop->state_->isMain = isMain;
  loop->state_->ownerTid = isMain ? 0 : selfTid();
  // Virtual time moves without any descriptor becoming ready: the clock tells
  // every loop, which then looks at its timers and delayed performs again.
  std::shared_ptr<Waker> waker = loop->state_->waker;
  loop->state_->advanceListener = Clock::addAdvanceListener([waker] { waker->wake(); });
  // Its timers and delayed performs are what tests wait to see armed before
  // they move a virtual clock. The source is removed before the state goes.
  State* state = loop->state_.get();
  loop->state_->deadlineSource = Clock::addDeadlineSource([state](std::vector<double>& dates) {
    std::vector<std::shared_ptr<Timer>> timers;
    {
      MutexLock lock(state->mutex);
      timers = state->timers;
      for (const auto& [id, item] : state->performs) {
        if (item.due > -kInfinity) dates.push_back(item.due);
      }
    }
    for (const auto& t : timers) {
      MutexLock lock(t->mutex_);
      if (t->valid_) dates.push_back(t->fireDate_);
    }
  });
  return loop;
}

bool RunLoop::isMainThread() {
  pid_t main = g_mainTid.load(std::memory_order_acquire);
  return selfTid() == (main ? main : getpid());
}

void RunLoop::markMainThread() { g_mainTid.store(selfTid(), std::memory_order_release); }

RunLoop& RunLoop::main() {
  // Never destroyed: other threads may perform onto it until the very end.
  static std::shared_ptr<RunLoop>* loop = new std::shared_ptr<RunLoop>(create(true));
  return **loop;
}

RunLoop& RunLoop::current() {
  if (isMainThread()) return main();
  PF_THREAD_EXIT_DESTRUCTOR_BEGIN
  thread_local std::shared_ptr<RunLoop> loop;
  PF_THREAD_EXIT_DESTRUCTOR_END
  if (!loop) loop = create(false);
  return *loop;
}

bool RunLoop::ownedByCallingThread() const {
  return state_->isMain ? isMainThread() : state_->ownerTid == selfTid();
}

// ---------------------------------------------------------------------------
// Cross-thread controls

void RunLoop::wakeUp() { state_->waker->wake(); }

void RunLoop::stop() {
  state_->stopRequested.store(true);
  wakeUp();
}

RunLoop::Mode RunLoop::currentMode() const {
  MutexLock lock(state_->mutex);
  return state_->modeStack.empty() ? Mode() : state_->modeStack.back();
}

bool RunLoop::isRunning() const {
  MutexLock lock(state_->mutex);
  return !state_->modeStack.empty();
}

namespace {

// A delay of 0 is due at once, whatever the clock says later (even when a
// test swaps clocks in between).
double dueAfter(double delaySeconds) { return delaySeconds > 0 ? Clock::monotonic() + delaySeconds : -kInfinity; }

}  // namespace

std::uint64_t RunLoop::perform(std::function<void()> fn, double delaySeconds) {
  return addPerform(std::move(fn), dueAfter(delaySeconds), true, {});
}

std::uint64_t RunLoop::performAt(std::function<void()> fn, double monotonicDate) {
  // A date already reached is due at once, as a delay of 0.
  return addPerform(std::move(fn), monotonicDate > Clock::monotonic() ? monotonicDate : -kInfinity, true, {});
}

std::uint64_t RunLoop::perform(std::function<void()> fn, double delaySeconds,
                               std::vector<Mode> modes) {
  // A perform in no mode at all would never run: take it as meant for every mode.
  bool common = modes.empty() || std::any_of(modes.begin(), modes.end(), [](const Mode& m) {
                  return m == kCommonName;
                });
  if (common) modes = {};
  return addPerform(std::move(fn), dueAfter(delaySeconds), common, std::move(modes));
}

std::uint64_t RunLoop::addPerform(std::function<void()> fn, double due, bool common,
                                  std::vector<Mode> modes) {
  if (!fn) return 0;
  std::uint64_t id;
  bool wake;
  {
    MutexLock lock(state_->mutex);
    id = state_->nextId++;
    state_->performs.emplace(id, PerformItem{due, common, std::move(modes), std::move(fn)});
    // The first perform that finds the loop waiting wakes it; the loop looks
    // at every perform again before it waits once more.
    wake = state_->sleeping.exchange(false);
  }
  // The loop's own thread is not waiting, and the loop looks at every
  // source again before it waits: only another thread needs to wake it.
  if (wake && !ownedByCallingThread()) wakeUp();
  return id;
}

bool RunLoop::cancelPerform(std::uint64_t id) {
  std::function<void()> dropped;  // destroyed outside the lock
  MutexLock lock(state_->mutex);
  auto it = state_->performs.find(id);
  if (it == state_->performs.end()) return false;
  dropped = std::move(it->second.fn);
  state_->performs.erase(it);
  return true;
}

// ---------------------------------------------------------------------------
// Timers

RunLoop::Timer::Timer(Tag, std::weak_ptr<RunLoop> loop, double fireDate, double interval,
                      std::function<void(Timer&)> fn, Mode mode)
    : loop_(std::move(loop)),
      fireDate_(fireDate),
      interval_(interval),
      fn_(std::make_shared<std::function<void(Timer&)>>(std::move(fn))),
      modes_{std::move(mode)} {}

void RunLoop::Timer::invalidate() {
  std::shared_ptr<std::function<void(Timer&)>> dropped;  // destroyed with no lock held
  {
    MutexLock lock(mutex_);
    if (!valid_) return;
    valid_ = false;
    dropped = std::move(fn_);
  }
  if (auto loop = loop_.lock()) {
    std::shared_ptr<Timer> self;  // the loop's reference, released after the lock
    MutexLock lock(loop->state_->mutex);
    auto& timers = loop->state_->timers;
    auto it = std::find_if(timers.begin(), timers.end(),
                           [this](const std::shared_ptr<Timer>& t) { return t.get() == this; });
    if (it != timers.end()) {
      self = std::move(*it);
      timers.erase(it);
      loop->state_->timerCount.store(timers.size());
    }
    loop->timersChanged();
  }
}

bool RunLoop::Timer::isValid() const {
  MutexLock lock(mutex_);
  return valid_;
}

double RunLoop::Timer::fireDate() const {
  MutexLock lock(mutex_);
  return fireDate_;
}

void RunLoop::Timer::setFireDate(double monotonicSeconds) {
  {
    MutexLock lock(mutex_);
    fireDate_ = monotonicSeconds;
  }
  if (auto loop = loop_.lock()) {
    loop->timersChanged();
    if (!loop->ownedByCallingThread()) loop->wakeUp();
  }
}

double RunLoop::Timer::interval() const {
  MutexLock lock(mutex_);
  return interval_;
}

std::shared_ptr<RunLoop::Timer> RunLoop::addTimer(double interval, bool repeats,
                                                  std::function<void(Timer&)> fn,
                                                  const Mode& mode) {
  double delay = interval > 0 ? interval : 0;
  double repeat = repeats && interval > 0 ? interval : 0;
  auto timer = std::make_shared<Timer>(Timer::Tag{}, weak_from_this(), Clock::monotonic() + delay,
                                       repeat, std::move(fn), mode);
  {
    MutexLock lock(state_->mutex);
    state_->timers.push_back(timer);
    state_->timerCount.store(state_->timers.size());
    timersChanged();
  }
  if (!ownedByCallingThread()) wakeUp();
  return timer;
}

void RunLoop::addTimer(const std::shared_ptr<Timer>& timer, const Mode& mode) {
  if (!timer || timer->loop_.lock().get() != this) {
    log("RunLoop: a timer can only be added to a mode of its own loop");
    return;
  }
  {
    MutexLock lock(timer->mutex_);
    if (!timer->valid_) return;
    if (std::find(timer->modes_.begin(), timer->modes_.end(), mode) == timer->modes_.end()) {
      timer->modes_.push_back(mode);
    }
  }
  timersChanged();
  if (!ownedByCallingThread()) wakeUp();
}

void RunLoop::timersChanged() { state_->timerChanges.fetch_add(1, std::memory_order_acq_rel); }

double RunLoop::nextTimerDate(const Mode& mode) {
  // On the loop's own thread, twice a turn: the timers are walked only after
  // one of them changed (or the run's mode did).
  State& st = *state_;
  if (st.timerCount.load(std::memory_order_acquire) == 0) return kInfinity;
  if (st.timerCacheRun != st.currentRun) {
    if (st.timerCacheMode != mode) st.timerCacheChange = ~std::uint64_t{0};
    st.timerCacheRun = st.currentRun;
  }
  // Read before the walk: a change made meanwhile is walked again next time.
  const std::uint64_t changes = st.timerChanges.load(std::memory_order_acquire);
  if (changes == st.timerCacheChange) return st.timerCacheDate;
  double next = kInfinity;
  {
    MutexLock lock(st.mutex);
    for (auto& t : st.timers) {
      MutexLock timerLock(t->mutex_);
      if (t->valid_ && !t->firing_ && inMode(t->modes_, mode)) next = std::min(next, t->fireDate_);
    }
  }
  if (st.timerCacheMode != mode) st.timerCacheMode = mode;
  st.timerCacheChange = changes;
  st.timerCacheDate = next;
  return next;
}

void RunLoop::fireTimers(const Mode& mode) {
  if (state_->timerCount.load(std::memory_order_acquire) == 0) return;
  // The time BeforeTimers was announced at, shared with its observers.
  const double now = activityTime();
  if (nextTimerDate(mode) > now) return;
  std::vector<std::shared_ptr<Timer>> timers;
  {
    MutexLock lock(state_->mutex);
    timers = state_->timers;
  }
  std::vector<std::pair<double, std::shared_ptr<Timer>>> due;
  for (auto& t : timers) {
    MutexLock lock(t->mutex_);
    if (t->valid_ && !t->firing_ && t->fireDate_ <= now && inMode(t->modes_, mode)) {
      due.emplace_back(t->fireDate_, t);
    }
  }
  std::stable_sort(due.begin(), due.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [date, t] : due) {
    std::shared_ptr<std::function<void(Timer&)>> fn;
    double scheduled;
    {
      MutexLock lock(t->mutex_);
      // An earlier callback of this turn may have invalidated or moved it.
      if (!t->valid_ || t->firing_ || t->fireDate_ > now || !inMode(t->modes_, mode)) continue;
      fn = t->fn_;
      t->firing_ = true;
      if (t->interval_ > 0) {
        // Fire once, then move to the next date on the timer's grid that is
        // still in the future.
        double behind = std::floor((now - t->fireDate_) / t->interval_) + 1;
        t->fireDate_ += behind * t->interval_;
      }
      scheduled = t->fireDate_;
    }
    timersChanged();
    if (fn && *fn) (*fn)(*t);
    endStretch();
    bool expire = false;
    {
      MutexLock lock(t->mutex_);
      t->firing_ = false;
      // A one-shot timer ends after firing, unless its callback set a new date.
      expire = t->interval_ <= 0 && t->valid_ && t->fireDate_ == scheduled;
    }
    timersChanged();
    if (expire) t->invalidate();
  }
}

// ---------------------------------------------------------------------------
// Descriptor sources and observers

std::uint64_t RunLoop::addFdSource(int fd, short events, std::function<void(short revents)> fn,
                                   const Mode& mode) {
  if (fd < 0 || !fn) {
    logf("RunLoop: cannot watch descriptor %d", fd);
    return 0;
  }
  std::uint64_t id;
  {
    MutexLock lock(state_->mutex);
    id = state_->nextId++;
    state_->fdSources.emplace(
        id,
        FdSource{fd, events, {mode}, std::make_shared<std::function<void(short)>>(std::move(fn))});
    state_->fdChanges.fetch_add(1, std::memory_order_acq_rel);
  }
  if (!ownedByCallingThread()) wakeUp();
  return id;
}

void RunLoop::removeFdSource(std::uint64_t id) {
  std::shared_ptr<std::function<void(short)>> dropped;
  MutexLock lock(state_->mutex);
  auto it = state_->fdSources.find(id);
  if (it == state_->fdSources.end()) return;
  dropped = std::move(it->second.fn);
  state_->fdSources.erase(it);
  state_->fdChanges.fetch_add(1, std::memory_order_acq_rel);
}

bool RunLoop::setFdSourceEvents(std::uint64_t id, short events) {
  {
    MutexLock lock(state_->mutex);
    auto it = state_->fdSources.find(id);
    if (it == state_->fdSources.end()) return false;
    if (it->second.events == events) return true;
    it->second.events = events;
    state_->fdChanges.fetch_add(1, std::memory_order_acq_rel);
  }
  // A loop already waiting on the old events looks again.
  if (!ownedByCallingThread()) wakeUp();
  return true;
}

std::uint64_t RunLoop::addObserver(unsigned activities, std::function<void(Activity)> fn,
                                   const Mode& mode) {
  if (!fn) return 0;
  MutexLock lock(state_->mutex);
  std::uint64_t id = state_->nextId++;
  state_->observers.emplace(
      id, ObserverEntry{
              activities, {mode}, std::make_shared<std::function<void(Activity)>>(std::move(fn))});
  state_->observerCount.store(state_->observers.size());
  state_->observerChanges.fetch_add(1);
  return id;
}

void RunLoop::removeObserver(std::uint64_t id) {
  std::shared_ptr<std::function<void(Activity)>> dropped;
  std::unique_ptr<const std::vector<CachedObserver>> droppedList;
  MutexLock lock(state_->mutex);
  auto it = state_->observers.find(id);
  if (it == state_->observers.end()) return;
  dropped = std::move(it->second.fn);
  state_->observers.erase(it);
  state_->observerCount.store(state_->observers.size());
  state_->observerRemovals.fetch_add(1);
  state_->observerChanges.fetch_add(1);
  // Removed on the loop's own thread: its callback goes now, not at the next
  // notification (a list a notification is walking stays alive through it).
  if (ownedByCallingThread()) {
    if (state_->notifying > 0) {
      state_->retiredObserved.push_back(std::move(state_->observed));
    } else {
      droppedList = std::move(state_->observed);
    }
    state_->observedChange = ~std::uint64_t{0};
  }
}

double RunLoop::readActivityTime() {
  phaseNow_ = Clock::monotonic();
  phaseNowRead_ = true;
  return phaseNow_;
}

// Out of line, with the look-up below, so that a notification's common path
// stays a short function: it runs several times every turn.
__attribute__((noinline)) void RunLoop::refreshObservers(const Mode& mode) {
  State& st = *state_;
  if (st.observedRun != st.currentRun) {
    // Another run (or the same after a nested one): its mode may differ.
    if (st.observedMode != mode) st.observedChange = ~std::uint64_t{0};
    st.observedRun = st.currentRun;
  }
  if (st.observedChange == st.observerChanges.load(std::memory_order_acquire)) return;
  auto list = std::make_unique<std::vector<CachedObserver>>();
  {
    MutexLock lock(st.mutex);
    for (auto& [id, o] : st.observers) {
      if (inMode(o.modes, mode)) list->push_back(CachedObserver{id, o.activities, o.fn});
    }
    st.observedChange = st.observerChanges.load();
  }
  if (st.observedMode != mode) st.observedMode = mode;
  if (st.notifying > 0 && st.observed) st.retiredObserved.push_back(std::move(st.observed));
  st.observed = std::move(list);
}

__attribute__((noinline)) bool RunLoop::observerRemoved(std::uint64_t id) {
  MutexLock lock(state_->mutex);
  return state_->observers.find(id) == state_->observers.end();
}

void RunLoop::notifyObservers(Activity activity, const Mode& mode) {
  // Several times a turn, on the loop's own thread. Without observers this is
  // one atomic read; with them, the list filtered for the mode is rebuilt
  // only after the table changed, and looked up again only after a removal.
  State& st = *state_;
  if (st.observerCount.load(std::memory_order_acquire) == 0) {
    if (st.observed && st.notifying == 0) {
      st.observed.reset();
      st.observedChange = ~std::uint64_t{0};
    }
    return;
  }
  if (st.observedRun != st.currentRun ||
      st.observedChange != st.observerChanges.load(std::memory_order_acquire)) {
    refreshObservers(mode);
  }
  const std::vector<CachedObserver>* list = st.observed.get();
  if (!list) return;
  struct Walk {
    State& st;
    explicit Walk(State& s) : st(s) { ++st.notifying; }
    ~Walk() {
      if (--st.notifying == 0 && !st.retiredObserved.empty()) st.retiredObserved.clear();
    }
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;
  } walk(st);
  const std::uint64_t removals = st.observerRemovals.load(std::memory_order_acquire);
  for (const CachedObserver& observer : *list) {
    if (!(observer.activities & activity)) continue;
    // An earlier observer (or another thread) may have removed this one.
    if (st.observerRemovals.load(std::memory_order_acquire) != removals && observerRemoved(observer.id)) {
      continue;
    }
    // An observer that asked for the time took it or shared it; one that did
    // not may have done work of its own (a whole round of another event
    // source, say), after which the time must be read again.
    phaseAsked_ = false;
    (*observer.fn)(activity);
    if (!phaseAsked_) phaseNowRead_ = false;
  }
}

// ---------------------------------------------------------------------------
// One turn

bool RunLoop::runPerforms(const Mode& mode, std::uint64_t boundary, bool justOne) {
  State& st = *state_;
  // The time BeforeSources was announced at, shared with its observers.
  const double now = activityTime();
  // Taken for this turn: a nested run in a perform uses a list of its own.
  std::vector<std::pair<double, std::uint64_t>> due = std::move(st.dueSpare);
  due.clear();
  {
    MutexLock lock(st.mutex);
    for (auto& [id, p] : st.performs) {
      if (id >= boundary) break;  // queued during this turn: the next turn runs it
      if (p.due <= now && inMode(p, mode)) due.emplace_back(p.due, id);
    }
  }
  if (due.size() > 1) std::sort(due.begin(), due.end());
  bool handled = false;
  for (auto& [date, id] : due) {
    std::function<void()> fn;
    {
      // Cancelled meanwhile, or already run by a nested run of the loop.
      MutexLock lock(st.mutex);
      auto it = st.performs.find(id);
      if (it == st.performs.end()) continue;
      fn = std::move(it->second.fn);
      st.performs.erase(it);
    }
    fn();
    endStretch();
    handled = true;
    if (justOne) break;
  }
  st.dueSpare = std::move(due);
  return handled;
}

double RunLoop::waitSeconds(const Mode& mode, double clockDeadline, double realDeadline, double realNow,
                            double slice) {
  State& st = *state_;
  if (st.stopRequested.load()) return 0;
  double nextDue = clockDeadline;
  {
    MutexLock lock(st.mutex);
    for (auto& [id, p] : st.performs) {
      if (p.due < nextDue && inMode(p, mode)) {
        nextDue = p.due;
        if (nextDue == -kInfinity) break;  // one is ready: no need to look further
      }
    }
    // Nothing is ready to run: from here on, a perform queued by another
    // thread wakes the loop (see `sleeping`).
    if (nextDue > -kInfinity) st.sleeping.store(true);
  }
  if (nextDue > -kInfinity) nextDue = std::min(nextDue, nextTimerDate(mode));
  double wait = kInfinity;
  if (nextDue < kInfinity) {
    const double now = nextDue == -kInfinity ? 0 : Clock::monotonic();
    // The fresher reading becomes the stretch's own: something the shared
    // one did not see as due may be due by now, and the next turn must see
    // it so (else a turn that need not wait would look at a time that never
    // moves).
    if (nextDue > -kInfinity) {
      phaseNow_ = now;
      phaseNowRead_ = true;
    }
    if (nextDue <= now) {
      wait = 0;
    } else if (!Clock::current().isVirtual()) {
      wait = nextDue - now;
    }
    // Under a virtual clock nothing becomes due while we wait unless someone
    // advances the clock, and that wakes us: wait for real time limits only.
  }
  if (realDeadline < kInfinity) {
    wait = std::min(wait, realDeadline - (realNow >= 0 ? realNow : Clock::realMonotonic()));
  }
  wait = std::min(wait, slice);
  return std::max(wait, 0.0);
}

namespace {

// Fills `ts` with `seconds` (capped at a day: nothing waits longer than that
// without looking again), rounded up so that a timer is due when the wait
// ends, not a hair before.
void toTimespec(double seconds, timespec& ts) {
  const double t = std::min(seconds, 86400.0);
  ts.tv_sec = static_cast<time_t>(t);
  ts.tv_nsec = static_cast<long>(std::ceil((t - static_cast<double>(ts.tv_sec)) * 1e9));
  if (ts.tv_nsec >= 1'000'000'000L) {
    ts.tv_sec += 1;
    ts.tv_nsec -= 1'000'000'000L;
  }
}

}  // namespace

bool RunLoop::pollAndServe(const Mode& mode, double timeoutSeconds, bool justOne, double realNow) {
  State& st = *state_;
  // Taken for this wait and given back when it ends, on every path.
  struct Taken {
    State& st;
    PollSet set;
    explicit Taken(State& s) : st(s), set(std::move(s.pollSet)) {}
    ~Taken() { st.pollSet = std::move(set); }
    Taken(const Taken&) = delete;
    Taken& operator=(const Taken&) = delete;
  } taken(st);
  PollSet& set = taken.set;
  // Read before the table: a change made meanwhile is built again next time.
  const std::uint64_t changes = st.fdChanges.load(std::memory_order_acquire);
  if (set.fds.empty() || set.change != changes || set.mode != mode) {
    set.fds.clear();
    set.ids.clear();
    set.fds.push_back(pollfd{st.waker->fd, POLLIN, 0});
    {
      MutexLock lock(st.mutex);
      for (auto& [id, s] : st.fdSources) {
        if (!inMode(s.modes, mode)) continue;
        set.fds.push_back(pollfd{s.fd, s.events, 0});
        set.ids.push_back(id);
      }
    }
    set.change = changes;
    if (set.mode != mode) set.mode = mode;
  } else {
    for (pollfd& p : set.fds) p.revents = 0;
  }
  std::vector<pollfd>& fds = set.fds;
  int n = 0;
  // A turn that must not wait and has no descriptor of its mode to look at
  // skips the call. A wake-up left pending is drained by the next wait,
  // which then returns at once: a turn the loop makes anyway.
  if (timeoutSeconds > 0 || fds.size() > 1) {
    timespec ts{};
    timespec* tsp = nullptr;
    if (timeoutSeconds < kInfinity) {
      toTimespec(timeoutSeconds, ts);
      tsp = &ts;
    }
    // A signal handler that ran on this thread (a thread capture, say) ends
    // ppoll with EINTR, which the kernel never restarts: wait on for the rest
    // of the time, so an interruption is not taken for a pass of the loop.
    // The turn's own reading, when it made one, is close enough to the start.
    const double waitStart = tsp ? (realNow >= 0 ? realNow : Clock::realMonotonic()) : 0;
    for (;;) {
      n = ppoll(fds.data(), fds.size(), tsp, nullptr);
      if (n >= 0 || errno != EINTR) break;
      if (tsp == nullptr) continue;
      const double left = timeoutSeconds - (Clock::realMonotonic() - waitStart);
      if (left <= 0) {
        n = 0;
        break;
      }
      toTimespec(left, ts);
    }
    endStretch();
  }
  st.sleeping.store(false);
  notifyObservers(AfterWaiting, mode);
  if (n <= 0) return false;  // timed out or interrupted: the next turn looks again
  if (fds[0].revents) st.waker->drain();
  bool handled = false;
  for (std::size_t i = 1; i < fds.size(); ++i) {
    short revents = fds[i].revents;
    if (!revents) continue;
    const std::uint64_t id = set.ids[i - 1];
    std::shared_ptr<std::function<void(short)>> fn;
    {
      MutexLock lock(st.mutex);
      auto it = st.fdSources.find(id);
      if (it == st.fdSources.end()) continue;  // removed by an earlier callback
      fn = it->second.fn;
    }
    (*fn)(revents);
    endStretch();
    handled = true;
    if (revents & POLLNVAL) {
      logf("RunLoop: descriptor %d was closed while watched; its source is removed", fds[i].fd);
      removeFdSource(id);
    }
    if (justOne) break;
  }
  return handled;
}

RunLoop::RunResult RunLoop::runInternal(const Mode& mode, double clockDeadline, double realDeadline,
                                        bool returnAfterSourceHandled,
                                        const std::function<bool()>* pred) {
  {
    MutexLock lock(state_->mutex);
    state_->modeStack.push_back(mode);
  }
  // This run's number, for the observers' list kept for its mode; the outer
  // run's comes back when this one ends.
  struct RunNumber {
    State& st;
    std::uint64_t outer;
    explicit RunNumber(State& s) : st(s), outer(s.currentRun) { st.currentRun = ++st.runs; }
    ~RunNumber() { st.currentRun = outer; }
    RunNumber(const RunNumber&) = delete;
    RunNumber& operator=(const RunNumber&) = delete;
  } runNumber(*state_);
  // The deadlines are looked at only when they can pass: a run without one
  // reads no clock for them.
  const bool clockBound = clockDeadline < kInfinity;
  const bool realBound = realDeadline < kInfinity;
  // Whatever ran before this run (an outer run's callback) was work.
  endStretch();
  notifyObservers(Entry, mode);
  RunResult result = RunResult::TimedOut;
  for (;;) {
    std::uint64_t boundary;
    {
      MutexLock lock(state_->mutex);
      boundary = state_->nextId;
    }
    notifyObservers(BeforeTimers, mode);
    fireTimers(mode);
    notifyObservers(BeforeSources, mode);
    bool handled = runPerforms(mode, boundary, returnAfterSourceHandled);

    if (!(returnAfterSourceHandled && handled) && !state_->stopRequested.load()) {
      notifyObservers(BeforeWaiting, mode);
      // Decided after BeforeWaiting: its observers may have queued work.
      // The real time is read once for this decision, the wait's length and
      // its start.
      double realNow = -1;
      bool finished = (pred && (*pred)()) || (clockBound && activityTime() >= clockDeadline);
      if (!finished && realBound) {
        realNow = Clock::realMonotonic();
        finished = realNow >= realDeadline;
      }
      double wait = finished ? 0
                             : waitSeconds(mode, clockDeadline, realDeadline, realNow,
                                           pred ? kPredicateSlice : kInfinity);
      handled = pollAndServe(mode, wait, returnAfterSourceHandled, realNow) || handled;
    }

    if (returnAfterSourceHandled && handled) {
      result = RunResult::HandledSource;
      break;
    }
    if (state_->stopRequested.exchange(false)) {
      result = RunResult::Stopped;
      break;
    }
    if (pred && (*pred)()) {
      result = RunResult::Finished;
      break;
    }
    if ((clockBound && Clock::monotonic() >= clockDeadline) ||
        (realBound && Clock::realMonotonic() >= realDeadline)) {
      result = RunResult::TimedOut;
      break;
    }
  }
  notifyObservers(Exit, mode);
  // To the callback that ran this one, the whole run was work of its own.
  endStretch();
  phaseAsked_ = false;
  {
    MutexLock lock(state_->mutex);
    state_->modeStack.pop_back();
  }
  return result;
}

// ---------------------------------------------------------------------------
// Running

void RunLoop::run() {
  if (!ownedByCallingThread()) {
    log("RunLoop: a loop can only be run by its own thread");
    return;
  }
  // Not kDefaultMode itself: a loop may run on after static destruction.
  const Mode mode{kDefaultModeName};
  runInternal(mode, kInfinity, kInfinity, false, nullptr);
}

RunLoop::RunResult RunLoop::runMode(const Mode& mode, double seconds,
                                    bool returnAfterSourceHandled) {
  if (!ownedByCallingThread()) {
    log("RunLoop: a loop can only be run by its own thread");
    return RunResult::TimedOut;
  }
  double deadline = seconds > 0 ? Clock::monotonic() + seconds : -kInfinity;
  return runInternal(mode, deadline, kInfinity, returnAfterSourceHandled, nullptr);
}

bool RunLoop::runUntil(const std::function<bool()>& pred, double timeoutSeconds, const Mode& mode) {
  if (pred()) return true;
  if (!ownedByCallingThread()) {
    log("RunLoop: a loop can only be run by its own thread");
    return false;
  }
  runInternal(mode, kInfinity, Clock::realMonotonic() + std::max(timeoutSeconds, 0.0), false,
              &pred);
  return pred();
}

}  // namespace pf

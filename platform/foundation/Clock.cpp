#include "platform/foundation/Clock.h"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <map>

namespace pf {
namespace {

// How far short of a date an advance of a virtual clock may land and still
// be taken to reach it: far more than the rounding of sums of seconds (a few
// units in the last place of readings up to billions of seconds), far less
// than any delay a test tells apart.
constexpr double kRoundingSlack = 1e-6;

// A clock in force, and where monotonic time had got to (`base`) when its
// own reading was `origin`. The time elapsed since is taken from the clock's
// readings first and added to the base, so that the first reading under it
// is the base exactly.
struct InForce {
  Clock* clock;
  double base;
  double origin;
};

struct ClockState {
  Mutex mutex;
  // Held by install() while it changes the clock in force (see g_current),
  // and by a reading that finds a change under way, to wait for its end.
  // Taken after `mutex`, and before any clock's own lock.
  Mutex switching;
  std::shared_ptr<Clock> installed PF_GUARDED_BY(mutex);
  // Clocks once installed, and every InForce record, are kept until exit:
  // another thread may still be reading one through the raw pointer when it
  // is replaced.
  std::vector<std::shared_ptr<Clock>> retired PF_GUARDED_BY(mutex);
  std::vector<std::unique_ptr<InForce>> records PF_GUARDED_BY(mutex);
  std::map<std::uint64_t, std::function<void()>> listeners PF_GUARDED_BY(mutex);
  std::uint64_t nextId PF_GUARDED_BY(mutex) = 1;
  // Held while the sources are asked, so that removing one waits for a call
  // in progress.
  Mutex sourcesMutex;
  std::map<std::uint64_t, std::function<void(std::vector<double>&)>> sources PF_GUARDED_BY(sourcesMutex);
  std::uint64_t nextSourceId PF_GUARDED_BY(sourcesMutex) = 1;
};

ClockState& state() {
  static ClockState* s = new ClockState();  // never destroyed: used until exit
  return *s;
}

SystemClock& systemClock() {
  static SystemClock* c = new SystemClock();
  return *c;
}

// The clock in force and its shift, read together without a lock on every
// "now" (null: the system clock, unshifted, until a clock is first installed).
//
// Monotonic time must not go back for any thread when the clock in force
// changes, yet a reading does not lock: it reads the clock of the record it
// loaded and then loads the pointer again. install() first replaces the
// record with kSwitching, then has every running thread of the process pass
// an interrupt (fenceEveryThread), and only then reads where monotonic time
// has got to.
//
// Loads alone would not order a reading: the counter that clock_gettime
// reads (rdtsc on x86-64, the virtual counter on arm64) is no memory
// access, and a processor may take it after the load that follows it, or
// (on arm64) take install()'s own reading before its store is seen. An
// interrupt is taken on an instruction boundary: each reading in flight on
// another thread either took its counter before it (so before install()
// reads its own) or is taken again after it, when its second load finds
// kSwitching. A thread not running has passed a context switch, which is
// the same boundary. A reading whose second load still finds its record
// therefore read its clock before install() read it, and is not above where
// the new clock starts; one that finds anything else is thrown away and
// taken again once the change is over. The readings pay nothing for it;
// install(), which only tests call, pays the system call.
std::atomic<const InForce*> g_current{nullptr};

// Stands in g_current while install() changes the clock; never read through.
const InForce kSwitching{nullptr, 0, 0};

// Has every running thread of the process take an interrupt (and a full
// memory barrier) before it returns: membarrier's private expedited command,
// registered on first use, else its global one, which waits until every
// thread has passed a context switch or a return to user space. Where the
// kernel offers neither (before Linux 4.3, or a filter that refuses it), a
// reading on another processor may take its counter up to a few hundred
// cycles late, and so read that much past where the new clock starts.
void fenceEveryThread() {
  static const bool registered =
      ::syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
  if (registered && ::syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0) return;
  (void)::syscall(SYS_membarrier, MEMBARRIER_CMD_GLOBAL, 0, 0);
}

double shiftedMonotonic(const InForce* in) {
  return in ? in->base + (in->clock->monotonicNow() - in->origin) : systemClock().monotonicNow();
}

// A reading that met a change of clock: waits for the change to end, and
// reads the clock then in force before another change can start.
double monotonicAfterSwitch() {
  auto& s = state();
  pf::MutexLock lock(s.switching);
  return shiftedMonotonic(g_current.load(std::memory_order_acquire));
}

double readClock(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

Clock& Clock::current() {
  const InForce* in = g_current.load(std::memory_order_acquire);
  if (in == &kSwitching) {
    auto& s = state();
    pf::MutexLock lock(s.switching);
    in = g_current.load(std::memory_order_acquire);
  }
  return in ? *in->clock : systemClock();
}

double Clock::monotonic() {
  const InForce* in = g_current.load(std::memory_order_acquire);
  if (in != &kSwitching) {
    const double reading = shiftedMonotonic(in);
    // Sequentially consistent, as install()'s store of kSwitching is: a
    // clock read by an atomic load then counts as read before install()
    // reads it whenever this load still finds the record in force.
    if (g_current.load(std::memory_order_seq_cst) == in) return reading;
  }
  return monotonicAfterSwitch();
}

void Clock::install(std::shared_ptr<Clock> clock) {
  {
    auto& s = state();
    pf::MutexLock lock(s.mutex);
    // What may fail is done first, while the clock in force is untouched.
    if (s.installed) s.retired.push_back(s.installed);
    s.installed = std::move(clock);
    s.records.push_back(std::make_unique<InForce>());
    InForce* const record = s.records.back().get();
    Clock& next = s.installed ? *s.installed : static_cast<Clock&>(systemClock());

    pf::MutexLock switching(s.switching);
    const InForce* const was = g_current.load(std::memory_order_acquire);
    g_current.store(&kSwitching, std::memory_order_seq_cst);
    fenceEveryThread();
    // Where monotonic time has got to: the new clock goes on from there.
    const double reached = shiftedMonotonic(was);
    // A virtual clock is set there itself and read unshifted: a date
    // reckoned under it and the reading an advance brings are then sums of
    // the same terms.
    *record = InForce{&next, 0, 0};
    if (auto* asVirtual = dynamic_cast<VirtualClock*>(&next)) {
      asVirtual->setMonotonic(reached);
    } else {
      record->base = reached;
      record->origin = next.monotonicNow();
    }
    g_current.store(record, std::memory_order_release);
  }
  Clock::notifyAdvanced();
}

double Clock::realMonotonic() { return readClock(CLOCK_MONOTONIC); }

std::uint64_t Clock::addAdvanceListener(std::function<void()> listener) {
  auto& s = state();
  pf::MutexLock lock(s.mutex);
  std::uint64_t id = s.nextId++;
  s.listeners.emplace(id, std::move(listener));
  return id;
}

void Clock::removeAdvanceListener(std::uint64_t id) {
  auto& s = state();
  pf::MutexLock lock(s.mutex);
  s.listeners.erase(id);
}

void Clock::notifyAdvanced() {
  std::vector<std::function<void()>> toCall;
  {
    auto& s = state();
    pf::MutexLock lock(s.mutex);
    for (auto& [id, l] : s.listeners) toCall.push_back(l);
  }
  for (auto& l : toCall) l();
}

std::vector<double> Clock::pendingDeadlines() {
  std::vector<double> dates;
  {
    auto& s = state();
    pf::MutexLock lock(s.sourcesMutex);
    for (auto& [id, source] : s.sources) source(dates);
  }
  std::sort(dates.begin(), dates.end());
  return dates;
}

std::uint64_t Clock::addDeadlineSource(std::function<void(std::vector<double>&)> source) {
  auto& s = state();
  pf::MutexLock lock(s.sourcesMutex);
  std::uint64_t id = s.nextSourceId++;
  s.sources.emplace(id, std::move(source));
  return id;
}

void Clock::removeDeadlineSource(std::uint64_t id) {
  auto& s = state();
  pf::MutexLock lock(s.sourcesMutex);
  s.sources.erase(id);
}

ScopedDeadline::ScopedDeadline(double due)
    : id_(Clock::addDeadlineSource([due](std::vector<double>& dates) { dates.push_back(due); })) {}

ScopedDeadline::~ScopedDeadline() { Clock::removeDeadlineSource(id_); }

double SystemClock::wallNow() const { return readClock(CLOCK_REALTIME); }
double SystemClock::monotonicNow() const { return readClock(CLOCK_MONOTONIC); }

VirtualClock::VirtualClock(double wallStart) : wall_(wallStart), mono_(Clock::monotonic()) {}

double VirtualClock::wallNow() const {
  pf::MutexLock lock(mutex_);
  return wall_;
}

double VirtualClock::monotonicNow() const {
  pf::MutexLock lock(mutex_);
  return mono_;
}

void VirtualClock::advance(double seconds) {
  // A date that the advance reaches but for rounding is reached exactly: a
  // delay advanced in pieces (or from a reading far from zero) adds up a
  // hair short of the date reckoned in one sum. Dates are on the scale of
  // this clock only while it is the one in force. (Listed before the lock:
  // the sources read the clock.)
  const std::vector<double> dates = &Clock::current() == this ? Clock::pendingDeadlines() : std::vector<double>{};
  {
    pf::MutexLock lock(mutex_);
    const double reached = mono_ + seconds;
    double target = reached;
    for (double due : dates) {
      if (due > reached + kRoundingSlack) break;
      target = std::max(target, due);
    }
    wall_ += seconds;
    mono_ = target;
  }
  Clock::notifyAdvanced();
}

void VirtualClock::setMonotonic(double seconds) {
  pf::MutexLock lock(mutex_);
  mono_ = seconds;
}

void VirtualClock::setWall(double secondsSince1970) {
  {
    pf::MutexLock lock(mutex_);
    wall_ = secondsSince1970;
  }
  Clock::notifyAdvanced();
}

ScopedVirtualClock::ScopedVirtualClock(double wallStart)
    : clock_(std::make_shared<VirtualClock>(wallStart)) {
  Clock::install(clock_);
}

ScopedVirtualClock::~ScopedVirtualClock() { Clock::install(nullptr); }

}  // namespace pf

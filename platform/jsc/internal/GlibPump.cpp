#include "platform/jsc/internal/GlibPump.h"

#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"

namespace pf::jsc_internal {

namespace {
// Bounds one round of dispatching, so a source that keeps itself ready
// cannot starve the loop's own work.
constexpr int kMaxDispatchPerRound = 64;
}  // namespace

GlibPump::GlibPump(RunLoop& loop, GMainContext* context)
    : loop_(loop), commonModes_(RunLoop::kCommonModesName), context_(context) {
  g_main_context_ref(context_);
  timerFd_ = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  if (timerFd_ < 0) {
    logf("GlibPump: timerfd_create failed: %s", std::strerror(errno));
  } else {
    timerSource_ = loop_.addFdSource(
        timerFd_, POLLIN,
        [this](short) {
          std::uint64_t expirations = 0;
          [[maybe_unused]] ssize_t n = read(timerFd_, &expirations, sizeof expirations);
          dispatchReady();
        },
        commonModes_);
  }
  observer_ = loop_.addObserver(RunLoop::BeforeWaiting, [this](RunLoop::Activity) { sync(); },
                                commonModes_);
}

GlibPump::~GlibPump() {
  loop_.removeObserver(observer_);
  for (auto& [fd, w] : watches_) loop_.removeFdSource(w.source);
  if (timerSource_) loop_.removeFdSource(timerSource_);
  if (timerFd_ >= 0) close(timerFd_);
  g_main_context_unref(context_);
}

void GlibPump::dispatchReady() {
  for (int i = 0; i < kMaxDispatchPerRound; ++i) {
    if (!g_main_context_iteration(context_, FALSE)) break;
  }
}

void GlibPump::watch(int fd, short events) {
  auto it = watches_.find(fd);
  if (it != watches_.end()) {
    if (it->second.events == events) return;
    loop_.removeFdSource(it->second.source);
    watches_.erase(it);
  }
  std::uint64_t id =
      loop_.addFdSource(fd, events, [this](short) { dispatchReady(); }, commonModes_);
  watches_.emplace(fd, Watch{events, id});
}

void GlibPump::sync() {
  // A source dispatched here may run the loop again (nested); its own
  // BeforeWaiting must not start a second sync inside this one.
  if (syncing_) return;
  syncing_ = true;
  dispatchReady();

  gint priority = 0;
  const bool ready = g_main_context_prepare(context_, &priority);
  gint timeout = -1;
  if (fds_.empty()) fds_.resize(8);
  gint n;
  while ((n = g_main_context_query(context_, priority, &timeout, fds_.data(),
                                   static_cast<gint>(fds_.size()))) > static_cast<gint>(fds_.size())) {
    fds_.resize(static_cast<std::size_t>(n));
  }
  // Close the cycle without polling: the loop polls the descriptors itself
  // and calls back into dispatchReady() when one is ready.
  for (gint i = 0; i < n; ++i) fds_[static_cast<std::size_t>(i)].revents = 0;
  if (g_main_context_check(context_, priority, fds_.data(), n)) g_main_context_dispatch(context_);
  if (ready) timeout = 0;

  std::set<int> wanted;
  for (gint i = 0; i < n; ++i) {
    const GPollFD& p = fds_[static_cast<std::size_t>(i)];
    short events = 0;
    if (p.events & G_IO_IN) events |= POLLIN;
    if (p.events & G_IO_OUT) events |= POLLOUT;
    if (p.events & G_IO_PRI) events |= POLLPRI;
    wanted.insert(p.fd);
    watch(p.fd, events);
  }
  for (auto it = watches_.begin(); it != watches_.end();) {
    if (wanted.count(it->first)) {
      ++it;
    } else {
      loop_.removeFdSource(it->second.source);
      it = watches_.erase(it);
    }
  }

  if (timerFd_ >= 0) {
    itimerspec spec{};
    if (timeout == 0) {
      spec.it_value.tv_nsec = 1;  // at once (a zero value would disarm)
    } else if (timeout > 0) {
      spec.it_value.tv_sec = timeout / 1000;
      spec.it_value.tv_nsec = static_cast<long>(timeout % 1000) * 1000000L;
    }
    timerfd_settime(timerFd_, 0, &spec, nullptr);
  }
  syncing_ = false;
}

}  // namespace pf::jsc_internal

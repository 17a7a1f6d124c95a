/*
 * Serves one native descriptor through a run loop with callbacks that fire once per enable. The
 * enabled mask, the loop and its modes are the inputs, and updateSources turns them into one
 * descriptor source per mode. When the loop reports readiness, serve switches the ready callbacks
 * off and then runs the handler, which has to enable them again to hear more.
 */
#include "platform/net/RunLoopSocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pf {

std::shared_ptr<RunLoopSocket> RunLoopSocket::create(int domain, int type, int protocol,
                                                     Handler handler) {
  int fd = ::socket(domain, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
  if (fd < 0) return nullptr;
  return std::make_shared<RunLoopSocket>(Tag{}, fd, std::move(handler));
}

RunLoopSocket::RunLoopSocket(Tag, int fd, Handler handler)
    : fd_(fd), handler_(std::move(handler)) {}

RunLoopSocket::~RunLoopSocket() { invalidate(); }

void RunLoopSocket::schedule(RunLoop& loop, std::vector<RunLoop::Mode> modes) {
  unschedule();
  loop_ = loop.shared_from_this();
  modes_ = std::move(modes);
  updateSources();
}

void RunLoopSocket::unschedule() {
  if (loop_) {
    for (auto id : sources_) loop_->removeFdSource(id);
  }
  sources_.clear();
  sourceEvents_ = 0;
  loop_.reset();
  modes_.clear();
}

void RunLoopSocket::enableCallbacks(unsigned mask) {
  enabled_ |= mask & (kReadCallback | kWriteCallback);
  updateSources();
}

void RunLoopSocket::disableCallbacks(unsigned mask) {
  enabled_ &= ~mask;
  updateSources();
}

void RunLoopSocket::invalidate() {
  // The sources go before the descriptor is closed, since the system may give the same number to
  // the next file opened and the loop would then watch that one.
  unschedule();
  handler_ = nullptr;
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

// The loop's descriptor sources watch fixed events, so a change of the
// enabled callbacks replaces them.
void RunLoopSocket::updateSources() {
  short events = 0;
  if (enabled_ & kReadCallback) events |= POLLIN;
  if (enabled_ & kWriteCallback) events |= POLLOUT;
  if (fd_ < 0 || !loop_) events = 0;
  if (events == sourceEvents_ && (events == 0 || !sources_.empty())) return;
  if (loop_) {
    for (auto id : sources_) loop_->removeFdSource(id);
  }
  sources_.clear();
  sourceEvents_ = events;
  if (events == 0) return;
  // The socket holds the loop, so the sources capture it weakly; a strong capture would make a
  // cycle that keeps both alive.
  std::weak_ptr<RunLoopSocket> weak = weak_from_this();
  for (const auto& mode : modes_) {
    sources_.push_back(loop_->addFdSource(
        fd_, events,
        [weak](short revents) {
          if (auto self = weak.lock()) self->serve(revents);
        },
        mode));
  }
}

void RunLoopSocket::serve(short revents) {
  // The handler may drop the owner's last reference; this one keeps the object alive until both
  // calls are done.
  auto keep = shared_from_this();
  // Errors and hang-ups are reported through whichever callbacks are on, so
  // that the owner's read or write call sees the failure.
  bool trouble = revents & (POLLERR | POLLHUP);
  unsigned ready = 0;
  if ((enabled_ & kReadCallback) && ((revents & POLLIN) || trouble)) ready |= kReadCallback;
  if ((enabled_ & kWriteCallback) && ((revents & POLLOUT) || trouble)) ready |= kWriteCallback;
  if (ready == 0) return;
  // Switched off before the handler runs, so that an enable made inside the handler stays in
  // force.
  enabled_ &= ~ready;
  updateSources();
  if (ready & kWriteCallback) {
    // Called through a copy, because invalidate() inside the handler clears handler_ and would
    // destroy the function while it runs.
    auto handler = handler_;
    if (handler) handler(*this, kWriteCallback);
  }
  // The write handler may have invalidated the socket, which leaves fd_ at -1 and cancels the read
  // call.
  if ((ready & kReadCallback) && fd_ >= 0) {
    auto handler = handler_;
    if (handler) handler(*this, kReadCallback);
  }
}

}  // namespace pf

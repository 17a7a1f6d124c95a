#include "http/HTMultipartBodyStream.h"

#include <algorithm>
#include <limits>
#include <thread>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Mutex.h"
#include "platform/net/URLError.h"

namespace http {
namespace {

// Pauses the calling thread for `seconds` of pf::Clock time: a real sleep on
// the system clock, and under a virtual clock until the clock has been moved
// on that far (re-checked whenever it moves, and at least every 50 ms).
void pauseFor(double seconds) {
  if (!pf::Clock::current().isVirtual()) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    return;
  }
  const double until = pf::Clock::monotonic() + seconds;
  // Shared with the listener, which the clock may still be calling after it
  // has been removed.
  struct Wake {
    pf::Mutex mutex;
    pf::CondVar moved;
  };
  auto wake = std::make_shared<Wake>();
  const auto listener = pf::Clock::addAdvanceListener([wake] {
    pf::MutexLock lock(wake->mutex);
    wake->moved.notifyAll();
  });
  {
    const pf::ScopedDeadline armed(until);
    pf::MutexLock lock(wake->mutex);
    while (pf::Clock::current().isVirtual() && pf::Clock::monotonic() < until) {
      wake->moved.waitFor(wake->mutex, std::chrono::milliseconds(50));
    }
  }
  pf::Clock::removeAdvanceListener(listener);
}

}  // namespace

HTMultipartBodyStream::HTMultipartBodyStream(std::uint64_t stringEncoding)
    : stringEncoding_(stringEncoding),
      numberOfBytesInPacket_(static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {}

std::shared_ptr<HTMultipartBodyStream> HTMultipartBodyStream::copy() const {
  auto stream = std::make_shared<HTMultipartBodyStream>(stringEncoding_);
  for (const auto& part : parts_) stream->appendHTTPBodyPart(part->copy());
  stream->setInitialAndFinalBoundaries();
  return stream;
}

void HTMultipartBodyStream::appendHTTPBodyPart(std::shared_ptr<HTHTTPBodyPart> part) {
  parts_.push_back(std::move(part));
}

void HTMultipartBodyStream::setInitialAndFinalBoundaries() {
  if (parts_.empty()) return;
  for (const auto& part : parts_) {
    part->setHasInitialBoundary(false);
    part->setHasFinalBoundary(false);
  }
  parts_.front()->setHasInitialBoundary(true);
  parts_.back()->setHasFinalBoundary(true);
}

std::uint64_t HTMultipartBodyStream::contentLength() const {
  std::uint64_t length = 0;
  for (const auto& part : parts_) length += part->contentLength();
  return length;
}

void HTMultipartBodyStream::open() {
  if (streamStatus() == pf::StreamStatus::Open) return;
  setStatus(pf::StreamStatus::Open);
  setInitialAndFinalBoundaries();
  cursor_ = 0;
  currentPart_.reset();
  opened_ = true;
}

void HTMultipartBodyStream::close() { setStatus(pf::StreamStatus::Closed); }

long HTMultipartBodyStream::read(std::uint8_t* buffer, std::size_t size) {
  const auto status = streamStatus();
  if (status == pf::StreamStatus::Closed) return 0;
  if (status == pf::StreamStatus::Error) return -1;
  // A stream never opened has no part to take: it reads as empty.
  if (!opened_) return 0;
  // A packet size of 0 would read as an empty body; every read starts at
  // least one part read.
  const std::uint64_t limit = std::max<std::uint64_t>(1, std::min<std::uint64_t>(size, numberOfBytesInPacket_));
  std::size_t delivered = 0;
  while (delivered < size && delivered < limit) {
    if (currentPart_ && currentPart_->hasBytesAvailable()) {
      const long n = currentPart_->read(buffer + delivered, size - delivered);
      if (n < 0) {
        pf::ErrorPtr error = currentPart_->error();
        if (!error) {
          error = pf::Error::withMessage(pf::net::kURLErrorDomain, pf::net::kURLErrorRequestBodyStreamExhausted,
                                         "A multipart body part could not be read.");
        }
        fail(error);
        return delivered > 0 ? static_cast<long>(delivered) : -1;
      }
      delivered += static_cast<std::size_t>(n);
      if (delay_.count() > 0) pauseFor(delay_.count());
    } else {
      if (cursor_ >= parts_.size()) break;
      currentPart_ = parts_[cursor_++];
    }
  }
  return static_cast<long>(delivered);
}

bool HTMultipartBodyStream::hasBytesAvailable() const { return streamStatus() == pf::StreamStatus::Open; }

pf::Value HTMultipartBodyStream::propertyForKey(std::string_view) const { return pf::Value(); }

bool HTMultipartBodyStream::setProperty(const pf::Value&, std::string_view) { return false; }

}  // namespace http

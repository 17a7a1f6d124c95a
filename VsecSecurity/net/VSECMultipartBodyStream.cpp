/*
 * Presents a list of body parts as one continuous input stream. open marks the outer boundaries
 * and resets the position, then read drains the parts in order, moving on when one has no bytes
 * left. Parts should be appended before open, which settles which part is first and which is last.
 */
#include "VsecSecurity/net/VSECMultipartBodyStream.h"

#include <algorithm>
#include <cerrno>
#include <thread>

namespace vsec {

VSECMultipartBodyStream::VSECMultipartBodyStream(std::uint64_t stringEncoding) : stringEncoding_(stringEncoding) {}

void VSECMultipartBodyStream::appendHTTPBodyPart(std::shared_ptr<SGDHTTPBodyPart> part) {
  // Null parts are dropped here, so the loops elsewhere use each part unchecked.
  if (part) parts_.push_back(std::move(part));
}

std::uint64_t VSECMultipartBodyStream::contentLength() const {
  std::uint64_t length = 0;
  for (const auto& part : parts_) length += part->contentLength();
  return length;
}

void VSECMultipartBodyStream::setInitialAndFinalBoundaries() {
  if (parts_.empty()) return;
  // All flags are cleared first, because a part that used to be last may have others behind it
  // now. A single part ends up with both flags set.
  for (const auto& part : parts_) {
    part->setHasInitialBoundary(false);
    part->setHasFinalBoundary(false);
  }
  parts_.front()->setHasInitialBoundary(true);
  parts_.back()->setHasFinalBoundary(true);
}

void VSECMultipartBodyStream::open() {
  // A second open does nothing, so it cannot restart a body that is partly read.
  if (streamStatus() != pf::StreamStatus::NotOpen) return;
  setStatus(pf::StreamStatus::Open);
  setInitialAndFinalBoundaries();
  enumerating_ = true;
  nextPart_ = 0;
  currentPart_.reset();
}

long VSECMultipartBodyStream::read(std::uint8_t* buffer, std::size_t size) {
  pf::StreamStatus status = streamStatus();
  if (status == pf::StreamStatus::Closed) return 0;
  if (status == pf::StreamStatus::Error) return -1;
  std::size_t placed = 0;
  // With a 32768 byte buffer and packets of 16384, a first part read of 10000 stays under the
  // limit, and the next may still bring up to 22768.
  const std::uint64_t limit = std::min<std::uint64_t>(size, numberOfBytesInPacket_);
  while (placed < limit) {
    if (!currentPart_ || !currentPart_->hasBytesAvailable()) {
      if (!enumerating_ || nextPart_ >= parts_.size()) break;
      currentPart_ = parts_[nextPart_++];
      // Going round again tests the new part too, so empty parts are skipped.
      continue;
    }
    // The packet size is checked between part reads only; one part read may
    // fill the rest of the caller's buffer.
    long n = currentPart_->read(buffer + placed, size - placed);
    if (n < 0) {
      std::shared_ptr<pf::InputStream> failed = currentPart_->inputStream();
      pf::ErrorPtr error = failed ? failed->streamError() : nullptr;
      fail(error ? error : posixError(EIO));
      // Bytes placed before the failure are still handed over; -1 is returned only when there are
      // none.
      return placed > 0 ? static_cast<long>(placed) : -1;
    }
    placed += static_cast<std::size_t>(n);
    // The pause follows each part read and blocks the reading thread.
    if (delay_.count() > 0) std::this_thread::sleep_for(delay_);
  }
  return static_cast<long>(placed);
}

bool VSECMultipartBodyStream::hasBytesAvailable() const { return streamStatus() == pf::StreamStatus::Open; }

std::shared_ptr<VSECMultipartBodyStream> VSECMultipartBodyStream::copy() const {
  auto stream = std::make_shared<VSECMultipartBodyStream>(stringEncoding_);
  for (const auto& part : parts_) stream->appendHTTPBodyPart(part->copy());
  stream->setInitialAndFinalBoundaries();
  return stream;
}

}  // namespace vsec

#include "http/HTHTTPBodyPart.h"

#include <algorithm>
#include <cstring>

#include "http/internal/HTStringEncoding.h"
#include "platform/net/URLError.h"

namespace http {
namespace {

constexpr const char* kCRLF = "\r\n";

pf::ErrorPtr bodyCutShortError() {
  return pf::Error::withMessage(pf::net::kURLErrorDomain, pf::net::kURLErrorRequestBodyStreamExhausted,
                                "A multipart body part ended before its stated length.");
}

}  // namespace

HTHTTPBodyPart::HTHTTPBodyPart() { transitionToNextPhase(); }

HTHTTPBodyPart::~HTHTTPBodyPart() {
  if (inputStream_) inputStream_->close();
}

std::shared_ptr<HTHTTPBodyPart> HTHTTPBodyPart::copy() const {
  auto part = std::make_shared<HTHTTPBodyPart>();
  part->stringEncoding_ = stringEncoding_;
  part->headers_ = headers_;
  part->bodyContentLength_ = bodyContentLength_;
  part->body_ = body_;
  part->boundary_ = boundary_;
  return part;
}

std::shared_ptr<pf::InputStream> HTHTTPBodyPart::inputStream() {
  if (inputStream_) return inputStream_;
  if (const auto* data = std::get_if<pf::Data>(&body_)) {
    inputStream_ = pf::InputStream::withData(std::string(data->begin(), data->end()));
  } else if (const auto* url = std::get_if<pf::URL>(&body_)) {
    inputStream_ = pf::InputStream::withFileAtPath(url->path());
  } else if (const auto* stream = std::get_if<std::shared_ptr<pf::InputStream>>(&body_); stream && *stream) {
    inputStream_ = *stream;
  } else {
    inputStream_ = pf::InputStream::withData(std::string());
  }
  return inputStream_;
}

std::string HTHTTPBodyPart::encoded(const std::string& text) const {
  return internal::encodeText(text, stringEncoding_).value_or(text);
}

std::string HTHTTPBodyPart::boundaryPiece() const {
  return encoded(hasInitialBoundary_ ? "--" + boundary_ + kCRLF : kCRLF + ("--" + boundary_) + kCRLF);
}

std::string HTHTTPBodyPart::finalBoundaryPiece() const {
  return hasFinalBoundary_ ? encoded(kCRLF + ("--" + boundary_) + "--" + kCRLF) : std::string();
}

std::string HTHTTPBodyPart::stringForHeaders() const {
  std::string text;
  for (const auto& [field, value] : headers_) text += field + ": " + value + kCRLF;
  return text + kCRLF;
}

std::uint64_t HTHTTPBodyPart::contentLength() const {
  return boundaryPiece().size() + encoded(stringForHeaders()).size() + bodyContentLength_ +
         finalBoundaryPiece().size();
}

bool HTHTTPBodyPart::hasBytesAvailable() const {
  // Whatever state the source is in, the part owes its framing and its stated
  // number of body bytes until it has been read through: a source that is
  // already closed, fails or runs dry makes the read fail rather than leave
  // the body shorter than its announced length.
  return !done_;
}

long HTHTTPBodyPart::read(std::uint8_t* buffer, std::size_t length) {
  std::size_t total = 0;
  if (phase_ == HTEncapsulationBoundaryPhase) {
    total += static_cast<std::size_t>(readData(boundaryPiece(), buffer, length));
  }
  if (phase_ == HTHeaderPhase) {
    total += static_cast<std::size_t>(readData(encoded(stringForHeaders()), buffer + total, length - total));
  }
  if (phase_ == HTBodyPhase) {
    long n = readBody(buffer + total, length - total);
    if (n < 0) return -1;
    total += static_cast<std::size_t>(n);
  }
  if (phase_ == HTFinalBoundaryPhase) {
    total += static_cast<std::size_t>(readData(finalBoundaryPiece(), buffer + total, length - total));
  }
  return static_cast<long>(total);
}

long HTHTTPBodyPart::readBody(std::uint8_t* buffer, std::size_t length) {
  const std::uint64_t remaining = bodyContentLength_ - bodyBytesRead_;
  if (remaining == 0) {
    transitionToNextPhase();
    return 0;
  }
  if (length == 0) return 0;
  auto stream = inputStream();
  // Never more than the stated length: bytes past it would run into the
  // next part's framing and past the announced Content-Length.
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(length, remaining));
  const long n = stream->read(buffer, want);
  if (n < 0) {
    error_ = stream->streamError() ? stream->streamError() : bodyCutShortError();
    return -1;
  }
  bodyBytesRead_ += static_cast<std::uint64_t>(n);
  if (bodyBytesRead_ == bodyContentLength_) {
    transitionToNextPhase();
  } else if (n == 0) {
    error_ = bodyCutShortError();
    return -1;
  }
  return n;
}

long HTHTTPBodyPart::readData(const std::string& data, std::uint8_t* buffer, std::size_t length) {
  const std::size_t available = data.size() > phaseReadOffset_ ? data.size() - phaseReadOffset_ : 0;
  const std::size_t count = std::min(available, length);
  if (count > 0) std::memcpy(buffer, data.data() + phaseReadOffset_, count);
  phaseReadOffset_ += count;
  if (phaseReadOffset_ >= data.size()) transitionToNextPhase();
  return static_cast<long>(count);
}

bool HTHTTPBodyPart::transitionToNextPhase() {
  // The platform hands transitions to the main thread to schedule its
  // streams there; ours need no run loop, so the reading thread makes them
  // itself and never waits on the main thread.
  switch (phase_) {
    case HTBodyPhase:
      inputStream()->close();
      phase_ = HTFinalBoundaryPhase;
      break;
    case HTHeaderPhase:
      inputStream()->open();
      bodyBytesRead_ = 0;
      phase_ = HTBodyPhase;
      break;
    case HTEncapsulationBoundaryPhase:
      phase_ = HTHeaderPhase;
      break;
    default:
      // From 0 while the part is made; from the closing phase when it is done.
      if (phase_ == HTFinalBoundaryPhase) done_ = true;
      phase_ = HTEncapsulationBoundaryPhase;
      break;
  }
  phaseReadOffset_ = 0;
  return true;
}

pf::ErrorPtr HTHTTPBodyPart::error() const { return error_; }

}  // namespace http

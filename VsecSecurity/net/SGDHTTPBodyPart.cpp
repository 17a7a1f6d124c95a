#include "VsecSecurity/net/SGDHTTPBodyPart.h"

#include <algorithm>
#include <cstring>

#include "platform/foundation/StringEncoding.h"

namespace vsec {
namespace {

constexpr const char* kCRLF = "\r\n";

}  // namespace

SGDHTTPBodyPart::SGDHTTPBodyPart() { transitionToNextPhase(); }

SGDHTTPBodyPart::~SGDHTTPBodyPart() {
  // Only the streams made here; a caller's stream is closed when its phase ends.
  if (inputStream_ && !std::holds_alternative<std::shared_ptr<pf::InputStream>>(body_) &&
      inputStream_->streamStatus() != pf::StreamStatus::Closed) {
    inputStream_->close();
  }
}

std::shared_ptr<pf::InputStream> SGDHTTPBodyPart::inputStream() {
  if (!inputStreamMade_) {
    inputStreamMade_ = true;
    if (const auto* data = std::get_if<std::string>(&body_)) {
      inputStream_ = pf::InputStream::withData(*data);
    } else if (const auto* url = std::get_if<pf::URL>(&body_)) {
      inputStream_ = pf::InputStream::withFileAtPath(url->path());
    } else if (const auto* stream = std::get_if<std::shared_ptr<pf::InputStream>>(&body_)) {
      inputStream_ = *stream;
    }
  }
  return inputStream_;
}

std::string SGDHTTPBodyPart::encoded(std::string_view text) const {
  // A text with no form in the encoding gives no bytes, as the platform's
  // conversion gives no data.
  return pf::encoding::encodeText(text, stringEncoding_).value_or(std::string());
}

std::string SGDHTTPBodyPart::openingBoundaryData() const {
  std::string text = hasInitialBoundary_ ? std::string("--") + kVSECMultipartFormBoundary + kCRLF
                                         : std::string(kCRLF) + "--" + kVSECMultipartFormBoundary + kCRLF;
  return encoded(text);
}

std::string SGDHTTPBodyPart::closingBoundaryData() const {
  if (!hasFinalBoundary_) return std::string();
  return encoded(std::string(kCRLF) + "--" + kVSECMultipartFormBoundary + "--" + kCRLF);
}

std::string SGDHTTPBodyPart::stringForHeaders() const {
  std::string out;
  for (const auto& [name, value] : headers_) {
    out += name;
    out += ": ";
    out += value;
    out += kCRLF;
  }
  out += kCRLF;
  return out;
}

std::uint64_t SGDHTTPBodyPart::contentLength() const {
  return openingBoundaryData().size() + encoded(stringForHeaders()).size() + bodyContentLength_ +
         closingBoundaryData().size();
}

bool SGDHTTPBodyPart::hasBytesAvailable() const {
  if (phase_ == kPhaseFinalBoundary) return true;
  // The body phase ends when its stream reports the end (or fails): after
  // that the part has been read through.
  return !bodyDone_;
}

std::size_t SGDHTTPBodyPart::readData(std::string_view data, std::uint8_t* buffer, std::size_t size) {
  std::size_t left = data.size() - static_cast<std::size_t>(phaseReadOffset_);
  std::size_t n = std::min(left, size);
  if (n > 0) std::memcpy(buffer, data.data() + phaseReadOffset_, n);
  phaseReadOffset_ += n;
  if (phaseReadOffset_ >= data.size()) transitionToNextPhase();
  return n;
}

long SGDHTTPBodyPart::read(std::uint8_t* buffer, std::size_t size) {
  std::size_t placed = 0;
  if (phase_ == kPhaseEncapsulationBoundary) {
    placed += readData(openingBoundaryData(), buffer + placed, size - placed);
  }
  if (phase_ == kPhaseHeader) {
    placed += readData(encoded(stringForHeaders()), buffer + placed, size - placed);
  }
  // The body is read only with room left: a stream asked for nothing could
  // not tell its end from a full buffer.
  if (phase_ == kPhaseBody && placed < size) {
    std::shared_ptr<pf::InputStream> stream = inputStream();
    if (!stream) {
      transitionToNextPhase();  // no body: an empty one
    } else {
      long n = stream->read(buffer + placed, size - placed);
      if (n < 0) return -1;
      placed += static_cast<std::size_t>(n);
      // A read of nothing is the end of the body whatever the stream's status
      // says: waiting for more could spin forever.
      if (n == 0 || static_cast<int>(stream->streamStatus()) >= static_cast<int>(pf::StreamStatus::AtEnd)) {
        transitionToNextPhase();
      }
    }
  }
  if (phase_ == kPhaseFinalBoundary) {
    placed += readData(closingBoundaryData(), buffer + placed, size - placed);
  }
  return static_cast<long>(placed);
}

bool SGDHTTPBodyPart::transitionToNextPhase() {
  switch (phase_) {
    case kPhaseBody:
      if (inputStream_) inputStream_->close();
      bodyDone_ = true;
      phase_ = kPhaseFinalBoundary;
      break;
    case kPhaseHeader: {
      std::shared_ptr<pf::InputStream> stream = inputStream();
      if (stream) stream->open();
      phase_ = kPhaseBody;
      break;
    }
    case kPhaseEncapsulationBoundary:
      phase_ = kPhaseHeader;
      break;
    default:
      phase_ = kPhaseEncapsulationBoundary;
      break;
  }
  phaseReadOffset_ = 0;
  return true;
}

std::shared_ptr<SGDHTTPBodyPart> SGDHTTPBodyPart::copy() const {
  auto part = std::make_shared<SGDHTTPBodyPart>();
  part->stringEncoding_ = stringEncoding_;
  part->headers_ = headers_;
  part->bodyContentLength_ = bodyContentLength_;
  part->body_ = body_;
  return part;
}

}  // namespace vsec

// vsec::SGDHTTPBodyPart — one part of a multipart/form-data body: its
// boundaries, its header block and its body (bytes, a file or a stream),
// read front to back in four phases (opening boundary, headers, body,
// closing boundary). One call of read() may cross several phases.
//
// A part belongs to one body stream and is read by whichever thread reads
// that stream, one thread at a time. Phase changes run on the reading thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/foundation/Stream.h"
#include "platform/foundation/URL.h"

namespace vsec {

// The boundary between the parts of every multipart body the SDK sends.
inline constexpr const char* kVSECMultipartFormBoundary = "Boundary+0xAbCdEfGbOuNdArY";

class SGDHTTPBodyPart {
 public:
  enum Phase { kPhaseNone = 0, kPhaseEncapsulationBoundary = 1, kPhaseHeader = 2, kPhaseBody = 3, kPhaseFinalBoundary = 4 };
  // Header lines in the order they are written.
  using Headers = std::vector<std::pair<std::string, std::string>>;
  // The body: nothing, bytes, a file URL, or a stream of the caller's.
  using Body = std::variant<std::monostate, std::string, pf::URL, std::shared_ptr<pf::InputStream>>;

  // Starts in the opening-boundary phase.
  SGDHTTPBodyPart();
  // Closes the body stream this part opened.
  ~SGDHTTPBodyPart();
  SGDHTTPBodyPart(const SGDHTTPBodyPart&) = delete;
  SGDHTTPBodyPart& operator=(const SGDHTTPBodyPart&) = delete;

  std::uint64_t stringEncoding() const { return stringEncoding_; }
  void setStringEncoding(std::uint64_t e) { stringEncoding_ = e; }
  const Headers& headers() const { return headers_; }
  void setHeaders(Headers h) { headers_ = std::move(h); }
  const Body& body() const { return body_; }
  void setBody(Body b) { body_ = std::move(b); }
  // Body bytes counted in contentLength().
  std::uint64_t bodyContentLength() const { return bodyContentLength_; }
  void setBodyContentLength(std::uint64_t n) { bodyContentLength_ = n; }
  bool hasInitialBoundary() const { return hasInitialBoundary_; }
  void setHasInitialBoundary(bool b) { hasInitialBoundary_ = b; }
  bool hasFinalBoundary() const { return hasFinalBoundary_; }
  void setHasFinalBoundary(bool b) { hasFinalBoundary_ = b; }
  int phase() const { return phase_; }
  std::uint64_t phaseReadOffset() const { return phaseReadOffset_; }

  // The body's stream, made on first use: over the bytes, over the file, or
  // the caller's stream itself; null for a part without a body (which then
  // reads as empty).
  std::shared_ptr<pf::InputStream> inputStream();
  // "Name: value\r\n" per header, then "\r\n".
  std::string stringForHeaders() const;
  // Boundaries + header block + bodyContentLength, in bytes of the encoding.
  std::uint64_t contentLength() const;
  // True in the closing phase, and until the body has been read to its end.
  bool hasBytesAvailable() const;
  // Up to `size` bytes of the part into `buffer`: the count, or -1 when the
  // body stream failed (its error is inputStream()->streamError()).
  long read(std::uint8_t* buffer, std::size_t size);
  // Moves to the next phase, opening the body stream on entering the body
  // and closing it on leaving; always true.
  bool transitionToNextPhase();
  // Same encoding, headers, length and body object; starts afresh in phase 1
  // with no stream and no boundary flags.
  std::shared_ptr<SGDHTTPBodyPart> copy() const;

 private:
  std::string encoded(std::string_view text) const;
  std::string openingBoundaryData() const;
  std::string closingBoundaryData() const;
  std::size_t readData(std::string_view data, std::uint8_t* buffer, std::size_t size);

  std::uint64_t stringEncoding_ = 4;
  Headers headers_;
  Body body_;
  std::uint64_t bodyContentLength_ = 0;
  std::shared_ptr<pf::InputStream> inputStream_;
  bool inputStreamMade_ = false;
  bool hasInitialBoundary_ = false;
  bool hasFinalBoundary_ = false;
  int phase_ = kPhaseNone;
  std::uint64_t phaseReadOffset_ = 0;
  // Set once the body phase has been left: the part has nothing more to give.
  bool bodyDone_ = false;
};

}  // namespace vsec

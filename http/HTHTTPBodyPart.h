// HTHTTPBodyPart — one part of a multipart/form-data body: its boundary line,
// its header block and the source of its body bytes (data, a file or a
// stream). Reading walks four phases in order: boundary, headers, body, and
// the closing boundary for the last part; one read may cross several.
//
// A part is made on the caller's thread and then read by one thread at a
// time (the one reading the body stream it belongs to).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Stream.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"

namespace http {

class HTHTTPBodyPart {
 public:
  using HeaderList = std::vector<std::pair<std::string, std::string>>;
  // Where the body bytes come from; anything else reads as empty.
  using Body = std::variant<std::monostate, pf::Data, pf::URL, std::shared_ptr<pf::InputStream>>;

  enum Phase : std::int32_t {
    HTEncapsulationBoundaryPhase = 1,
    HTHeaderPhase = 2,
    HTBodyPhase = 3,
    HTFinalBoundaryPhase = 4,
  };

  // Stands in the boundary phase.
  HTHTTPBodyPart();
  // Closes the input stream when one was made.
  ~HTHTTPBodyPart();
  HTHTTPBodyPart(const HTHTTPBodyPart&) = delete;
  HTHTTPBodyPart& operator=(const HTHTTPBodyPart&) = delete;

  // A fresh part (boundary phase, no stream yet) with the same encoding,
  // headers, body, stated length and boundary; the boundary flags are not copied.
  std::shared_ptr<HTHTTPBodyPart> copy() const;

  std::uint64_t stringEncoding() const { return stringEncoding_; }
  void setStringEncoding(std::uint64_t e) { stringEncoding_ = e; }
  const HeaderList& headers() const { return headers_; }
  void setHeaders(HeaderList headers) { headers_ = std::move(headers); }
  const std::string& boundary() const { return boundary_; }
  void setBoundary(std::string boundary) { boundary_ = std::move(boundary); }
  const Body& body() const { return body_; }
  void setBody(Body body) { body_ = std::move(body); }
  // How many body bytes the part sends; the body stream's length is the sum
  // of its parts' lengths, so exactly this many are read from the source.
  std::uint64_t bodyContentLength() const { return bodyContentLength_; }
  void setBodyContentLength(std::uint64_t n) { bodyContentLength_ = n; }
  bool hasInitialBoundary() const { return hasInitialBoundary_; }
  void setHasInitialBoundary(bool on) { hasInitialBoundary_ = on; }
  bool hasFinalBoundary() const { return hasFinalBoundary_; }
  void setHasFinalBoundary(bool on) { hasFinalBoundary_ = on; }
  std::int32_t phase() const { return phase_; }

  // The stream over the body, made on first use.
  std::shared_ptr<pf::InputStream> inputStream();
  // One "Name: value" line per header field, then an empty line.
  std::string stringForHeaders() const;
  // Boundary piece, header block, body and (for the last part) closing
  // boundary, in encoded bytes.
  std::uint64_t contentLength() const;
  // False once the part has been read through (the closing boundary phase
  // has passed).
  bool hasBytesAvailable() const;
  // Up to `length` bytes of the part: the count, or -1 when the body's source
  // fails or ends before its stated length (error() then says why).
  long read(std::uint8_t* buffer, std::size_t length);
  // Copies the rest of the current phase's `data` from the phase's read
  // offset; moves to the next phase once all of it has been delivered.
  long readData(const std::string& data, std::uint8_t* buffer, std::size_t length);
  // Boundary → headers → body (the input stream opens) → closing boundary
  // (it closes) → boundary again; the read offset starts over.
  bool transitionToNextPhase();
  // Why the last read failed, else null.
  pf::ErrorPtr error() const;

 private:
  // Text in the part's encoding (UTF-8 where a character has no form there).
  std::string encoded(const std::string& text) const;
  std::string boundaryPiece() const;
  std::string finalBoundaryPiece() const;
  long readBody(std::uint8_t* buffer, std::size_t length);

  std::uint64_t stringEncoding_ = 0;
  HeaderList headers_;
  std::string boundary_;
  Body body_;
  std::uint64_t bodyContentLength_ = 0;
  std::shared_ptr<pf::InputStream> inputStream_;
  bool hasInitialBoundary_ = false;
  bool hasFinalBoundary_ = false;
  std::int32_t phase_ = 0;
  std::size_t phaseReadOffset_ = 0;
  std::uint64_t bodyBytesRead_ = 0;
  bool done_ = false;
  pf::ErrorPtr error_;
};

}  // namespace http

// vsec::VSECMultipartBodyStream — the body stream of a multipart/form-data
// request: reads its parts one after another, optionally throttled (at most
// about numberOfBytesInPacket bytes per read call, with a pause after each
// part read).
//
// Parts are appended by the form-data builder before the stream is opened.
// The stream is then read synchronously by one thread at a time (the
// connection's loading thread); a throttling delay sleeps that thread. It
// never signals events: the reader polls.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "VsecSecurity/net/SGDHTTPBodyPart.h"
#include "platform/foundation/Stream.h"

namespace vsec {

class VSECMultipartBodyStream : public pf::InputStream {
 public:
  static constexpr std::uint64_t kNoPacketLimit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

  explicit VSECMultipartBodyStream(std::uint64_t stringEncoding);

  std::uint64_t stringEncoding() const { return stringEncoding_; }
  const std::vector<std::shared_ptr<SGDHTTPBodyPart>>& HTTPBodyParts() const { return parts_; }
  void appendHTTPBodyPart(std::shared_ptr<SGDHTTPBodyPart> part);
  // No parts.
  bool isEmpty() const { return parts_.empty(); }
  // The sum of the parts' lengths: the request's Content-Length.
  std::uint64_t contentLength() const;
  // The first part gets the opening boundary of a first part, the last one
  // the closing boundary (one part gets both); the others neither.
  void setInitialAndFinalBoundaries();

  std::uint64_t numberOfBytesInPacket() const { return numberOfBytesInPacket_; }
  void setNumberOfBytesInPacket(std::uint64_t n) { numberOfBytesInPacket_ = n; }
  std::chrono::duration<double> delay() const { return delay_; }
  void setDelay(std::chrono::duration<double> d) { delay_ = d; }

  // NotOpen → Open: marks the boundaries and starts at the first part.
  void open() override;
  // Up to `size` bytes; 0 before open, after close and at the end. When a
  // part's stream fails, the stream takes its error and status Error: the
  // bytes placed in that call are returned, and -1 from then on.
  long read(std::uint8_t* buffer, std::size_t size) override;
  // True exactly while open (also after the last byte: the end shows as a
  // read of 0 bytes).
  bool hasBytesAvailable() const override;

  // A new, unopened stream with the same encoding and a copy of each part,
  // boundaries marked afresh; throttling is not copied.
  std::shared_ptr<VSECMultipartBodyStream> copy() const;

 private:
  std::uint64_t stringEncoding_;
  std::vector<std::shared_ptr<SGDHTTPBodyPart>> parts_;
  std::uint64_t numberOfBytesInPacket_ = kNoPacketLimit;
  std::chrono::duration<double> delay_{0};
  // The reader's place: next part to take, and the part being read.
  bool enumerating_ = false;
  std::size_t nextPart_ = 0;
  std::shared_ptr<SGDHTTPBodyPart> currentPart_;
};

}  // namespace vsec

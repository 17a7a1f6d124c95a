// HTMultipartBodyStream — a request body stream that produces a
// multipart/form-data body from its parts in order, each with its framing,
// reading file and stream parts as it goes (never whole into memory).
// Throttling caps how much one read starts and pauses the reading thread
// after every part read.
//
// Parts are appended before the stream is handed to a request; after that
// one thread at a time reads it (the connection's).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "http/HTHTTPBodyPart.h"
#include "platform/foundation/Stream.h"

namespace http {

class HTMultipartBodyStream final : public pf::InputStream {
 public:
  using Seconds = std::chrono::duration<double>;

  explicit HTMultipartBodyStream(std::uint64_t stringEncoding);
  ~HTMultipartBodyStream() override = default;

  // A new stream with copies of every part, boundaries set; the throttle
  // settings are not copied.
  std::shared_ptr<HTMultipartBodyStream> copy() const;

  std::uint64_t stringEncoding() const { return stringEncoding_; }
  // Once a read has delivered this many bytes it starts no further part read.
  std::uint64_t numberOfBytesInPacket() const { return numberOfBytesInPacket_; }
  void setNumberOfBytesInPacket(std::uint64_t n) { numberOfBytesInPacket_ = n; }
  // The pause after every part read.
  Seconds delay() const { return delay_; }
  void setDelay(Seconds d) { delay_ = d; }

  const std::vector<std::shared_ptr<HTHTTPBodyPart>>& HTTPBodyParts() const { return parts_; }
  void appendHTTPBodyPart(std::shared_ptr<HTHTTPBodyPart> part);
  // The first part opens the body, the last one closes it.
  void setInitialAndFinalBoundaries();
  bool isEmpty() const { return parts_.empty(); }
  // The body's length in bytes, from the parts' stated lengths.
  std::uint64_t contentLength() const;

  // Opening (again) starts at the first part; the status becomes Open.
  void open() override;
  void close() override;
  // Up to `size` bytes of the body. 0 on a stream that is closed or was never
  // opened, and at the end. When a part's source fails, the bytes delivered
  // before it are returned and the stream fails (streamError()); a read
  // after that, or one that failed with nothing delivered, returns -1.
  long read(std::uint8_t* buffer, std::size_t size) override;
  // True exactly while the stream is open.
  bool hasBytesAvailable() const override;
  // The stream has no properties.
  pf::Value propertyForKey(std::string_view key) const override;
  bool setProperty(const pf::Value& value, std::string_view key) override;

 private:
  std::uint64_t stringEncoding_;
  std::uint64_t numberOfBytesInPacket_;
  Seconds delay_{0};
  std::vector<std::shared_ptr<HTHTTPBodyPart>> parts_;
  // The part being read is parts_[cursor_ - 1]; 0 until the first is taken.
  std::size_t cursor_ = 0;
  std::shared_ptr<HTHTTPBodyPart> currentPart_;
  bool opened_ = false;
};

}  // namespace http

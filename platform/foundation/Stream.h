// pf::InputStream / pf::OutputStream — the platform's byte streams: a source
// read front to back and a sink written front to back, over memory or a file,
// with the status and error a caller polls. Networking code writes received
// bytes to an output stream and reads request bodies (multipart forms) from an
// input stream; both are subclassed for custom sources and sinks.
//
// A stream is used by one thread at a time (the reader or writer), but its
// status, error and properties may be read from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/foundation/Error.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/Value.h"

namespace pf {

enum class StreamStatus {
  NotOpen = 0,
  Opening = 1,
  Open = 2,
  Reading = 3,
  Writing = 4,
  AtEnd = 5,
  Closed = 6,
  Error = 7,
};

// The bytes written so far to a memory output stream (a data Value).
inline constexpr const char* kStreamDataWrittenToMemoryStreamKey =
    "NSStreamDataWrittenToMemoryStreamKey";
// A file stream's position in bytes (an integer Value); settable before open
// and while open.
inline constexpr const char* kStreamFileCurrentOffsetKey = "NSStreamFileCurrentOffsetKey";
// The domain of errors carrying an errno value as their code.
inline constexpr const char* kPOSIXErrorDomain = "NSPOSIXErrorDomain";

class Stream {
 public:
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  virtual ~Stream();

  // NotOpen → Open (or Error). Opening twice, or after close, does nothing.
  virtual void open();
  // → Closed; closing a closed or never-opened stream only sets the status.
  virtual void close();

  StreamStatus streamStatus() const;
  // The failure that put the stream in StreamStatus::Error, else null.
  ErrorPtr streamError() const;
  // An error in kPOSIXErrorDomain from an errno value.
  static ErrorPtr posixError(int errnoValue);

  // A nil Value when the stream has no such property.
  virtual Value propertyForKey(std::string_view key) const;
  // False when the stream does not accept the property.
  virtual bool setProperty(const Value& value, std::string_view key);

 protected:
  Stream();
  void setStatus(StreamStatus status);
  // Records the error and moves to StreamStatus::Error.
  void fail(ErrorPtr error);

 private:
  mutable Mutex mutex_;
  StreamStatus status_ PF_GUARDED_BY(mutex_) = StreamStatus::NotOpen;
  ErrorPtr error_ PF_GUARDED_BY(mutex_);
};

class InputStream : public Stream {
 public:
  // Reads `data` from its first byte.
  static std::shared_ptr<InputStream> withData(std::string data);
  // Reads the file at `path`; opening a missing or unreadable file fails the
  // stream with the POSIX error.
  static std::shared_ptr<InputStream> withFileAtPath(std::string path);

  // Up to `size` bytes into `buffer`: the count, 0 at the end (status AtEnd),
  // -1 on error (status Error) or when the stream is not open.
  virtual long read(std::uint8_t* buffer, std::size_t size) = 0;
  // Whether a read may return bytes now (true while open and not at the end).
  virtual bool hasBytesAvailable() const = 0;
};

class OutputStream : public Stream {
 public:
  // Collects what is written; read it back through
  // kStreamDataWrittenToMemoryStreamKey or writtenData().
  static std::shared_ptr<OutputStream> toMemory();
  // Writes to the file at `path`, created when missing; truncated on open
  // unless `append`.
  static std::shared_ptr<OutputStream> toFileAtPath(std::string path, bool append);

  // Writes up to `size` bytes: the count written (a short count is possible),
  // -1 on error (status Error) or when the stream is not open.
  virtual long write(const std::uint8_t* buffer, std::size_t size) = 0;
  virtual bool hasSpaceAvailable() const = 0;

  // For a memory stream, the bytes written so far; empty for others.
  virtual std::string writtenData() const { return std::string(); }
};

}  // namespace pf

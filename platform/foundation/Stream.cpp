/*
 * Moves bytes to and from memory or files behind a shared status. The base class guards the status
 * and the error with a lock; the concrete streams check the status before each transfer and change
 * it on end, failure or close. File streams leave the descriptor and the offset property to
 * StreamFile. The factories return streams unopened, so a caller must open one before it transfers
 * bytes.
 */
#include "platform/foundation/Stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace pf {

Stream::Stream() = default;
Stream::~Stream() = default;

void Stream::open() {
  MutexLock lock(mutex_);
  if (status_ == StreamStatus::NotOpen) status_ = StreamStatus::Open;
}

// Leaves error_ in place, so streamError() still reports an earlier failure after the close.
void Stream::close() { setStatus(StreamStatus::Closed); }

StreamStatus Stream::streamStatus() const {
  MutexLock lock(mutex_);
  return status_;
}

ErrorPtr Stream::streamError() const {
  MutexLock lock(mutex_);
  return error_;
}

Value Stream::propertyForKey(std::string_view) const { return Value(); }

bool Stream::setProperty(const Value&, std::string_view) { return false; }

void Stream::setStatus(StreamStatus status) {
  MutexLock lock(mutex_);
  status_ = status;
}

// Both fields change under one lock, so a thread that sees the Error status also finds its error.
void Stream::fail(ErrorPtr error) {
  MutexLock lock(mutex_);
  error_ = std::move(error);
  status_ = StreamStatus::Error;
}

ErrorPtr Stream::posixError(int errnoValue) {
  return Error::withMessage(kPOSIXErrorDomain, errnoValue, std::strerror(errnoValue));
}

namespace {

// The streams here never set Reading themselves; they stay Open until the end, an error or
// close().
bool readable(StreamStatus s) { return s == StreamStatus::Open || s == StreamStatus::Reading; }

class DataInputStream final : public InputStream {
 public:
  explicit DataInputStream(std::string data) : data_(std::move(data)) {}

  long read(std::uint8_t* buffer, std::size_t size) override {
    StreamStatus s = streamStatus();
    if (s == StreamStatus::AtEnd) return 0;
    if (!readable(s)) return -1;
    // The end shows only on the read after the last byte: 5 bytes read with a 4-byte buffer give
    // 4, then 1, then 0 with AtEnd.
    if (offset_ == data_.size()) {
      setStatus(StreamStatus::AtEnd);
      return 0;
    }
    std::size_t n = std::min(size, data_.size() - offset_);
    std::memcpy(buffer, data_.data() + offset_, n);
    offset_ += n;
    return static_cast<long>(n);
  }

  bool hasBytesAvailable() const override {
    // Turns false as soon as the last byte is handed out, one read before the status becomes
    // AtEnd.
    return readable(streamStatus()) && offset_ < data_.size();
  }

 private:
  const std::string data_;
  std::size_t offset_ = 0;
};

// The file behind a file stream: its descriptor (closed with the stream) and
// the offset property, which may be set before opening and is applied then.
class StreamFile {
 public:
  ~StreamFile() { close(); }

  // The POSIX error of a failed open or seek, else null.
  ErrorPtr open(const std::string& path, int flags) {
    // O_CLOEXEC keeps the descriptor out of programs started by exec. The mode counts only when
    // O_CREAT makes the file, and the umask still applies to it.
    fd_ = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
    if (fd_ < 0) return Stream::posixError(errno);
    if (pendingOffset_ > 0 && ::lseek(fd_, static_cast<off_t>(pendingOffset_), SEEK_SET) < 0) {
      return Stream::posixError(errno);
    }
    return nullptr;
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    // Makes a second close, such as the destructor's, do nothing; the number may by then belong to
    // another open file.
    fd_ = -1;
  }
  int fd() const { return fd_; }
  bool resumes() const { return pendingOffset_ > 0; }

  // Without a descriptor this is the offset set for opening, also after close(), not the last
  // position reached. With one, a seek by 0 reports the position without moving it; nil when the
  // file cannot seek.
  Value offset() const {
    if (fd_ < 0) return Value(pendingOffset_);
    off_t at = ::lseek(fd_, 0, SEEK_CUR);
    return at < 0 ? Value() : Value(static_cast<std::int64_t>(at));
  }
  bool setOffset(const Value& value) {
    if (!value.isNumber() || value.integerValue() < 0) return false;
    // Before opening, the offset is only remembered, and open() seeks to it. On an open file the
    // seek happens at once and pendingOffset_ stays as it was.
    if (fd_ < 0) {
      pendingOffset_ = value.integerValue();
      return true;
    }
    return ::lseek(fd_, static_cast<off_t>(value.integerValue()), SEEK_SET) >= 0;
  }

 private:
  int fd_ = -1;
  std::int64_t pendingOffset_ = 0;
};

class FileInputStream final : public InputStream {
 public:
  explicit FileInputStream(std::string path) : path_(std::move(path)) {}

  void open() override {
    // Checked here as well as in Stream::open(), because opening file_ again would overwrite fd_
    // and lose the earlier descriptor.
    if (streamStatus() != StreamStatus::NotOpen) return;
    if (ErrorPtr error = file_.open(path_, O_RDONLY)) return fail(error);
    InputStream::open();
  }

  void close() override {
    file_.close();
    InputStream::close();
  }

  long read(std::uint8_t* buffer, std::size_t size) override {
    StreamStatus s = streamStatus();
    if (s == StreamStatus::AtEnd) return 0;
    if (!readable(s)) return -1;
    ssize_t got;
    // A signal can interrupt the call before any byte arrives; that is no failure, so the read is
    // tried again.
    do {
      got = ::read(file_.fd(), buffer, size);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
      fail(posixError(errno));
      return -1;
    }
    // A read of size 0 also returns 0 and says nothing about the end of the file, so only a
    // non-empty request may set AtEnd.
    if (got == 0 && size > 0) setStatus(StreamStatus::AtEnd);
    return static_cast<long>(got);
  }

  // Stays true at the end of the file until a read has returned 0, so a caller must still expect
  // an empty read.
  bool hasBytesAvailable() const override { return readable(streamStatus()); }

  Value propertyForKey(std::string_view key) const override {
    if (key == kStreamFileCurrentOffsetKey) return file_.offset();
    return InputStream::propertyForKey(key);
  }

  bool setProperty(const Value& value, std::string_view key) override {
    return key == kStreamFileCurrentOffsetKey && file_.setOffset(value);
  }

 private:
  const std::string path_;
  StreamFile file_;
};

bool writable(StreamStatus s) { return s == StreamStatus::Open || s == StreamStatus::Writing; }

class MemoryOutputStream final : public OutputStream {
 public:
  long write(const std::uint8_t* buffer, std::size_t size) override {
    if (!writable(streamStatus())) return -1;
    // Taken after streamStatus() has let go of the base class's lock, so the two are never held
    // together here. It lets another thread copy the data between writes.
    MutexLock lock(dataMutex_);
    data_.append(reinterpret_cast<const char*>(buffer), size);
    return static_cast<long>(size);
  }

  bool hasSpaceAvailable() const override { return writable(streamStatus()); }

  std::string writtenData() const override {
    MutexLock lock(dataMutex_);
    return data_;
  }

  Value propertyForKey(std::string_view key) const override {
    if (key != kStreamDataWrittenToMemoryStreamKey) return OutputStream::propertyForKey(key);
    MutexLock lock(dataMutex_);
    return Value(pf::Data(data_.begin(), data_.end()));
  }

 private:
  mutable Mutex dataMutex_;
  std::string data_ PF_GUARDED_BY(dataMutex_);
};

class FileOutputStream final : public OutputStream {
 public:
  FileOutputStream(std::string path, bool append) : path_(std::move(path)), append_(append) {}

  void open() override {
    if (streamStatus() != StreamStatus::NotOpen) return;
    // A resumed download repositions the file itself: neither append nor
    // truncate then.
    int flags = O_WRONLY | O_CREAT;
    // With an offset of 1000 set beforehand, the file keeps its content and writing starts at byte
    // 1000. O_TRUNC would drop those bytes, and O_APPEND would send each write to the end whatever
    // the position. An offset of 0 does not count as resuming.
    if (!file_.resumes()) flags |= append_ ? O_APPEND : O_TRUNC;
    if (ErrorPtr error = file_.open(path_, flags)) return fail(error);
    OutputStream::open();
  }

  void close() override {
    file_.close();
    OutputStream::close();
  }

  long write(const std::uint8_t* buffer, std::size_t size) override {
    if (!writable(streamStatus())) return -1;
    ssize_t put;
    do {
      put = ::write(file_.fd(), buffer, size);
    } while (put < 0 && errno == EINTR);
    if (put < 0) {
      fail(posixError(errno));
      return -1;
    }
    // May be less than size: if 600 of 1000 bytes were written, the caller passes the remaining
    // 400 in another call.
    return static_cast<long>(put);
  }

  bool hasSpaceAvailable() const override { return writable(streamStatus()); }

  Value propertyForKey(std::string_view key) const override {
    if (key == kStreamFileCurrentOffsetKey) return file_.offset();
    return OutputStream::propertyForKey(key);
  }

  bool setProperty(const Value& value, std::string_view key) override {
    return key == kStreamFileCurrentOffsetKey && file_.setOffset(value);
  }

 private:
  const std::string path_;
  // Has no effect when an offset above 0 was set before open().
  const bool append_;
  StreamFile file_;
};

}  // namespace

std::shared_ptr<InputStream> InputStream::withData(std::string data) {
  return std::make_shared<DataInputStream>(std::move(data));
}

std::shared_ptr<InputStream> InputStream::withFileAtPath(std::string path) {
  return std::make_shared<FileInputStream>(std::move(path));
}

std::shared_ptr<OutputStream> OutputStream::toMemory() { return std::make_shared<MemoryOutputStream>(); }

std::shared_ptr<OutputStream> OutputStream::toFileAtPath(std::string path, bool append) {
  return std::make_shared<FileOutputStream>(std::move(path), append);
}

}  // namespace pf

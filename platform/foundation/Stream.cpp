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

void Stream::fail(ErrorPtr error) {
  MutexLock lock(mutex_);
  error_ = std::move(error);
  status_ = StreamStatus::Error;
}

ErrorPtr Stream::posixError(int errnoValue) {
  return Error::withMessage(kPOSIXErrorDomain, errnoValue, std::strerror(errnoValue));
}

namespace {

bool readable(StreamStatus s) { return s == StreamStatus::Open || s == StreamStatus::Reading; }

class DataInputStream final : public InputStream {
 public:
  explicit DataInputStream(std::string data) : data_(std::move(data)) {}

  long read(std::uint8_t* buffer, std::size_t size) override {
    StreamStatus s = streamStatus();
    if (s == StreamStatus::AtEnd) return 0;
    if (!readable(s)) return -1;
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
    return readable(streamStatus()) && offset_ < data_.size();
  }

 private:
  const std::string data_;
  std::size_t offset_ = 0;
};

// A descriptor owned by a file stream; closed with the stream.
class FileDescriptor {
 public:
  ~FileDescriptor() { reset(); }
  int get() const { return fd_; }
  void set(int fd) {
    reset();
    fd_ = fd;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Offsets settable before open are remembered and applied when it opens.
bool seekTo(int fd, const Value& value) {
  if (!value.isNumber() || value.integerValue() < 0) return false;
  return fd < 0 || ::lseek(fd, static_cast<off_t>(value.integerValue()), SEEK_SET) >= 0;
}

Value currentOffset(int fd, std::int64_t pending) {
  if (fd < 0) return Value(pending);
  off_t at = ::lseek(fd, 0, SEEK_CUR);
  return at < 0 ? Value() : Value(static_cast<std::int64_t>(at));
}

class FileInputStream final : public InputStream {
 public:
  explicit FileInputStream(std::string path) : path_(std::move(path)) {}

  void open() override {
    if (streamStatus() != StreamStatus::NotOpen) return;
    int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(posixError(errno));
    fd_.set(fd);
    if (pendingOffset_ > 0 && ::lseek(fd, static_cast<off_t>(pendingOffset_), SEEK_SET) < 0) {
      return fail(posixError(errno));
    }
    InputStream::open();
  }

  void close() override {
    fd_.reset();
    InputStream::close();
  }

  long read(std::uint8_t* buffer, std::size_t size) override {
    StreamStatus s = streamStatus();
    if (s == StreamStatus::AtEnd) return 0;
    if (!readable(s)) return -1;
    ssize_t got;
    do {
      got = ::read(fd_.get(), buffer, size);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
      fail(posixError(errno));
      return -1;
    }
    if (got == 0 && size > 0) setStatus(StreamStatus::AtEnd);
    return static_cast<long>(got);
  }

  bool hasBytesAvailable() const override { return readable(streamStatus()); }

  Value propertyForKey(std::string_view key) const override {
    if (key == kStreamFileCurrentOffsetKey) return currentOffset(fd_.get(), pendingOffset_);
    return InputStream::propertyForKey(key);
  }

  bool setProperty(const Value& value, std::string_view key) override {
    if (key != kStreamFileCurrentOffsetKey || !seekTo(fd_.get(), value)) return false;
    if (fd_.get() < 0) pendingOffset_ = value.integerValue();
    return true;
  }

 private:
  const std::string path_;
  FileDescriptor fd_;
  std::int64_t pendingOffset_ = 0;
};

bool writable(StreamStatus s) { return s == StreamStatus::Open || s == StreamStatus::Writing; }

class MemoryOutputStream final : public OutputStream {
 public:
  long write(const std::uint8_t* buffer, std::size_t size) override {
    if (!writable(streamStatus())) return -1;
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
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append_ ? O_APPEND : O_TRUNC);
    // A resumed download repositions the file itself: neither append nor
    // truncate then.
    if (pendingOffset_ > 0) flags = O_WRONLY | O_CREAT | O_CLOEXEC;
    int fd = ::open(path_.c_str(), flags, 0644);
    if (fd < 0) return fail(posixError(errno));
    fd_.set(fd);
    if (pendingOffset_ > 0 && ::lseek(fd, static_cast<off_t>(pendingOffset_), SEEK_SET) < 0) {
      return fail(posixError(errno));
    }
    OutputStream::open();
  }

  void close() override {
    fd_.reset();
    OutputStream::close();
  }

  long write(const std::uint8_t* buffer, std::size_t size) override {
    if (!writable(streamStatus())) return -1;
    ssize_t put;
    do {
      put = ::write(fd_.get(), buffer, size);
    } while (put < 0 && errno == EINTR);
    if (put < 0) {
      fail(posixError(errno));
      return -1;
    }
    return static_cast<long>(put);
  }

  bool hasSpaceAvailable() const override { return writable(streamStatus()); }

  Value propertyForKey(std::string_view key) const override {
    if (key == kStreamFileCurrentOffsetKey) return currentOffset(fd_.get(), pendingOffset_);
    return OutputStream::propertyForKey(key);
  }

  bool setProperty(const Value& value, std::string_view key) override {
    if (key != kStreamFileCurrentOffsetKey || !seekTo(fd_.get(), value)) return false;
    if (fd_.get() < 0) pendingOffset_ = value.integerValue();
    return true;
  }

 private:
  const std::string path_;
  const bool append_;
  FileDescriptor fd_;
  std::int64_t pendingOffset_ = 0;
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

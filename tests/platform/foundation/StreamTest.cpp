/*
 * Drives input and output streams over memory and over files, checking the status and return
 * values before opening, while open, at the end, after closing and after a failed open. File tests
 * work inside a TempDir, and readAll drains an input stream so its contents can be compared as one
 * string. A file offset is set before open() for reading and for writing alike.
 */
#include "platform/foundation/Stream.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace pf {
namespace {

// Reads pieces of at most chunk bytes, which must not exceed the 64 of buf. The loop ends on 0 or
// on a negative result, and the check after it tells a plain end of data from a failure.
std::string readAll(InputStream& in, std::size_t chunk) {
  std::string out;
  std::uint8_t buf[64];
  long got;
  while ((got = in.read(buf, chunk)) > 0) out.append(reinterpret_cast<char*>(buf), got);
  EXPECT_EQ(got, 0);
  return out;
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pf-stream-XXXXXX").string();
    // mkdtemp fills in the X's in place, so it needs a writable buffer, and path_ copies the
    // result before pattern goes away.
    path_ = mkdtemp(pattern.data());
  }
  // Tests declare their TempDir first, so the streams made after it are destroyed before the
  // directory is removed.
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string file(const char* name) const { return (std::filesystem::path(path_) / name).string(); }

 private:
  std::string path_;
};

TEST(InputStream, DataIsReadInChunksThenEndsAndReadsZero) {
  auto in = InputStream::withData("hello, stream");
  std::uint8_t b;
  EXPECT_EQ(in->read(&b, 1), -1) << "a stream that was never opened gives nothing";
  in->open();
  EXPECT_TRUE(in->hasBytesAvailable());
  EXPECT_EQ(readAll(*in, 1), "hello, stream");
  EXPECT_EQ(in->streamStatus(), StreamStatus::AtEnd);
  EXPECT_FALSE(in->hasBytesAvailable());
  EXPECT_EQ(in->read(&b, 1), 0);
  in->close();
  EXPECT_EQ(in->streamStatus(), StreamStatus::Closed);
  in->open();
  EXPECT_EQ(in->streamStatus(), StreamStatus::Closed) << "a closed stream does not reopen";
  EXPECT_EQ(in->read(&b, 1), -1);
}

TEST(InputStream, AFileIsReadFromTheOffsetSetBeforeOpening) {
  TempDir dir;
  // The temporary ofstream closes at the end of this statement, so the digits are in the file
  // before the input stream opens it.
  std::ofstream(dir.file("f")) << "0123456789";
  auto in = InputStream::withFileAtPath(dir.file("f"));
  ASSERT_TRUE(in->setProperty(Value(4), kStreamFileCurrentOffsetKey));
  in->open();
  ASSERT_EQ(in->streamStatus(), StreamStatus::Open);
  EXPECT_EQ(readAll(*in, 3), "456789");
  // The offset counts from the start of the file: 4 skipped plus 6 read gives 10.
  EXPECT_EQ(in->propertyForKey(kStreamFileCurrentOffsetKey).integerValue(), 10);
  EXPECT_FALSE(in->setProperty(Value("x"), kStreamFileCurrentOffsetKey));
}

TEST(InputStream, AMissingFileFailsOnOpenWithThePosixError) {
  TempDir dir;
  auto in = InputStream::withFileAtPath(dir.file("missing"));
  in->open();
  EXPECT_EQ(in->streamStatus(), StreamStatus::Error);
  ASSERT_TRUE(in->streamError());
  EXPECT_EQ(in->streamError()->domain(), kPOSIXErrorDomain);
  EXPECT_EQ(in->streamError()->code(), ENOENT);
  std::uint8_t b;
  EXPECT_EQ(in->read(&b, 1), -1);
}

TEST(OutputStream, MemoryCollectsWhatIsWritten) {
  auto out = OutputStream::toMemory();
  const std::uint8_t bytes[] = {'a', 0, 'b'};
  EXPECT_EQ(out->write(bytes, 3), -1) << "not open";
  out->open();
  EXPECT_TRUE(out->hasSpaceAvailable());
  EXPECT_EQ(out->write(bytes, 3), 3);
  EXPECT_EQ(out->write(bytes, 1), 1);
  // The explicit length is needed because the data holds a zero byte, where a plain literal would
  // be cut short.
  EXPECT_EQ(out->writtenData(), std::string("a\0ba", 4));
  Value data = out->propertyForKey(kStreamDataWrittenToMemoryStreamKey);
  ASSERT_TRUE(data.isData());
  EXPECT_EQ(data.data().size(), 4u);
  EXPECT_TRUE(out->propertyForKey("other").isNil());
}

TEST(OutputStream, FileTruncatesAppendsOrResumesAtAnOffset) {
  TempDir dir;
  const std::string path = dir.file("out");
  // Takes a stream that is set up but not yet open. A failed ASSERT leaves only this lambda, not
  // the test that called it.
  auto write = [&](std::shared_ptr<OutputStream> out, const std::string& text) {
    out->open();
    ASSERT_EQ(out->streamStatus(), StreamStatus::Open);
    EXPECT_EQ(out->write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
              static_cast<long>(text.size()));
    out->close();
  };
  auto contents = [&] {
    std::ostringstream s;
    s << std::ifstream(path).rdbuf();
    return s.str();
  };
  write(OutputStream::toFileAtPath(path, false), "abcdef");
  write(OutputStream::toFileAtPath(path, true), "gh");
  EXPECT_EQ(contents(), "abcdefgh");
  auto resumed = OutputStream::toFileAtPath(path, false);
  ASSERT_TRUE(resumed->setProperty(Value(3), kStreamFileCurrentOffsetKey));
  // XY lands on bytes 3 and 4, in place of d and e, and the rest of the file stays.
  write(resumed, "XY");
  EXPECT_EQ(contents(), "abcXYfgh") << "a resumed file is neither truncated nor appended to";
  write(OutputStream::toFileAtPath(path, false), "z");
  EXPECT_EQ(contents(), "z");

  // The parent directories do not exist and opening does not create them, hence ENOENT.
  auto denied = OutputStream::toFileAtPath(dir.file("no/such/dir"), false);
  denied->open();
  EXPECT_EQ(denied->streamStatus(), StreamStatus::Error);
  EXPECT_EQ(denied->streamError()->code(), ENOENT);
}

}  // namespace
}  // namespace pf

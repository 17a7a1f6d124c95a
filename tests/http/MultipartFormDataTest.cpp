// Multipart/form-data bodies: the exact bytes of the body stream, the parts
// the builder makes from parameters, files, data and streams, reading in any
// buffer size, throttling, the copy into a file, and an upload to a real
// server that splits the body with its own parser.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "http/HTHTTPRequestSerializer.h"
#include "http/HTMultipartBodyStream.h"
#include "http/HTStreamingMultipartFormData.h"
#include "http/HTURLResponseSerialization.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/RunLoop.h"
#include "platform/net/URLConnection.h"
#include "sim/HttpServer.h"
#include "tests/support/TestSupport.h"

namespace http {
namespace {

using pf::Value;

// Turns text into the byte container the form methods take. The length comes from the string, so
// embedded zero bytes survive.
pf::Data bytes(const std::string& s) { return pf::Data(s.begin(), s.end()); }

// Opens the stream and reads it to its end `chunk` bytes at a time; every
// read must deliver bytes until the end, and none may fail.
std::string readAll(pf::InputStream& stream, std::size_t chunk = 4096) {
  stream.open();
  std::string out;
  std::vector<std::uint8_t> buffer(chunk);
  for (;;) {
    long n = stream.read(buffer.data(), buffer.size());
    EXPECT_GE(n, 0) << (stream.streamError() ? stream.streamError()->description() : "");
    // Ends the loop at the end of the stream (0) and on an error (-1). EXPECT_GE above does not
    // stop the function, so without this a failing stream would be read for ever; the bytes read
    // so far are returned.
    if (n <= 0) break;
    EXPECT_LE(static_cast<std::size_t>(n), chunk);
    out.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n));
  }
  return out;
}

// Null when the request has no body stream or one of another class, so callers either assert on it
// or know that parts were added.
std::shared_ptr<HTMultipartBodyStream> bodyOf(const pf::net::URLRequest& r) {
  return std::dynamic_pointer_cast<HTMultipartBodyStream>(r.httpBodyStream());
}

// The boundary a finalised request announces.
std::string boundaryOf(const pf::net::URLRequest& r) {
  const std::string prefix = "multipart/form-data; boundary=";
  auto type = r.valueForHTTPHeaderField("Content-Type").value_or("");
  // Searching backwards from position 0 can only match at the very start, which makes this a
  // prefix test.
  EXPECT_EQ(type.rfind(prefix, 0), 0u) << type;
  // Clamping the start keeps substr from throwing when the header is missing or short; the result
  // is then an empty boundary and the check above has already reported it.
  return type.substr(std::min(prefix.size(), type.size()));
}

// ^Boundary\+[0-9A-F]{16}$
bool isBoundary(const std::string& b) {
  const std::string prefix = "Boundary+";
  // "Boundary+" has 9 characters, so a valid boundary is 25 long. Lower-case hex digits are
  // refused below.
  if (b.size() != prefix.size() + 16 || b.rfind(prefix, 0) != 0) return false;
  for (std::size_t i = prefix.size(); i < b.size(); ++i) {
    if (!((b[i] >= '0' && b[i] <= '9') || (b[i] >= 'A' && b[i] <= 'F'))) return false;
  }
  return true;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text, so a replacement that contains `from` is not
  // replaced again. `from` must not be empty: an empty text is found everywhere and the loop would
  // not end.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Builds a request with a fresh serialiser. If that fails, the test is marked as failed and an
// empty request comes back, so callers need not unwrap an optional. A null `block` sends the
// parameters alone.
pf::net::URLRequest multipart(const Value& params, const HTHTTPRequestSerializer::ConstructingBodyBlock& block,
                              const std::string& url = "http://h.example/upload") {
  pf::ErrorPtr error;
  auto r = HTHTTPRequestSerializer::serializer()->multipartFormRequestWithMethod("POST", url, params, block, &error);
  EXPECT_TRUE(r.has_value()) << (error ? error->description() : "");
  return r.value_or(pf::net::URLRequest());
}

TEST(MultipartBody, OneTextFieldIsFramedExactlyAndItsLengthAnnounced) {
  auto r = multipart(Value::dictionary({{"a", "1"}}), nullptr);
  const std::string b = boundaryOf(r);
  EXPECT_TRUE(isBoundary(b)) << b;
  const std::string expected = "--" + b + "\r\n" +
                               "Content-Disposition: form-data; name=\"a\"\r\n"
                               "\r\n"
                               "1\r\n"
                               "--" + b + "--\r\n";
  auto body = bodyOf(r);
  ASSERT_TRUE(body);
  EXPECT_EQ(readAll(*body), expected);
  EXPECT_EQ(r.valueForHTTPHeaderField("Content-Length").value_or(""), std::to_string(expected.size()));
  EXPECT_EQ(body->contentLength(), expected.size());
  // The body exists only as a stream; a data body beside it would give the request two bodies.
  EXPECT_FALSE(r.httpBody().has_value());
  // Each builder draws its own boundary.
  EXPECT_NE(boundaryOf(multipart(Value::dictionary({{"a", "1"}}), nullptr)), b);
}

TEST(MultipartBody, LaterPartsOpenWithCRLFAndOnlyTheLastCloses) {
  // The fields come out in the order of their names, not in the order written here, and the
  // numbers are sent as decimal text.
  auto r = multipart(Value::dictionary({{"b", 2}, {"a", 1}}), nullptr);
  const std::string b = boundaryOf(r);
  // The first boundary has no CRLF before it. Every later one begins with the CRLF that ends the
  // previous part's content, so that CRLF belongs to the delimiter and not to the value.
  EXPECT_EQ(readAll(*bodyOf(r)), "--" + b + "\r\n" +
                                     "Content-Disposition: form-data; name=\"a\"\r\n\r\n1" +
                                     "\r\n--" + b + "\r\n" +
                                     "Content-Disposition: form-data; name=\"b\"\r\n\r\n2" +
                                     "\r\n--" + b + "--\r\n");
}

TEST(MultipartBody, ParametersBecomeFieldsBeforeTheBlocksParts) {
  // One value of each kind: null becomes an empty field, data goes out byte for byte, and an array
  // inside a dictionary gives one field per element, here "n[k]" twice. The explicit length 2 is
  // needed because the zero byte would otherwise end the literal.
  auto r = multipart(Value::dictionary({{"z", Value::null()},
                                        {"d", Value(bytes(std::string("\x00\xff", 2)))},
                                        {"n", Value::dictionary({{"k", Value::array({"x", "y"})}})}}),
                     [](HTMultipartFormData& form) {
                       form.appendPartWithFileData(bytes("PNG"), "pic", "p.png", "image/png");
                       form.appendPartWithHeaders({{"X-One", "1"}}, bytes("raw"));
                     });
  const std::string b = boundaryOf(r);
  const std::string sep = "\r\n--" + b + "\r\n";
  EXPECT_EQ(readAll(*bodyOf(r)),
            "--" + b + "\r\n" + "Content-Disposition: form-data; name=\"d\"\r\n\r\n" + std::string("\x00\xff", 2) +
                sep + "Content-Disposition: form-data; name=\"n[k]\"\r\n\r\nx" +
                sep + "Content-Disposition: form-data; name=\"n[k]\"\r\n\r\ny" +
                sep + "Content-Disposition: form-data; name=\"z\"\r\n\r\n" +
                sep + "Content-Disposition: form-data; name=\"pic\"; filename=\"p.png\"\r\nContent-Type: image/png\r\n\r\nPNG" +
                sep + "X-One: 1\r\n\r\nraw" +
                "\r\n--" + b + "--\r\n");
}

TEST(MultipartBody, NoPartsSendsThePlainRequest) {
  // A block that appends nothing leaves no multipart traces: an empty form with a boundary would
  // be a body without parts.
  auto r = multipart(Value(), [](HTMultipartFormData&) {});
  EXPECT_FALSE(r.httpBodyStream());
  EXPECT_FALSE(r.httpBody().has_value());
  EXPECT_FALSE(r.valueForHTTPHeaderField("Content-Type").has_value());
  EXPECT_FALSE(r.valueForHTTPHeaderField("Content-Length").has_value());
  EXPECT_EQ(r.httpMethod(), "POST");
  EXPECT_EQ(r.url()->string(), "http://h.example/upload");

  pf::ErrorPtr error;
  // The space makes the URL invalid. The request is refused before the block runs, which the
  // ADD_FAILURE inside it checks, and the reason arrives through `error`.
  EXPECT_FALSE(HTHTTPRequestSerializer::serializer()->multipartFormRequestWithMethod(
      "POST", "http://h/a b", Value::dictionary({{"a", 1}}), [](HTMultipartFormData&) { ADD_FAILURE(); }, &error));
  EXPECT_TRUE(error);
}

TEST(MultipartBody, FilePartsTakeNameAndTypeFromTheFile) {
  // Must outlive the reading below: a file part stores where the file is, and its content is read
  // when the body stream gets there.
  pf::testing::TempDir dir;
  struct Case {
    // The type follows from the extension, whose case does not matter (".TXT" counts as text). An
    // unknown or missing extension falls back to application/octet-stream.
    const char* file;
    const char* type;
  } cases[] = {
      {"photo.png", "image/png"},
      {"notes.TXT", "text/plain"},
      {"blob.brenoxa-unknown", "application/octet-stream"},
      {"noextension", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    pf::testing::writeFile(dir.file(c.file), std::string("content of ") + c.file);
    auto r = multipart(Value(), [&](HTMultipartFormData& form) {
      pf::ErrorPtr error;
      EXPECT_TRUE(form.appendPartWithFileURL(pf::URL::fileURL(dir.file(c.file)), "f", &error));
      EXPECT_FALSE(error);
    });
    const std::string b = boundaryOf(r);
    EXPECT_EQ(readAll(*bodyOf(r)), "--" + b + "\r\n" + "Content-Disposition: form-data; name=\"f\"; filename=\"" +
                                       c.file + "\"\r\nContent-Type: " + c.type + "\r\n\r\ncontent of " + c.file +
                                       "\r\n--" + b + "--\r\n");
  }
}

TEST(MultipartBody, FileURLsThatCannotBeSentFailAndAddNothing) {
  pf::testing::TempDir dir;
  // The two refusals share domain and code, so the reason text is what tells them apart: a URL
  // that is no file URL, and a file URL with no file behind it.
  struct Case {
    std::string url;
    const char* reason;
  } cases[] = {
      {"https://h.example/photo.png", "Expected URL to be a file URL"},
      {pf::URL::fileURL(dir.file("missing.png")).string(), "File URL not reachable."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    HTStreamingMultipartFormData form(pf::net::URLRequest::withString("http://h.example/"), 4);
    // Starts with an error already in place, so the checks below show that the call replaced it
    // and did not just leave it there.
    pf::ErrorPtr error = pf::Error::withMessage("earlier", 1, "left by an earlier call");
    EXPECT_FALSE(form.appendPartWithFileURL(*pf::URL::parse(c.url), "f", &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), HTRequestSerializerErrorDomain);
    EXPECT_EQ(error->code(), -1000);
    EXPECT_EQ(error->userInfo().get(HTLocalizedFailureReasonErrorKey).string(), c.reason);
    // The overload with an explicit file name and type applies the same checks, and a null error
    // pointer is allowed: the return value alone then reports the failure.
    EXPECT_FALSE(form.appendPartWithFileURL(*pf::URL::parse(c.url), "f", "x", "a/b", nullptr));
    // A refused file must not leave a half-made part in the form, or the body would announce a
    // length it cannot deliver.
    EXPECT_TRUE(form.bodyStream()->isEmpty());
  }
}

TEST(MultipartBody, AOneByteBufferWalksEveryPieceByteByByte) {
  pf::testing::TempDir dir;
  pf::testing::writeFile(dir.file("f.bin"), "file bytes");
  // Called twice because reading uses a body up. Each call also creates a new input stream for the
  // last part, so the two requests do not share a source.
  auto build = [&] {
    return multipart(Value::dictionary({{"a", "1"}}), [&](HTMultipartFormData& form) {
      ASSERT_TRUE(form.appendPartWithFileURL(pf::URL::fileURL(dir.file("f.bin")), "f", nullptr));
      // The stated length, 8, is the size of "streamed". It has to match, since it goes into
      // Content-Length.
      form.appendPartWithInputStream(pf::InputStream::withData("streamed"), "s", "s.txt", 8, "text/plain");
    });
  };
  auto whole = build();
  auto single = build();
  const std::string expected = readAll(*bodyOf(whole));
  // Same parts under the other request's boundary.
  std::string oneByOne = readAll(*bodyOf(single), 1);
  EXPECT_EQ(oneByOne.size(), expected.size());
  // The two requests differ in their boundaries alone. These have equal length, which is why the
  // sizes can be compared before the replacement.
  EXPECT_EQ(oneByOne, replaceAll(expected, boundaryOf(whole), boundaryOf(single)));
  EXPECT_EQ(single.valueForHTTPHeaderField("Content-Length").value_or(""), std::to_string(oneByOne.size()));
}

TEST(MultipartBody, AStreamReadsNothingUnlessOpenAndNothingOnceClosed) {
  auto r = multipart(Value::dictionary({{"a", "1"}}), nullptr);
  auto body = bodyOf(r);
  std::uint8_t buffer[64];
  // Reading before open() returns 0, the same value as at the end, and not an error. A caller that
  // forgets to open therefore sees an empty body; streamStatus tells the difference.
  EXPECT_EQ(body->read(buffer, sizeof buffer), 0);
  EXPECT_FALSE(body->hasBytesAvailable());
  EXPECT_EQ(body->streamStatus(), pf::StreamStatus::NotOpen);
  body->open();
  EXPECT_TRUE(body->hasBytesAvailable());
  // Takes 2 bytes and leaves the rest, so the 0 after close() comes from the closing and not from
  // having reached the end.
  EXPECT_EQ(body->read(buffer, 2), 2);
  body->close();
  EXPECT_EQ(body->streamStatus(), pf::StreamStatus::Closed);
  EXPECT_FALSE(body->hasBytesAvailable());
  EXPECT_EQ(body->read(buffer, sizeof buffer), 0);
  // The stream has no file offset to report or move: the getter gives nil and the setter refuses,
  // so it cannot be rewound this way.
  EXPECT_TRUE(body->propertyForKey(pf::kStreamFileCurrentOffsetKey).isNil());
  EXPECT_FALSE(body->setProperty(Value(1), pf::kStreamFileCurrentOffsetKey));
}

TEST(MultipartBody, ACopyStartsEveryPartAfresh) {
  auto r = multipart(Value::dictionary({{"a", "1"}, {"b", "2"}}), nullptr);
  auto body = bodyOf(r);
  auto copy = body->copy();
  // The original is read to its end before the copy is touched. The copy still delivers the same
  // bytes, boundary included, so it shares no read position with the original.
  const std::string first = readAll(*body);
  EXPECT_EQ(readAll(*copy), first);
  EXPECT_EQ(copy->contentLength(), first.size());
}

// A part's stated length is what goes on the wire, since Content-Length is
// announced from it: a source that runs dry fails the body instead of
// sending less, and bytes past the length are not sent.
TEST(MultipartBody, AStreamPartSendsExactlyItsStatedLength) {
  auto longer = multipart(Value(), [](HTMultipartFormData& form) {
    // The source has 10 bytes but the part states 4: "0123" is sent and the next boundary follows
    // directly, leaving "456789" unread.
    form.appendPartWithInputStream(pf::InputStream::withData("0123456789"), "s", "s", 4, "a/b");
  });
  const std::string got = readAll(*bodyOf(longer));
  EXPECT_NE(got.find("\r\n\r\n0123\r\n--"), std::string::npos) << got;
  EXPECT_EQ(got.size(), bodyOf(longer)->contentLength());

  auto shorter = multipart(Value(), [](HTMultipartFormData& form) {
    form.appendPartWithInputStream(pf::InputStream::withData("01"), "s", "s", 4, "a/b");
    // A further part stands behind the short one, so a stream that simply moved on after two bytes
    // would be caught: it would return data where -1 is expected.
    form.appendPartWithFormData(bytes("after"), "t");
  });
  auto body = bodyOf(shorter);
  body->open();
  std::uint8_t buffer[4096];
  // Bytes already gathered are not thrown away when the source runs dry. This read returns them,
  // and the next one reports the failure, so a caller must keep reading until it sees 0 or -1.
  const long first = body->read(buffer, sizeof buffer);
  EXPECT_GT(first, 0);  // the framing and the two bytes that came
  EXPECT_NE(std::string(reinterpret_cast<char*>(buffer), static_cast<std::size_t>(first)).find("\r\n\r\n01"),
            std::string::npos);
  EXPECT_EQ(body->read(buffer, sizeof buffer), -1);
  EXPECT_EQ(body->streamStatus(), pf::StreamStatus::Error);
  ASSERT_TRUE(body->streamError());
  EXPECT_EQ(body->streamError()->code(), -1021);

  // A file that went away after it was appended fails the same way.
  pf::testing::TempDir dir;
  pf::testing::writeFile(dir.file("gone.txt"), "here");
  auto vanished = multipart(Value(), [&](HTMultipartFormData& form) {
    ASSERT_TRUE(form.appendPartWithFileURL(pf::URL::fileURL(dir.file("gone.txt")), "f", nullptr));
  });
  // The file was present when the part was appended, so the append succeeded. Its absence can only
  // show up later, when the body is read.
  std::remove(dir.file("gone.txt").c_str());
  body = bodyOf(vanished);
  body->open();
  long n = body->read(buffer, sizeof buffer);
  // The headers may come out in a first successful read or the failure may show at once; either is
  // accepted, as long as -1 follows.
  if (n > 0) n = body->read(buffer, sizeof buffer);
  EXPECT_EQ(n, -1);
  ASSERT_TRUE(body->streamError());
  EXPECT_EQ(body->streamError()->domain(), pf::kPOSIXErrorDomain);
}

// Records the virtual time of every read, so the pauses between part reads
// show without measuring real time.
class TimedStream final : public pf::InputStream {
 public:
  explicit TimedStream(std::string data) : data_(std::move(data)) {}
  // Notes the time before copying, then hands out what is left up to the buffer's size, and 0 once
  // the data is used up.
  long read(std::uint8_t* buffer, std::size_t size) override {
    times.push_back(pf::Clock::monotonic());
    std::size_t n = std::min(size, data_.size() - offset_);
    std::copy_n(data_.data() + offset_, n, buffer);
    offset_ += n;
    return static_cast<long>(n);
  }
  bool hasBytesAvailable() const override { return offset_ < data_.size(); }
  // Filled on the reader thread and read by the test after that thread has been joined, so it
  // needs no lock.
  std::vector<double> times;

 private:
  std::string data_;
  std::size_t offset_ = 0;
};

TEST(MultipartBody, ThrottlingCapsWhatAReadStartsAndPausesAfterEveryPartRead) {
  // Installed before the body is read, so its pauses run on this clock. Time then stands still
  // until the test advances it.
  pf::ScopedVirtualClock clock;
  auto streams = std::vector<std::shared_ptr<TimedStream>>{std::make_shared<TimedStream>(std::string(60, 'x')),
                                                           std::make_shared<TimedStream>(std::string(60, 'y')),
                                                           std::make_shared<TimedStream>(std::string(60, 'z'))};
  auto r = multipart(Value(), [&](HTMultipartFormData& form) {
    for (std::size_t i = 0; i < streams.size(); ++i) {
      form.appendPartWithInputStream(streams[i], "s" + std::to_string(i), "f", 60, "a/b");
    }
    form.throttleBandwidthWithPacketSize(100, std::chrono::milliseconds(200));
  });
  auto body = bodyOf(r);
  EXPECT_EQ(body->numberOfBytesInPacket(), 100u);
  // The delay is held in seconds: 200 ms reads back as 0.2.
  EXPECT_DOUBLE_EQ(body->delay().count(), 0.2);
  // The copy does not keep the throttle.
  EXPECT_EQ(body->copy()->numberOfBytesInPacket(), 9223372036854775807ull);

  // A packet just over the first part: the first read takes two parts, the
  // next the rest.
  const auto& parts = body->HTTPBodyParts();
  // A part's contentLength includes its boundary and headers. If the first part were 167 bytes,
  // the packet would be 168: after part one 167 is still below it, so part two starts; after part
  // two the total is past it and the read returns.
  body->setNumberOfBytesInPacket(parts[0]->contentLength() + 1);

  body->open();
  std::vector<long> reads;
  std::atomic<bool> done{false};
  // read() blocks in its pauses until the virtual clock moves, so it needs a thread of its own
  // while this one advances the time.
  std::thread reader([&] {
    // Large enough for two whole parts with their framing, so that the packet size and not the
    // buffer decides where a read ends.
    std::vector<std::uint8_t> buffer(1000);
    for (;;) {
      long n = body->read(buffer.data(), buffer.size());
      if (n <= 0) break;
      reads.push_back(n);
    }
    // The atomic flag ends the loop that advances the clock; `reads` itself is looked at only
    // after the join.
    done = true;
  });
  // Measured in real time, because the virtual clock moves only when this loop advances it and
  // could not bound the loop itself.
  const double guard = pf::Clock::realMonotonic() + 60;
  // Each pause moves on once the reader is in it (waiting for the clock).
  while (!done && pf::Clock::realMonotonic() < guard) {
    // Advancing before the reader has set its deadline would be wasted: the pause would start from
    // the later time and still need its full 0.2 s.
    if (pf::testing::deadlineArmedWithin(0.2)) clock.advance(0.2);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  reader.join();
  ASSERT_TRUE(done);

  // One part read fills what it can (a whole part here); another starts only
  // while the packet is not yet full.
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(static_cast<std::uint64_t>(reads[0]), parts[0]->contentLength() + parts[1]->contentLength());
  EXPECT_EQ(static_cast<std::uint64_t>(reads[1]), parts[2]->contentLength());
  // Every part read is followed by a 0.2 s pause, so the parts' sources are
  // read at least that far apart.
  for (std::size_t i = 1; i < streams.size(); ++i) {
    ASSERT_FALSE(streams[i]->times.empty());
    // Also compares the first two parts, which come from one read() call, so the pause must lie
    // between part reads and not just between calls. The tiny tolerance absorbs rounding in the
    // sums of 0.2.
    EXPECT_GE(streams[i]->times.front() - streams[i - 1]->times.back(), 0.2 - 1e-9) << i;
  }
}

TEST(MultipartBody, TheBodyCopiedIntoAFileIsTheSameBytes) {
  pf::testing::TempDir dir;
  // At 1024 bytes a pass, 5000 bytes need four full passes and a fifth for the remaining 904, with
  // the framing on top.
  pf::testing::writeFile(dir.file("big.bin"), std::string(5000, 'q'));  // several 1024-byte passes
  auto build = [&] {
    return multipart(Value::dictionary({{"a", "1"}}), [&](HTMultipartFormData& form) {
      ASSERT_TRUE(form.appendPartWithFileURL(pf::URL::fileURL(dir.file("big.bin")), "f", nullptr));
    });
  };
  auto r = build();
  // Reads a copy, since reading the request's own stream here would leave nothing for the transfer
  // into the file.
  const std::string expected = readAll(*bodyOf(r)->copy());
  // The existing content is longer than the new body, so a file opened without truncation would
  // keep a tail and fail the comparison.
  pf::testing::writeFile(dir.file("out.body"), "an older, longer content that must not survive the copy " +
                                                   std::string(6000, '-'));
  bool called = false;
  // Preset to an error, so the check for success passes only if the handler really delivered a
  // null.
  pf::ErrorPtr result = pf::Error::withMessage("unset", 1, "unset");
  // Returns before the copy is complete. The request comes back without its stream but with its
  // Content-Length, ready to be sent with the file as its body; the file may be used only after
  // the handler has run.
  auto stripped = HTHTTPRequestSerializer::serializer()->requestWithMultipartFormRequest(
      r, pf::URL::fileURL(dir.file("out.body")), [&](pf::ErrorPtr error) {
        EXPECT_TRUE(pf::RunLoop::isMainThread());
        called = true;
        result = error;
      });
  EXPECT_FALSE(stripped.httpBodyStream());
  EXPECT_EQ(stripped.valueForHTTPHeaderField("Content-Length"), r.valueForHTTPHeaderField("Content-Length"));
  ASSERT_TRUE(pf::RunLoop::main().runUntil([&] { return called; }, 60));
  // The streamed text is evaluated only when the check fails, so a null `result` is not
  // dereferenced on success.
  EXPECT_FALSE(result) << result->description();
  EXPECT_EQ(pf::testing::readFile(dir.file("out.body")), expected);

  // A file that cannot be written reports its failure.
  called = false;
  // Needs a newly built request, because the stream of `r` was used up by the first copy. The
  // missing directory keeps the output file from being created.
  HTHTTPRequestSerializer::serializer()->requestWithMultipartFormRequest(
      build(), pf::URL::fileURL(dir.file("no-such-dir/out.body")), [&](pf::ErrorPtr error) {
        called = true;
        result = error;
      });
  ASSERT_TRUE(pf::RunLoop::main().runUntil([&] { return called; }, 60));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->domain(), pf::kPOSIXErrorDomain);

  // Without a body stream there is nothing to copy: no handler, request as is.
  auto plain = pf::net::URLRequest::withString("http://h.example/");
  auto same = HTHTTPRequestSerializer::serializer()->requestWithMultipartFormRequest(
      plain, pf::URL::fileURL(dir.file("unused")), [&](pf::ErrorPtr) { ADD_FAILURE() << "handler called"; });
  EXPECT_EQ(same.url()->string(), "http://h.example/");
  // Gives the main loop one pass, so that a handler queued by mistake would run and be noticed
  // before the test ends.
  pf::RunLoop::main().runMode(pf::RunLoop::kDefaultMode, 0);
  EXPECT_FALSE(pf::FileManager::fileExists(dir.file("unused")));
}

TEST(MultipartBody, AServerParsesTheUploadIntoTheSameParts) {
  auto server = sim::HttpServer::start();
  server->route("POST", "/upload", sim::Reply{200, "{}", "application/json", {}});
  pf::testing::TempDir dir;
  std::string binary;
  // Since 7 and 256 have no common factor, the values run through every byte before repeating, so
  // the content contains zeros, CR and LF. For example, i = 37 gives 259, which is stored as 3.
  for (int i = 0; i < 3000; ++i) binary.push_back(static_cast<char>(i * 7));
  pf::testing::writeFile(dir.file("photo.png"), binary);
  auto r = multipart(Value::dictionary({{"user", "a b"}, {"empty", Value::null()}}),
                     [&](HTMultipartFormData& form) {
                       ASSERT_TRUE(form.appendPartWithFileURL(pf::URL::fileURL(dir.file("photo.png")), "photo",
                                                              nullptr));
                       form.appendPartWithInputStream(pf::InputStream::withData("streamed"), "s", "s.txt", 8,
                                                      "text/plain");
                       // A quote or a line break in a name cannot end the
                       // header line or the quoted value early.
                       form.appendPartWithFileData(bytes("odd"), "n\"x", "a\"b\r\nContent-Type: evil\r\n.txt",
                                                   "text/plain");
                     },
                     server->url("/upload"));
  std::optional<pf::net::URLResponse> response;
  pf::ErrorPtr error;
  // Blocks until the reply has arrived, so the server's record is complete when it is read below.
  ASSERT_TRUE(pf::net::URLConnection::sendSynchronousRequest(r, &response, &error))
      << (error ? error->description() : "");
  EXPECT_EQ(response->statusCode(), 200);
  auto got = server->requests();
  ASSERT_EQ(got.size(), 1u);
  // The server received the length that was announced while building, before any part content had
  // been read.
  EXPECT_EQ(got[0].header("Content-Length"), r.valueForHTTPHeaderField("Content-Length"));
  ASSERT_EQ(got[0].parts.size(), 5u);
  // In the last entry the quote became %22, CR %0D and LF %0A. The text "Content-Type: evil" stays
  // inside the file name, and the part keeps its real type, text/plain. Fields without a file have
  // neither file name nor type.
  struct Expected {
    const char* name;
    const char* filename;
    const char* type;
    std::string bytes;
  } expected[] = {
      {"empty", "", "", ""},
      {"user", "", "", "a b"},
      {"photo", "photo.png", "image/png", binary},
      {"s", "s.txt", "text/plain", "streamed"},
      {"n%22x", "a%22b%0D%0AContent-Type: evil%0D%0A.txt", "text/plain", "odd"},
  };
  // Parts are compared by position, so the order counts too: the two parameters by name, then the
  // three parts in the order the block appended them.
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[0].parts[i].name, expected[i].name);
    EXPECT_EQ(got[0].parts[i].filename, expected[i].filename);
    EXPECT_EQ(got[0].parts[i].contentType, expected[i].type);
    EXPECT_EQ(got[0].parts[i].bytes, expected[i].bytes);
  }
}

}  // namespace
}  // namespace http

// The multipart/form-data body: exact bytes and lengths, every buffer size,
// file parts and their errors, throttling, copies, and reads off the main
// thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "VsecSecurity/net/VSECMultipartBodyStream.h"
#include "VsecSecurity/net/VSECStreamingMultipartFormData.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/StringEncoding.h"
#include "tests/support/TestSupport.h"

namespace vsec {
namespace {

// The boundary is the same for every form, which lets the tests compare whole bodies byte by byte.
// It must match the text the form writes.
const std::string B = "Boundary+0xAbCdEfGbOuNdArY";

pf::net::URLRequest postRequest() {
  // The tests here read the body stream directly and never send the request, so the address only
  // has to parse.
  pf::net::URLRequest request(*pf::URL::parse("http://127.0.0.1:1/upload"));
  request.setHTTPMethod("POST");
  return request;
}

// Opens the stream and reads it to the end with reads of `chunk` bytes,
// counting the read calls.
std::string readAll(pf::InputStream& stream, std::size_t chunk, int* calls = nullptr) {
  // The stream is opened here, so callers hand it over unopened.
  stream.open();
  std::string out;
  std::vector<std::uint8_t> buffer(chunk);
  // The guard ends the test after ten million reads if a stream never reports its end.
  for (int guard = 0; guard < 10'000'000; ++guard) {
    long n = stream.read(buffer.data(), buffer.size());
    if (calls) ++*calls;
    // Zero is the end and a negative count is a failure. Both stop the loop, so a failure shows
    // only as missing bytes, and callers have to compare the text or its length.
    if (n <= 0) break;
    out.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n));
  }
  return out;
}

std::string formPart(const std::string& name, const std::string& value) {
  // The value has no line break after it: the break belongs to the boundary that follows.
  return "Content-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value;
}

std::string filePart(const std::string& name, const std::string& fileName, const std::string& type,
                     const std::string& value) {
  return "Content-Disposition: form-data; name=\"" + name + "\"; filename=\"" + fileName + "\"\r\nContent-Type: " +
         type + "\r\n\r\n" + value;
}

std::string body(const std::vector<std::string>& parts) {
  std::string out;
  // Only the first boundary starts without a line break. Two parts p and q give "--B", p, a break
  // and "--B", q, then a break and the closing "--B--", with a last break at the end.
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i == 0 ? "--" : "\r\n--") + B + "\r\n" + parts[i];
  return out + "\r\n--" + B + "--\r\n";
}

// A caller's stream that gives some bytes, then fails.
class FailingStream : public pf::InputStream {
 public:
  long read(std::uint8_t* buffer, std::size_t size) override {
    // The first call gives at most three bytes. Later calls record the error and return -1, so the
    // failure comes in the middle of a part and not at its start.
    if (given_) {
      fail(posixError(ECONNRESET));
      return -1;
    }
    given_ = true;
    std::size_t n = std::min<std::size_t>(size, 3);
    std::fill(buffer, buffer + n, 'z');
    return static_cast<long>(n);
  }
  // Stays true after the bytes are given, so a reader that asks this first still goes on to the
  // read that fails.
  bool hasBytesAvailable() const override { return true; }

 private:
  bool given_ = false;
};

TEST(MultipartFormData, NoPartsLeaveTheRequestAsItWas) {
  pf::net::URLRequest request = postRequest();
  request.setValue("v", "X-Kept");
  VSECStreamingMultipartFormData form(request, pf::encoding::kUTF8StringEncoding);
  // With no parts, finalizing adds neither a stream nor headers. The X-Kept header shows that what
  // the caller had set comes through.
  pf::net::URLRequest out = form.requestByFinalizingMultipartFormData();
  EXPECT_EQ(out.httpBodyStream(), nullptr);
  EXPECT_FALSE(out.httpBody().has_value());
  EXPECT_FALSE(out.valueForHTTPHeaderField("Content-Type").has_value());
  EXPECT_FALSE(out.valueForHTTPHeaderField("Content-Length").has_value());
  EXPECT_EQ(out.valueForHTTPHeaderField("X-Kept"), "v");
}

TEST(MultipartFormData, OnePartCarriesBothBoundariesAndItsExactLength) {
  pf::net::URLRequest request = postRequest();
  VSECStreamingMultipartFormData form(request, pf::encoding::kUTF8StringEncoding);
  form.appendPartWithFormData("x", "field");
  pf::net::URLRequest out = form.requestByFinalizingMultipartFormData();
  // The caller's request is not changed.
  EXPECT_FALSE(request.valueForHTTPHeaderField("Content-Type").has_value());
  EXPECT_EQ(out.valueForHTTPHeaderField("Content-Type"), "multipart/form-data; boundary=" + B);
  ASSERT_NE(out.httpBodyStream(), nullptr);
  std::string bytes = readAll(*out.httpBodyStream(), 4096);
  EXPECT_EQ(bytes, "--" + B + "\r\nContent-Disposition: form-data; name=\"field\"\r\n\r\nx\r\n--" + B + "--\r\n");
  // The length is compared with the bytes really read, so it has to count the boundaries and
  // headers as well as the value.
  EXPECT_EQ(out.valueForHTTPHeaderField("Content-Length"), std::to_string(bytes.size()));
}

class MultipartReads : public ::testing::TestWithParam<std::size_t> {};

// Every kind of part, read with buffers from 1 byte up: the same bytes, and
// exactly Content-Length of them.
TEST_P(MultipartReads, EveryBufferSizeGivesTheSameBytes) {
  // Declared before the form and therefore destroyed after it, so the file is in place while the
  // body is read.
  pf::testing::TempDir dir;
  pf::testing::writeFile(dir.file("notes.txt"), "file body\n");
  VSECStreamingMultipartFormData form(postRequest(), pf::encoding::kUTF8StringEncoding);
  form.appendPartWithFormData("1", "a");
  form.appendPartWithFormData("", "empty");
  form.appendPartWithFileData("PNGDATA", "pic", "p.png", "image/png");
  pf::ErrorPtr error;
  ASSERT_TRUE(form.appendPartWithFileURL(pf::URL::fileURL(dir.file("notes.txt")), "doc", &error));
  // The caller states the length of a stream part: "streamed" has 8 bytes. The Content-Length
  // below is right only if the two agree.
  form.appendPartWithInputStream(pf::InputStream::withData("streamed"), "s", "s.bin", 8, "application/x-s");
  // This form of append writes just the headers it is given and adds no Content-Disposition.
  form.appendPartWithHeaders({{"X-One", "1"}}, "raw");
  pf::net::URLRequest out = form.requestByFinalizingMultipartFormData();
  std::string expected = body({formPart("a", "1"), formPart("empty", ""), filePart("pic", "p.png", "image/png", "PNGDATA"),
                               filePart("doc", "notes.txt", "application/octet-stream", "file body\n"),
                               filePart("s", "s.bin", "application/x-s", "streamed"), "X-One: 1\r\n\r\nraw"});
  EXPECT_EQ(readAll(*out.httpBodyStream(), GetParam()), expected);
  EXPECT_EQ(out.valueForHTTPHeaderField("Content-Length"), std::to_string(expected.size()));
}

// One byte splits every boundary, header and line break across reads. The small odd sizes cut them
// at shifting places, and 4096 is larger than the whole body of 647 bytes.
INSTANTIATE_TEST_SUITE_P(BufferSizes, MultipartReads, ::testing::Values(1, 2, 3, 7, 31, 64, 4096));

TEST(MultipartFormData, FileURLPartsAndTheirErrors) {
  pf::testing::TempDir dir;
  pf::testing::writeFile(dir.file("photo.png"), "not really a png");
  VSECStreamingMultipartFormData form(postRequest(), pf::encoding::kUTF8StringEncoding);
  pf::ErrorPtr error;
  ASSERT_TRUE(form.appendPartWithFileURL(pf::URL::fileURL(dir.file("photo.png")), "img", &error));
  EXPECT_EQ(error, nullptr);
  const auto& part = form.bodyStream()->HTTPBodyParts().at(0);
  // The file name is taken from the end of the URL. The type stays the general one although the
  // name ends in .png.
  EXPECT_EQ(part->headers(),
            (SGDHTTPBodyPart::Headers{{"Content-Disposition", "form-data; name=\"img\"; filename=\"photo.png\""},
                                      {"Content-Type", "application/octet-stream"}}));
  EXPECT_EQ(part->bodyContentLength(), 16u);

  struct Case {
    std::string url;
    std::string reason;
  } cases[] = {{"http://example.com/photo.png", "Expected URL to be a file URL"},
               {pf::URL::fileURL(dir.file("missing.png")).string(), "File URL not reachable."}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // The pointer starts with an unrelated error, so the checks pass only if the call puts its own
    // in place.
    error = pf::Error::make("Earlier", 1);
    EXPECT_FALSE(form.appendPartWithFileURL(*pf::URL::parse(c.url), "img", &error));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain(), "HTNetworkingErrorDomain");
    EXPECT_EQ(error->code(), -1000);
    EXPECT_EQ(error->userInfo().get("NSLocalizedFailureReason").stringValue(), c.reason);
    // Without an error pointer it fails the same way.
    EXPECT_FALSE(form.appendPartWithFileURL(*pf::URL::parse(c.url), "img", "f", "t/t", nullptr));
  }
  // Four calls failed above, and none of them left a part behind.
  EXPECT_EQ(form.bodyStream()->HTTPBodyParts().size(), 1u);
}

TEST(MultipartFormData, ReadsBeforeOpenAndAfterCloseGiveNothing) {
  VSECMultipartBodyStream stream(pf::encoding::kUTF8StringEncoding);
  auto part = std::make_shared<SGDHTTPBodyPart>();
  part->setBody(std::string("abc"));
  // The length is set by hand and must match the body, three bytes here.
  part->setBodyContentLength(3);
  stream.appendHTTPBodyPart(part);
  std::uint8_t buffer[64];
  // An unopened stream answers 0, the same as at the end, and not an error.
  EXPECT_EQ(stream.read(buffer, sizeof buffer), 0);
  EXPECT_FALSE(stream.hasBytesAvailable());
  // Read synchronously: no properties.
  EXPECT_TRUE(stream.propertyForKey("NSStreamFileCurrentOffsetKey").isNil());
  EXPECT_FALSE(stream.setProperty(pf::Value(1), "NSStreamFileCurrentOffsetKey"));
  stream.open();
  EXPECT_TRUE(stream.hasBytesAvailable());
  // Takes only the first five bytes, so the 0 after closing comes from the close and not from a
  // body that was used up.
  EXPECT_EQ(stream.read(buffer, 5), 5);
  stream.close();
  EXPECT_EQ(stream.read(buffer, sizeof buffer), 0);
  EXPECT_EQ(stream.streamStatus(), pf::StreamStatus::Closed);
}

TEST(MultipartFormData, ThrottlingStopsAfterAPacketAndSleepsAfterEachPartRead) {
  VSECStreamingMultipartFormData form(postRequest(), pf::encoding::kUTF8StringEncoding);
  const int kParts = 10;
  // Every part has the same length, since the names run from f0 to f9. The letters differ, from a
  // to j.
  for (int i = 0; i < kParts; ++i) form.appendPartWithFormData(std::string(300, 'a' + i), "f" + std::to_string(i));
  form.throttleBandwidthWithPacketSize(1024, std::chrono::milliseconds(3));
  pf::net::URLRequest out = form.requestByFinalizingMultipartFormData();
  auto& stream = *out.httpBodyStream();
  stream.open();
  std::vector<long> counts;
  std::uint8_t buffer[8192];
  double started = pf::Clock::realMonotonic();
  for (long n; (n = stream.read(buffer, sizeof buffer)) > 0;) counts.push_back(n);
  double elapsed = pf::Clock::realMonotonic() - started;
  std::uint64_t total = 0;
  // The second part has neither the opening nor the closing boundary, so it stands for an ordinary
  // part.
  const long onePart = static_cast<long>(form.bodyStream()->HTTPBodyParts()[1]->contentLength());
  for (std::size_t i = 0; i < counts.size(); ++i) {
    total += static_cast<std::uint64_t>(counts[i]);
    // A call stops once a packet is full; the part read that crossed it may
    // carry it over by up to one part.
    if (i + 1 < counts.size()) {
      EXPECT_GE(counts[i], 1024);
    }
    // The spare 200 bytes leave room for the closing boundary, which only the last part carries.
    EXPECT_LT(counts[i], 1024 + onePart + 200);
  }
  EXPECT_EQ(total, form.bodyStream()->contentLength());
  // The ten parts and their boundaries make 3802 bytes. Even at 1600 bytes a call, two calls would
  // bring only 3200, so a third is needed.
  EXPECT_GE(counts.size(), 3u);
  // At least one sleep per part (a lower bound only).
  EXPECT_GE(elapsed, kParts * 0.003);
}

TEST(MultipartFormData, CopiesStartAfreshWithoutThrottling) {
  VSECStreamingMultipartFormData form(postRequest(), pf::encoding::kUTF8StringEncoding);
  form.appendPartWithFormData("1", "a");
  form.appendPartWithFormData("2", "b");
  // With a limit of 10 bytes a read returns early, but readAll goes on until the end and still
  // collects the whole body.
  form.throttleBandwidthWithPacketSize(10, std::chrono::seconds(0));
  pf::net::URLRequest out = form.requestByFinalizingMultipartFormData();
  // The original is read to its end before it is copied, so a copy that took over its position
  // would have nothing left to give.
  std::string first = readAll(*out.httpBodyStream(), 4096);
  auto copy = form.bodyStream()->copy();
  EXPECT_EQ(copy->numberOfBytesInPacket(), VSECMultipartBodyStream::kNoPacketLimit);
  EXPECT_EQ(copy->streamStatus(), pf::StreamStatus::NotOpen);
  ASSERT_EQ(copy->HTTPBodyParts().size(), 2u);
  // The boundary flags depend on a part's place in a body. A part copied by itself comes without
  // them, as the end of this test shows, so the copied body has to set them on its own first and
  // last parts.
  EXPECT_TRUE(copy->HTTPBodyParts()[0]->hasInitialBoundary());
  EXPECT_TRUE(copy->HTTPBodyParts()[1]->hasFinalBoundary());
  // The phase is back at the opening boundary, although the part it was copied from has been read
  // through.
  EXPECT_EQ(copy->HTTPBodyParts()[1]->phase(), SGDHTTPBodyPart::kPhaseEncapsulationBoundary);
  EXPECT_EQ(readAll(*copy, 4096), first);
  EXPECT_EQ(first, body({formPart("a", "1"), formPart("b", "2")}));

  auto partCopy = form.bodyStream()->HTTPBodyParts()[0]->copy();
  EXPECT_FALSE(partCopy->hasInitialBoundary());
  EXPECT_FALSE(partCopy->hasFinalBoundary());
  EXPECT_EQ(partCopy->headers(), form.bodyStream()->HTTPBodyParts()[0]->headers());
}

// A part without a body reads as an empty one instead of waiting.
TEST(MultipartFormData, APartWithoutABodyReadsAsEmpty) {
  VSECStreamingMultipartFormData form(postRequest(), pf::encoding::kUTF8StringEncoding);
  // The stated length of 0 agrees with the missing stream, so Content-Length still matches what is
  // read.
  form.appendPartWithInputStream(nullptr, "s", "s.bin", 0, "application/x-s");
  pf::net::URLRequest out = form.requestByFinalizingMultipartFormData();
  std::string expected = body({filePart("s", "s.bin", "application/x-s", "")});
  EXPECT_EQ(readAll(*out.httpBodyStream(), 5), expected);
  EXPECT_EQ(out.valueForHTTPHeaderField("Content-Length"), std::to_string(expected.size()));
}

// A failing part stream is a failed body, never a body that looks complete.
TEST(MultipartFormData, AFailingPartStreamFailsTheBody) {
  VSECStreamingMultipartFormData form(postRequest(), pf::encoding::kUTF8StringEncoding);
  // The part promises 100 bytes and the stream fails after three, so the promised length can never
  // be reached.
  form.appendPartWithInputStream(std::make_shared<FailingStream>(), "s", "s.bin", 100, "application/x-s");
  pf::net::URLRequest out = form.requestByFinalizingMultipartFormData();
  auto& stream = *out.httpBodyStream();
  stream.open();
  std::uint8_t buffer[4096];
  // The bytes gathered before the failure are returned first and the error waits for the next
  // call. Reporting it at once would lose them.
  long n = stream.read(buffer, sizeof buffer);
  // The boundary, headers and the three bytes given come first ...
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), static_cast<std::size_t>(n)),
            "--" + B + "\r\n" + filePart("s", "s.bin", "application/x-s", "zzz"));
  // ... then the failure, with the part stream's error.
  EXPECT_EQ(stream.read(buffer, sizeof buffer), -1);
  EXPECT_EQ(stream.streamStatus(), pf::StreamStatus::Error);
  ASSERT_NE(stream.streamError(), nullptr);
  EXPECT_EQ(stream.streamError()->code(), ECONNRESET);
  // The failure lasts. A 0 here would look like the normal end of the body.
  EXPECT_EQ(stream.read(buffer, sizeof buffer), -1);
}

// Phase changes happen on the reading thread: a body read on another thread
// finishes while this thread is blocked waiting for it.
TEST(MultipartFormData, ABodyReadsOnAnotherThreadWhileTheMainThreadWaits) {
  pf::testing::TempDir dir;
  // At 1000 bytes a read, the file alone takes at least a hundred reads on the other thread.
  pf::testing::writeFile(dir.file("f.bin"), std::string(100'000, 'q'));
  VSECStreamingMultipartFormData form(postRequest(), pf::encoding::kUTF8StringEncoding);
  pf::ErrorPtr error;
  ASSERT_TRUE(form.appendPartWithFileURL(pf::URL::fileURL(dir.file("f.bin")), "f", &error));
  form.appendPartWithFormData("v", "g");
  pf::net::URLRequest out = form.requestByFinalizingMultipartFormData();
  std::string read;
  // The thread writes to a local of this function by reference. The join makes the text ready to
  // use here without a lock.
  std::thread reader([&] { read = readAll(*out.httpBodyStream(), 1000); });
  reader.join();
  EXPECT_EQ(read.size(), form.bodyStream()->contentLength());
  EXPECT_EQ(read, body({filePart("f", "f.bin", "application/octet-stream", std::string(100'000, 'q')),
                        formPart("g", "v")}));
}

TEST(MultipartFormData, TextsAreWrittenInTheFormsEncoding) {
  VSECStreamingMultipartFormData form(postRequest(), pf::encoding::kISOLatin1StringEncoding);
  // The name is given as UTF-8, where the accented letter takes two bytes, C3 A9. In Latin-1 it is
  // the single byte E9.
  form.appendPartWithFormData("1", "caf\xC3\xA9");
  pf::net::URLRequest out = form.requestByFinalizingMultipartFormData();
  std::string bytes = readAll(*out.httpBodyStream(), 64);
  EXPECT_NE(bytes.find("name=\"caf\xE9\""), std::string::npos);
  // The length has to count the encoded bytes. Counting the UTF-8 text would give one too many.
  EXPECT_EQ(out.valueForHTTPHeaderField("Content-Length"), std::to_string(bytes.size()));
}

}  // namespace
}  // namespace vsec

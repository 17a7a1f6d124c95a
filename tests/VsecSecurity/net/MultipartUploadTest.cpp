// Multipart bodies sent over a real connection and split by the stand-in
// server's own multipart parser.
#include <gtest/gtest.h>

#include <string>

#include "VsecSecurity/net/VSECStreamingMultipartFormData.h"
#include "platform/foundation/StringEncoding.h"
#include "platform/net/URLConnection.h"
#include "sim/HttpServer.h"
#include "tests/support/TestSupport.h"

namespace vsec {
namespace {

TEST(MultipartUpload, TheServersParserSeesEveryPart) {
  auto server = sim::HttpServer::start();
  sim::Reply ok;
  ok.body = "ok";
  // The route is set up before the request is sent, so the server has its answer ready.
  server->route("POST", "/upload", ok);
  pf::testing::TempDir dir;
  // Far larger than the packet limit of 4096 set below, so the file is spread over many reads of
  // the body.
  const std::string fileBytes(70'000, 'f');
  pf::testing::writeFile(dir.file("photo.png"), fileBytes);

  pf::net::URLRequest request(*pf::URL::parse(server->url("/upload")));
  request.setHTTPMethod("POST");
  VSECStreamingMultipartFormData form(request, pf::encoding::kUTF8StringEncoding);
  form.appendPartWithFormData("value 1", "field");
  form.appendPartWithFormData("", "empty");
  pf::ErrorPtr error;
  ASSERT_TRUE(form.appendPartWithFileURL(pf::URL::fileURL(dir.file("photo.png")), "photo", &error));
  // The stated length must be the stream's real one: "from a stream" has 13 bytes.
  form.appendPartWithInputStream(pf::InputStream::withData("from a stream"), "s", "s.bin", 13, "application/x-s");
  // The size is given because the text starts with a zero byte, where a plain C string would end.
  // The line break and dashes look like the start of a boundary, but must arrive as data.
  form.appendPartWithFileData(std::string("\0\r\n--x", 6), "raw", "raw.bin", "application/x-raw");
  // No delay, so only the packet limit is at work and the upload is not slowed down.
  form.throttleBandwidthWithPacketSize(4096, std::chrono::milliseconds(0));
  pf::net::URLRequest finished = form.requestByFinalizingMultipartFormData();

  std::optional<pf::net::URLResponse> response;
  auto body = pf::net::URLConnection::sendSynchronousRequest(finished, &response, &error);
  // The description is evaluated only if the check fails, so a null error is not touched.
  ASSERT_EQ(error, nullptr) << error->description();
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->statusCode(), 200);
  // Waits until the request has been recorded, because the next line takes the first entry.
  ASSERT_TRUE(server->waitForRequests(1));
  const sim::RecordedRequest recorded = server->requests().at(0);
  EXPECT_EQ(recorded.header("Content-Type"), "multipart/form-data; boundary=Boundary+0xAbCdEfGbOuNdArY");
  EXPECT_EQ(recorded.header("Content-Length"), std::to_string(form.bodyStream()->contentLength()));
  // Stops the test on a wrong count, since the loop below indexes five parts.
  ASSERT_EQ(recorded.parts.size(), 5u);
  struct Expected {
    std::string name, filename, contentType, bytes;
  } expected[] = {{"field", "", "", "value 1"},
                  {"empty", "", "", ""},
                  {"photo", "photo.png", "application/octet-stream", fileBytes},
                  {"s", "s.bin", "application/x-s", "from a stream"},
                  {"raw", "raw.bin", "application/x-raw", std::string("\0\r\n--x", 6)}};
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(recorded.parts[i].name, expected[i].name);
    EXPECT_EQ(recorded.parts[i].filename, expected[i].filename);
    EXPECT_EQ(recorded.parts[i].contentType, expected[i].contentType);
    EXPECT_EQ(recorded.parts[i].bytes, expected[i].bytes);
  }
}

}  // namespace
}  // namespace vsec

// The loopback stand-in splits multipart/form-data uploads with its own
// parser, so upload tests can check parts without trusting our encoder.
#include <gtest/gtest.h>

#include <string>

#include "platform/net/URLConnection.h"
#include "sim/HttpServer.h"

namespace http {
namespace {

pf::net::URLRequest post(const sim::HttpServer& server, const std::string& contentType, std::string body) {
  auto r = pf::net::URLRequest::withString(server.url("/upload"));
  r.setHTTPMethod("POST");
  r.setValue(contentType, "Content-Type");
  r.setHTTPBody(std::move(body));
  return r;
}

TEST(StandInMultipart, RecordsEachPartAsTheServerParsesIt) {
  auto server = sim::HttpServer::start();
  server->route("POST", "/upload", sim::Reply{200, "{}", "application/json", {}});
  // Written by hand: a text field, a file with binary bytes (CRLFs and a
  // dash run that starts like the boundary but is not it), and a part
  // without a Content-Type.
  const std::string binary("\x00\x01\r\n--Boun\xff\r\n", 12);
  std::string body =
      "--Bound\r\n"
      "Content-Disposition: form-data; name=\"a\"\r\n"
      "\r\n"
      "1\r\n"
      "--Bound\r\n"
      "Content-Disposition: form-data; name=\"file\"; filename=\"x.png\"\r\n"
      "Content-Type: image/png\r\n"
      "\r\n" +
      binary +
      "\r\n"
      "--Bound\r\n"
      "Content-Disposition: form-data; name=\"empty\"\r\n"
      "\r\n"
      "\r\n"
      "--Bound--\r\n";
  std::optional<pf::net::URLResponse> response;
  pf::ErrorPtr error;
  ASSERT_TRUE(pf::net::URLConnection::sendSynchronousRequest(
      post(*server, "multipart/form-data; boundary=Bound", body), &response, &error))
      << (error ? error->description() : "");
  EXPECT_EQ(response->statusCode(), 200);

  auto got = server->requests();
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0].parts.size(), 3u);
  EXPECT_EQ(got[0].parts[0].name, "a");
  EXPECT_EQ(got[0].parts[0].filename, "");
  EXPECT_EQ(got[0].parts[0].contentType, "");
  EXPECT_EQ(got[0].parts[0].bytes, "1");
  EXPECT_EQ(got[0].parts[1].name, "file");
  EXPECT_EQ(got[0].parts[1].filename, "x.png");
  EXPECT_EQ(got[0].parts[1].contentType, "image/png");
  EXPECT_EQ(got[0].parts[1].bytes, binary);
  EXPECT_EQ(got[0].parts[2].name, "empty");
  EXPECT_EQ(got[0].parts[2].bytes, "");
  EXPECT_EQ(got[0].header("Content-Length").value_or(""), std::to_string(body.size()));
}

TEST(StandInMultipart, OtherBodiesKeepTheirBytesAndABrokenUploadIsRefused) {
  auto server = sim::HttpServer::start();
  server->route("POST", "/upload", sim::Reply{200, "{}", "application/json", {}});
  std::optional<pf::net::URLResponse> response;
  pf::ErrorPtr error;
  ASSERT_TRUE(pf::net::URLConnection::sendSynchronousRequest(
      post(*server, "application/x-www-form-urlencoded", "a=1&b=2"), &response, &error));
  auto got = server->requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].body, "a=1&b=2");
  EXPECT_TRUE(got[0].parts.empty());

  // No closing boundary: the server's parser rejects it and nothing is recorded.
  ASSERT_TRUE(pf::net::URLConnection::sendSynchronousRequest(
      post(*server, "multipart/form-data; boundary=Bound",
           "--Bound\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1"),
      &response, &error));
  EXPECT_EQ(response->statusCode(), 400);
  EXPECT_EQ(server->requestCount(), 1u);
}

}  // namespace
}  // namespace http

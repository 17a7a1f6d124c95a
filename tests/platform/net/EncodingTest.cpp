// Content codings: what a load asks for, and the body it hands on.
#include <gtest/gtest.h>
#include <strings.h>
#include <zlib.h>

#include <atomic>

#include "NetTestSupport.h"
#include "platform/net/URLSession.h"
#include "sim/HttpServer.h"

namespace pf::net {
namespace {

using testing::load;
using testing::requestFor;

// `data` in a zlib format: 15 + 16 gzip, 15 zlib, -15 bare deflate.
std::string compressed(std::string_view data, int windowBits) {
  // Zeroed allocator members make zlib use its own malloc and free.
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound gives the most that one finishing call can write, so the single deflate below
  // reaches Z_STREAM_END without a loop.
  std::string out(deflateBound(&z, data.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  // Cuts off the unused end of the buffer; zero bytes left there would count as data after the
  // stream.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}
std::string gzipped(std::string_view data) { return compressed(data, 15 + 16); }

// A text long enough to span many reads, and not all alike.
std::string document() {
  // Comes to 548890 bytes: 23 fixed characters on each of 20000 lines, and 88890 digits.
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + " of the catalogue\n";
  return text;
}

TEST(ContentEncoding, AServersGzipReplyIsDecodedAndKeepsItsHeader) {
  const std::string text = document();
  auto server = sim::HttpServer::start();
  // The stand-in compresses text itself when the request accepts gzip.
  server->route("GET", "/doc", sim::Reply{200, text, "text/plain", {}});

  auto rec = load(requestFor(server->url("/doc")));
  ASSERT_TRUE(rec->finished) << (rec->error ? rec->error->description() : "");
  EXPECT_EQ(rec->data, text);
  EXPECT_EQ(rec->response->valueForHTTPHeaderField("Content-Encoding"), "gzip");
  // A length sent by the server would count gzip bytes, while the delegate gets decoded ones, so
  // no length is promised.
  EXPECT_EQ(rec->response->expectedContentLength(), URLResponse::kUnknownLength);
  ASSERT_EQ(server->requestCount(), 1u);
  EXPECT_EQ(server->requests()[0].header("Accept-Encoding"), "gzip, deflate");

  // A session task counts the decoded bytes, against an unknown length.
  auto session = URLSession::create(URLSessionConfiguration::defaultSessionConfiguration(), nullptr);
  // The body and the error are plain members; the handler writes them before it sets the atomic
  // flag, and the test reads them after seeing it set.
  struct Outcome {
    std::atomic<bool> done{false};
    std::optional<std::string> body;
    ErrorPtr error;
  };
  // A handler that runs after a failed assertion has left the test still finds its target alive.
  auto outcome = std::make_shared<Outcome>();  // shared with the handler
  auto task = session->dataTask(requestFor(server->url("/doc")),
                                [outcome](const std::optional<std::string>& data, const auto&, const ErrorPtr& e) {
                                  outcome->body = data;
                                  outcome->error = e;
                                  outcome->done = true;
                                });
  task->resume();
  ASSERT_TRUE(RunLoop::current().runUntil([&] { return outcome->done.load(); }, 60.0));
  ASSERT_FALSE(outcome->error) << outcome->error->code() << " " << outcome->error->localizedDescription();
  EXPECT_EQ(outcome->body, text);
  EXPECT_EQ(task->countOfBytesReceived(), static_cast<std::int64_t>(text.size()));
  EXPECT_EQ(task->countOfBytesExpectedToReceive(), -1);
}

// Serves each row's body under its Content-Encoding and compares what the load hands on. A list of
// codings is undone from its end: "deflate, gzip" is unzipped first and inflated second. With
// "gzip, br" the body goes on whole, even though the bytes are plain gzip.
TEST(ContentEncoding, CodingsAreUndoneOrPassedOnAndBadBodiesFail) {
  const std::string text = document();
  const std::string gz = gzipped(text);
  // A gzip stream ends in 8 bytes of checksum and length, so losing 12 also takes the last 4 bytes
  // of compressed data.
  std::string cut = gz.substr(0, gz.size() - 12);
  std::string damaged = gz;
  // Inverts 40 bytes well past the 10-byte gzip header, so the body still begins as gzip and the
  // damage shows up only during decoding.
  for (std::size_t i = 100; i < 140; ++i) damaged[i] = static_cast<char>(~damaged[i]);

  struct Case {
    const char* what;
    std::string contentEncoding;
    std::string body;
    std::optional<std::string> decoded;  // nullopt: fails with -1015
  } cases[] = {
      {"zlib-wrapped deflate", "deflate", compressed(text, 15), text},
      {"bare deflate", "deflate", compressed(text, -15), text},
      {"x-gzip, upper case", "X-GZIP", gz, text},
      {"two gzip members", "gzip", gzipped("first,") + gzipped("second"), "first,second"},
      {"deflate then gzip", "deflate, gzip", gzipped(compressed(text, 15)), text},
      {"identity", "identity", "as is", "as is"},
      {"a coding we do not undo", "rc4", "\x01\x02\x03", "\x01\x02\x03"},
      {"a chain with one we do not undo", "gzip, br", gz, gz},
      {"a gzip body cut short", "gzip", cut, std::nullopt},
      {"a damaged gzip body", "gzip", damaged, std::nullopt},
      {"no gzip at all", "gzip", "{\"plain\":true}", std::nullopt},
      {"bytes after a deflate stream", "deflate", compressed("x", 15) + "tail", std::nullopt},
  };
  auto server = sim::HttpServer::start();
  // The route is set anew for each row, on one server and one path.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Not a text type: the stand-in leaves such a body as the route gives it.
    server->route("GET", "/coded",
                  sim::Reply{200, c.body, "application/octet-stream", {{"Content-Encoding", c.contentEncoding}}});
    auto rec = load(requestFor(server->url("/coded")));
    // Decoded text equal to the body means the body was not touched: "as is" keeps its length of
    // 5, while "first,second" comes with an unknown one.
    if (c.decoded) {
      ASSERT_TRUE(rec->finished) << (rec->error ? rec->error->description() : "");
      EXPECT_EQ(rec->data, *c.decoded);
      EXPECT_EQ(rec->response->valueForHTTPHeaderField("Content-Encoding"), c.contentEncoding);
      // A body handed on as it came keeps its length.
      EXPECT_EQ(rec->response->expectedContentLength(),
                *c.decoded == c.body ? static_cast<std::int64_t>(c.body.size()) : URLResponse::kUnknownLength);
    } else {
      ASSERT_TRUE(rec->error);
      EXPECT_EQ(rec->error->code(), kURLErrorCannotDecodeRawData);
      // The reason follows the platform's message.
      const std::string description = rec->error->localizedDescription();
      // rfind with position 0 tries the start of the string and nowhere else, so 0 means that the
      // description begins with this text.
      EXPECT_EQ(description.rfind("cannot decode raw data: the ", 0), 0u) << description;
    }
  }
}

TEST(ContentEncoding, ACallersOwnAcceptEncodingGoesOutAsItStands) {
  const std::string text = document();
  auto server = sim::HttpServer::start();
  // The handler holds text by reference, which is why text is declared before the server and
  // destroyed after it.
  server->route("GET", "/doc", [&](const sim::RecordedRequest& r) {
    // Answers in the first coding asked for, as a server may.
    if (r.header("Accept-Encoding") == "deflate;q=1.0, gzip;q=0.5") {
      return sim::Reply{200, compressed(text, 15), "application/octet-stream", {{"Content-Encoding", "deflate"}}};
    }
    return sim::Reply{200, text, "text/plain", {}};
  });
  // The first value gets a deflate body that must be undone; the second does not accept gzip, so
  // the text comes back plain.
  for (const char* asked : {"deflate;q=1.0, gzip;q=0.5", "identity"}) {
    SCOPED_TRACE(asked);
    URLRequest request = requestFor(server->url("/doc"));
    request.setValue(asked, "Accept-Encoding");
    auto rec = load(request);
    ASSERT_TRUE(rec->finished);
    EXPECT_EQ(rec->data, text);
    auto seen = server->requests().back();
    int fields = 0;
    // Each match adds 1, whatever the case of the name. A default field sent beside the caller's
    // own would make it 2.
    for (const auto& [name, value] : seen.headers) fields += strcasecmp(name.c_str(), "Accept-Encoding") == 0;
    EXPECT_EQ(fields, 1);
    EXPECT_EQ(seen.header("Accept-Encoding"), asked);
  }
}

}  // namespace
}  // namespace pf::net

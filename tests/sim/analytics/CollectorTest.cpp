// The analytics collection stand-in refuses what the collection server
// refuses: its header set, its framing and its event kinds.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "platform/foundation/URL.h"
#include "platform/net/URLConnection.h"
#include "platform/net/URLRequest.h"
#include "platform/net/URLResponse.h"
#include "sim/analytics/AnalyticsCollector.h"
#include "sim/journal/RequestJournal.h"
#include "tests/support/TestSupport.h"

namespace sim {
namespace {

// Shared by the tests below: bodies are enciphered with this key and the same key is given to the
// collector, so a refusal comes from the request's shape unless a test changes the key on purpose.
const std::string kKey = "00112233445566778899aabbccddeeff";
// 55 characters, and the value of "ei" comes last; arrayOf relies on that position to stretch the
// event.
const std::string kEvent = R"({"ts":1,"si":2,"idx":3,"et":1000,"mid":"none","ei":"a"})";

// Compresses in a single deflate call. compressBound plus 64 spare bytes makes the buffer large
// enough for Z_FINISH to complete at once, and total_out then trims the unused tail.
std::string gzip(const std::string& text) {
  z_stream zs{};
  // Window bits 31 is 15 + 16: the largest window, with a gzip header and trailer instead of
  // zlib's own wrapper.
  deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  std::string out(compressBound(text.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// The length announced ahead of a gzip member, as four bytes with the highest first: 300 gives 00
// 00 01 2c. It is put before the member and enciphered together with it by request().
std::string prefix(std::size_t n) {
  return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
          static_cast<char>(n)};
}

// Builds a request with the full header set that the collector takes; a case then breaks one thing
// in it. The body is passed in plain, with prefix and gzip already applied if the case needs them,
// and is enciphered here as the last step.
RecordedRequest request(std::string plainBody, const std::string& encoding,
                        std::vector<std::pair<std::string, std::string>> extra = {}) {
  RecordedRequest r;
  r.method = "POST";
  r.path = AnalyticsCollector::kReportPath;
  r.headers = {{"Host", "127.0.0.1:1"},
               {"Connection", "keep-alive"},
               {"Content-Type", "json"},
               {"Accept-Encoding", "gzip, deflate"},  // the URL loading's own
               {"Content-Encoding", encoding},
               {"Content-Length", std::to_string(plainBody.size())}};
  // Extra fields go to the end, so Host stays first; the "no Host" case erases the first field.
  r.headers.insert(r.headers.end(), extra.begin(), extra.end());
  // RC4 works in place and keeps the length, so the Content-Length taken from the plain body above
  // still holds.
  AnalyticsCollector::rc4(kKey, plainBody);
  r.body = std::move(plainBody);
  return r;
}

// J of `size` bytes with one event.
std::string arrayOf(std::size_t size) {
  // The filler goes in two characters before the end, inside the "ei" string. The event grows to
  // size - 2 and the brackets add the rest: for 255, 198 letters are inserted, 55 + 198 + 2 = 255.
  // A size below 57 would make the unsigned count wrap around.
  std::string event = kEvent;
  event.insert(event.size() - 2, std::string(size - event.size() - 2, 'a'));
  return "[" + event + "]";
}

TEST(AnalyticsCollector, RC4MatchesTheKnownAnswers) {
  std::string text = R"([{"et":1000,"ei":"a"}])";
  AnalyticsCollector::rc4(kKey, text);
  const unsigned char expected[] = {0xf0, 0x95, 0x8c, 0x4d, 0x3a, 0xc6, 0xab, 0x51, 0xdf, 0xcb, 0xdf,
                                    0xca, 0x81, 0xbf, 0x35, 0x58, 0xc1, 0xaa, 0x4e, 0xa4, 0xde, 0xd3};
  // Built from pointer and length, so the comparison covers all 22 bytes whatever their values.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(expected), sizeof expected), text);
}

TEST(AnalyticsCollector, DecodesOnlyTheRequestsTheServerTakes) {
  // The two sizes lie on either side of the 256-byte limit: 255 may go uncompressed, 300 has to be
  // compressed.
  const std::string small = arrayOf(255);
  const std::string big = arrayOf(300);
  struct Case {
    const char* name;
    RecordedRequest request;
    const char* reason;  // nullptr: taken
  };
  // Relies on request() placing Host first.
  RecordedRequest noHost = request(small, "rc4");
  noHost.headers.erase(noHost.headers.begin());
  RecordedRequest twice = request(small, "rc4");
  // The name differs from the first Connection field in case only, so this also shows that field
  // names are compared without regard to case.
  twice.headers.emplace_back("connection", "keep-alive");
  RecordedRequest wrongKey = request(small, "rc4");
  // RC4 is its own inverse: this second pass with the same key restores the plain body, and the
  // next line enciphers it under another key. The headers and length stay right, so the key is all
  // that differs.
  AnalyticsCollector::rc4(kKey, wrongKey.body);
  AnalyticsCollector::rc4("ffeeddccbbaa99887766554433221100", wrongKey.body);
  // Refused cases differ from a taken one in a single respect. The short prefix, for example,
  // announces 255 and the member really inflates to 255, so the limit is what refuses it; the two
  // prefix mismatches announce 301 and 299 for 300 bytes.
  const Case cases[] = {
      {"rc4 below 256", request(small, "rc4"), nullptr},
      {"rc4,gzip", request(prefix(big.size()) + gzip(big), "rc4,gzip"), nullptr},
      {"Accept", request(small, "rc4", {{"Accept", "*/*"}}), "unexpected header field Accept"},
      {"Expect", request(small, "rc4", {{"Expect", "100-continue"}}), "unexpected header field Expect"},
      {"no Host", noHost, "a header field is missing"},
      {"twice", twice, "given twice"},
      {"gzip named differently", request(small, "gzip,rc4"), "neither rc4 nor rc4,gzip"},
      {"rc4 from 256", request(arrayOf(256), "rc4"), "an uncompressed body of 256 bytes or more"},
      {"short prefix", request(prefix(255) + gzip(arrayOf(255)), "rc4,gzip"), "fewer than 256"},
      {"prefix too large", request(prefix(big.size() + 1) + gzip(big), "rc4,gzip"),
       "does not match the inflated length"},
      {"prefix too small", request(prefix(big.size() - 1) + gzip(big), "rc4,gzip"), "past the announced"},
      {"bytes after the member", request(prefix(big.size()) + gzip(big) + "x", "rc4,gzip"),
       "bytes follow the gzip member"},
      {"cut member", request(prefix(big.size()) + gzip(big).substr(0, 20), "rc4,gzip"), "ends short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string json, reason;
    const bool taken = AnalyticsCollector::decode(c.request, kKey, json, reason);
    // The reason is streamed so that a sound request refused by mistake shows why.
    EXPECT_EQ(c.reason == nullptr, taken) << reason;
    if (c.reason) {
      EXPECT_NE(std::string::npos, reason.find(c.reason)) << reason;
    }
  }
  std::string json, reason;
  ASSERT_TRUE(AnalyticsCollector::decode(request(prefix(big.size()) + gzip(big), "rc4,gzip"), kKey,
                                         json, reason));
  EXPECT_EQ(big, json);
  // A wrong key deciphers to bytes that are no array.
  ASSERT_TRUE(AnalyticsCollector::decode(wrongKey, kKey, json, reason));
  std::vector<pf::Value> events;
  // decode() succeeds above because RC4 carries no integrity check; the wrong key is noticed only
  // when the result is read as JSON.
  EXPECT_FALSE(AnalyticsCollector::checkEvents(json, events, reason));
}

TEST(AnalyticsCollector, ChecksEachTypesKeysAndKinds) {
  // The keys common to the events, with a trailing comma so that a case can append its type and
  // that type's own keys. The last three cases write these keys out themselves in order to spoil
  // one.
  const std::string base = R"("ts":1,"si":2,"idx":3,"mid":"none",)";
  struct Case {
    std::string event;
    const char* reason;
  };
  // Note the kinds that are easy to mix up: "ev" has to be an object and is refused as a string,
  // while "errkv" has to be a string that itself holds a JSON object, so both a bare object and
  // the text "[1]" are refused. "du" is refused at 0 and taken at 1.
  const Case cases[] = {
      {base + R"("et":1,"pi":"p","du":1)", nullptr},
      {base + R"("et":1,"pi":"p","du":0)", "\"du\""},
      {base + R"("et":1,"du":3)", "\"pi\""},
      {base + R"("et":2,"ev":{},"cfg":{"1":{},"2":{}})", nullptr},
      {base + R"("et":2,"ev":"{}","cfg":{})", "\"ev\""},
      {base + R"("et":3,"er":"e","ea":0,"errkv":"{\"os\":2}")", nullptr},
      {base + R"("et":3,"er":"e","ea":0,"errkv":{"os":2})", "\"errkv\""},
      {base + R"("et":3,"er":"e","ea":0,"errkv":"[1]")", "\"errkv\""},
      {base + R"("et":1000,"ei":"x")", nullptr},
      {base + R"("et":1000,"ei":7)", "\"ei\""},
      {base + R"("et":1001)", nullptr},
      {base + R"("et":1002,"na":"i")", nullptr},
      {base + R"("et":1002)", "\"na\""},
      {base + R"("et":1003)", nullptr},
      {base + R"("et":1004)", nullptr},
      {base + R"("et":7)", "unknown event type 7"},
      {R"("ts":1.5,"si":2,"idx":3,"mid":"none","et":1001)", "\"ts\""},
      {R"("ts":1,"si":2,"idx":3,"et":1001)", "\"mid\""},
      {R"("ts":1,"si":true,"idx":3,"mid":"m","et":1001)", "\"si\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    std::vector<pf::Value> events;
    std::string reason;
    const bool taken = AnalyticsCollector::checkEvents("[{" + c.event + "}]", events, reason);
    EXPECT_EQ(c.reason == nullptr, taken) << reason;
    // A refused array must leave no event behind; the vector is new for each case, so the count is
    // this call's alone.
    EXPECT_EQ(taken ? 1u : 0u, events.size());
    if (c.reason) {
      EXPECT_NE(std::string::npos, reason.find(c.reason)) << reason;
    }
  }
  std::vector<pf::Value> events;
  std::string reason;
  // An empty array is refused like the malformed inputs: a report has to bring at least one event.
  for (const char* json : {"[]", "{}", "[1]", "not json"}) {
    EXPECT_FALSE(AnalyticsCollector::checkEvents(json, events, reason)) << json;
  }
}

TEST(AnalyticsCollector, RefusesOverTheWireWithItsReason) {
  // The address is not fixed here; the requests below take it from reportURL().
  auto collector = AnalyticsCollector::start({0, kKey});
  pf::testing::TempDir dir;
  auto journal = RequestJournal::open(dir.file("journal"));
  ASSERT_TRUE(journal);
  collector->setJournal(journal);
  std::string body = arrayOf(100);
  AnalyticsCollector::rc4(kKey, body);
  // The sound request goes first. Both passes send the same enciphered body, so the Accept field
  // alone decides between 200 and 400, and received().back() is the request just sent.
  for (bool withAccept : {false, true}) {
    pf::net::URLRequest r(*pf::URL::parse(collector->reportURL()));
    r.setHTTPMethod("POST");
    r.setValue("keep-alive", "Connection");
    r.setValue("json", "Content-Type");
    r.setValue("rc4", "Content-Encoding");
    if (withAccept) r.setValue("application/json", "Accept");
    r.setHTTPBody(body);
    std::optional<pf::net::URLResponse> response;
    pf::ErrorPtr error;
    auto reply = pf::net::URLConnection::sendSynchronousRequest(r, &response, &error);
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(withAccept ? 400 : 200, response->statusCode());
    const auto received = collector->received();
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(!withAccept, received.back().accepted);
    if (withAccept) {
      EXPECT_EQ("unexpected header field Accept", received.back().reason);
      // The sender is told the same reason that the collector records.
      EXPECT_EQ("unexpected header field Accept", reply.value_or(""));
    }
  }
  // Two requests were received but the refused one added no event.
  EXPECT_EQ(1u, collector->events().size());
  // The journal shows what the bodies came to, not their enciphered bytes.
  const std::string lines = pf::testing::readFile(dir.file("journal"));
  // The quotes are escaped because the deciphered JSON is itself written as a string inside a JSON
  // line.
  EXPECT_NE(std::string::npos, lines.find(R"(\"ei\":\"a)")) << lines;
  EXPECT_NE(std::string::npos, lines.find("refused: unexpected header field Accept")) << lines;
  EXPECT_NE(std::string::npos, lines.find(R"("peer":"analytics-collector")")) << lines;
}

}  // namespace
}  // namespace sim

// Reply header blocks: large ones read whole and in order, and the cap on
// their size failing the load with its reason.
#include <gtest/gtest.h>

#include <cstdlib>

#include "NetTestSupport.h"
#include "sim/RawServer.h"

namespace pf::net {
namespace {

using testing::load;
using testing::requestFor;

// A complete reply with `fields` (each "Name: value\r\n") and the body "ok".
std::string replyWith(const std::string& fields) {
  // Besides the given fields the block has 57 bytes: the status line, two fixed fields and the
  // blank line.
  return "HTTP/1.1 200 OK\r\n" + fields + "Content-Length: 2\r\nConnection: close\r\n\r\nok";
}

// Short fields adding up to about `bytes`.
std::string manyFields(std::size_t bytes) {
  std::string fields;
  // The size is checked before each field is added, so the result reaches the wanted size and
  // passes it by less than one field. The first, "X-F0: 0" with its line end, is 9 bytes.
  for (int i = 0; fields.size() < bytes; ++i) fields += "X-F" + std::to_string(i) + ": " + std::to_string(i) + "\r\n";
  return fields;
}

TEST(ResponseHeaders, TenThousandFieldsArriveInOrderWithRepeatsJoined) {
  std::string fields;
  for (int i = 0; i < 10000; ++i) fields += "X-F" + std::to_string(i) + ": " + std::to_string(i) + "\r\n";
  std::string joined;
  // The value expected for the repeated field is "0, 1, 2" and so on up to 499, with no separator
  // before the first.
  for (int i = 0; i < 500; ++i) {
    fields += "x-repeat: " + std::to_string(i) + "\r\n";
    joined += (i ? ", " : "") + std::to_string(i);
  }
  auto raw = sim::RawServer::start();
  raw->setReply(replyWith(fields));

  auto rec = load(requestFor(raw->url("/many")));
  ASSERT_TRUE(rec->finished) << (rec->error ? rec->error->description() : "");
  EXPECT_EQ(rec->data, "ok");
  const auto& got = rec->response->allHeaderFields();
  // The 500 repeats count as one field, and Content-Length and Connection make up the other two.
  ASSERT_EQ(got.fields().size(), 10000u + 3u);
  for (int i = 0; i < 10000; ++i) {
    ASSERT_EQ(got.fields()[i].first, "X-F" + std::to_string(i));
    ASSERT_EQ(got.fields()[i].second, std::to_string(i));
  }
  // The joined field stands where its first occurrence came, in the spelling the server sent.
  EXPECT_EQ(got.fields()[10000].first, "x-repeat");
  EXPECT_EQ(got.get("X-REPEAT"), joined);
  EXPECT_EQ(got.get("x-f9999"), "9999");
  EXPECT_FALSE(got.get("X-F10000"));
}

TEST(ResponseHeaders, AHeaderBlockOverTheCapFailsWithItsReason) {
  // The rows pass the cap in different ways: by number of fields, by one huge field, and by 240
  // KiB of short fields that a 70 KiB one takes to 310 KiB.
  struct Case {
    const char* what;
    std::string fields;
  } cases[] = {
      {"many fields past 256 KiB", manyFields(270 * 1024)},
      {"one field of 1 MiB", "X-Big: " + std::string(1 << 20, 'a') + "\r\n"},
      {"a long field taking the block past 300 KiB",
       manyFields(240 * 1024) + "X-Long: " + std::string(70 * 1024, 'b') + "\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto raw = sim::RawServer::start();
    raw->setReply(replyWith(c.fields));
    auto rec = load(requestFor(raw->url("/big")));
    ASSERT_TRUE(rec->error);
    EXPECT_EQ(rec->error->code(), kURLErrorDataLengthExceedsMaximum);
    const std::string description = rec->error->localizedDescription();
    EXPECT_EQ(description.rfind("resource exceeds maximum size: the reply's header fields exceed ", 0), 0u)
        << description;
    // The load fails before any response is reported to the delegate.
    EXPECT_FALSE(rec->response);
  }
}

TEST(ResponseHeaders, TheCapIsASetting) {
  ::setenv("BRENOXA_SETTING_URLMaximumHeaderBlockBytes", "2000", 1);
  auto raw = sim::RawServer::start();
  // About 1500 bytes of fields and the 57 fixed ones stay below 2000; the 2500 further down do
  // not.
  raw->setReply(replyWith(manyFields(1500)));
  EXPECT_TRUE(load(requestFor(raw->url("/small")))->finished);

  raw->setReply(replyWith(manyFields(2500)));
  auto rec = load(requestFor(raw->url("/large")));
  ASSERT_TRUE(rec->error);
  EXPECT_EQ(rec->error->code(), kURLErrorDataLengthExceedsMaximum);
  EXPECT_NE(rec->error->localizedDescription().find("exceed 2000 bytes"), std::string::npos)
      << rec->error->localizedDescription();
  ::unsetenv("BRENOXA_SETTING_URLMaximumHeaderBlockBytes");
}

}  // namespace
}  // namespace pf::net

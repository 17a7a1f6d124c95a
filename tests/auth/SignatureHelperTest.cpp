// The request signature: the signed text (order, pairs, encoding, the time
// replacing a parameter of its name), known answers of the digest checked
// against the openssl command line over a key made here, the header format,
// empty id or key, and two threads signing at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "auth/HUERuntime.h"
#include "auth/HUESDK.h"
#include "auth/signatureHelper.h"
#include "platform/crypto/Crypto.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/PercentEncoding.h"
#include "platform/foundation/Text.h"

namespace auth {
namespace {

constexpr double kT = 1500000000.0;  // 1500000000000 ms
const std::string kTime = "1500000000000";

// The texts pass through a shell, so they are wrapped in single quotes. A quote inside closes the
// string, adds an escaped quote and opens it again: a'b becomes 'a'\''b'.
std::string shellQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Base64 HMAC-SHA1 as the openssl command line computes it.
std::string opensslDigest(const std::string& key, const std::string& text) {
  // printf with %s adds no newline and leaves the percent signs of the encoded text alone; either
  // change would alter the digest. The -binary switch makes base64 work on the 20 raw bytes and
  // not on their hex form.
  const std::string command = "printf '%s' " + shellQuote(text) + " | openssl dgst -sha1 -binary -hmac " +
                              shellQuote(key) + " | base64";
  FILE* pipe = popen(command.c_str(), "r");
  // An empty result stands for failure here. The caller's length check turns it into a clear
  // message.
  if (!pipe) return "";
  std::string out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Sixteen random bytes become 32 hex digits. The zero padding keeps two digits for small bytes, so
// 0x0a gives "0a".
std::string randomHexKey() {
  std::vector<std::uint8_t> bytes = pf::crypto::randomBytes(16);
  std::string hex;
  for (std::uint8_t b : bytes) hex += pf::text::format("%02x", b);
  return hex;
}

// The clock member is built before SetUp runs, so the runtime is reset under virtual time. Each
// test gets a new fixture and therefore starts at kT again.
class SignatureHelperTest : public ::testing::Test {
 protected:
  void SetUp() override { HUERuntime::reset(); }
  pf::ScopedVirtualClock clock{kT};
};

// Keys are not in plain byte order: digit runs compare as numbers, so a9 comes before a10. The
// time takes part in the sorting like a parameter, which is why z follows it.
TEST_F(SignatureHelperTest, SignedTextOrdersEncodesAndCarriesTheTime) {
  struct Case {
    const char* name;
    pf::Value params;
    std::string plain;  // before encoding
  };
  const Case cases[] = {
      {"nil", pf::Value(), "x-hmac-auth-date=" + kTime},
      {"two keys", pf::Value::dictionary({{"b", 2}, {"a", 1}}), "a=1&b=2&x-hmac-auth-date=" + kTime},
      {"case and digit runs", pf::Value::dictionary({{"b", "1"}, {"A", "2"}, {"a10", "3"}, {"a9", "4"}}),
       "A=2&a9=4&a10=3&b=1&x-hmac-auth-date=" + kTime},
      {"the time's own name is replaced", pf::Value::dictionary({{"x-hmac-auth-date", "1"}, {"z", "9"}}),
       "x-hmac-auth-date=" + kTime + "&z=9"},
      {"blank and Chinese", pf::Value::dictionary({{"v", "x y"}, {"w", "\xe4\xb8\xad"}}),
       "v=x y&w=\xe4\xb8\xad&x-hmac-auth-date=" + kTime},
  };
  for (const Case& c : cases) {
    const std::string encoded = signatureHelper::generateSignature(c.params);
    // One decoding must give back the plain text, which shows that values are not encoded a second
    // time. A failed decoding becomes "?" and so counts as a mismatch.
    EXPECT_EQ(pf::url::percentDecode(encoded).value_or("?"), c.plain) << c.name;
    EXPECT_EQ(signatureHelper::currentTimestamp(), kTime) << c.name;
  }
  // The joined text is encoded as a whole, so its own separators change too: = becomes %3D and &
  // becomes %26.
  EXPECT_EQ(signatureHelper::generateSignature(pf::Value()), "x-hmac-auth-date%3D" + kTime);
  EXPECT_EQ(signatureHelper::generateSignature(pf::Value::dictionary({{"b", 2}, {"a", 1}})),
            "a%3D1%26b%3D2%26x-hmac-auth-date%3D" + kTime);
  EXPECT_EQ(signatureHelper::generateSignature(pf::Value::dictionary({{"v", "x y"}, {"w", "\xe4\xb8\xad"}})),
            "v%3Dx%20y%26w%3D%E4%B8%AD%26x-hmac-auth-date%3D" + kTime);
}

TEST_F(SignatureHelperTest, HeadersMatchTheOpensslDigestOfTheSignedText) {
  const std::string key = randomHexKey();
  const pf::Value sets[] = {
      pf::Value(),
      pf::Value::dictionary({{"systemNo", "S1"}, {"otp", "123456"}, {"systemAccount", "m 01"}}),
      pf::Value::dictionary({{"requestData", "{\"dcCode\":\"1\",\"appId\":\"2016\"}"}, {"n", 7}}),
  };
  for (const pf::Value& params : sets) {
    const pf::Value headers = signatureHelper::dealwithSig(params, "2016", key);
    ASSERT_TRUE(headers.isDictionary());
    EXPECT_EQ(headers.get("x-hmac-auth-date").string(), kTime);
    const std::string signature = headers.get("x-hmac-auth-signature").string();
    // The digest key is the secret followed by "&". The text is built again with the time given
    // explicitly, the same one the header was just seen to carry.
    const std::string expected = opensslDigest(key + "&", signatureHelper::generateSignature(params, kTime));
    // Base64 turns 20 bytes into 28 characters, the last of them one "=" of padding. A missing
    // openssl gives an empty text and stops the test here.
    ASSERT_EQ(expected.size(), 28u) << "openssl gave no digest";
    EXPECT_EQ(signature, "2016:" + expected) << params.description();
    EXPECT_EQ(signature.back(), '=');
  }
}

TEST_F(SignatureHelperTest, ParameterNamedLikeTheTimeGivesWayInTheHeaderToo) {
  const pf::Value headers =
      signatureHelper::dealwithSig(pf::Value::dictionary({{"x-hmac-auth-date", "42"}}), "id", "key");
  EXPECT_EQ(headers.get("x-hmac-auth-date").string(), kTime);
}

// A time is stored first and the clock then moves on 5 s. Had a refused signing taken a new time,
// the stored one would read 1500000005000.
TEST_F(SignatureHelperTest, EmptyIdOrKeySignsNothingAndKeepsTheTime) {
  signatureHelper::getCurrentTime();
  clock.advance(5);
  EXPECT_TRUE(signatureHelper::dealwithSig(pf::Value(), "id", "").isNil());
  EXPECT_TRUE(signatureHelper::dealwithSig(pf::Value(), "", "key").isNil());
  EXPECT_EQ(signatureHelper::currentTimestamp(), kTime);
  // The defaults come from the facade.
  HUESDK::setDefaultAppId("");
  EXPECT_TRUE(signatureHelper::dealwithSig(pf::Value()).isNil());
}

// The ticker changes the wall time while both signers work. Each signer rebuilds the text from the
// date in its own headers, so a time taken over from the other thread between signing and filling
// the header would show as a different digest.
TEST_F(SignatureHelperTest, TwoThreadsSigningAtOnceEachGetTheTimeTheySigned) {
  const std::string key = randomHexKey();
  // The threads wait for this flag so that their loops overlap instead of the first one finishing
  // while the others are still being created.
  std::atomic<bool> go{false};
  std::atomic<int> mismatches{0};
  auto signer = [&](const char* value) {
    while (!go) std::this_thread::yield();
    for (int i = 0; i < 300; ++i) {
      const pf::Value params = pf::Value::dictionary({{"v", value}});
      const pf::Value headers = signatureHelper::dealwithSig(params, "id", key);
      const std::string date = headers.get("x-hmac-auth-date").string();
      const std::string text = signatureHelper::generateSignature(params, date);
      if (headers.get("x-hmac-auth-signature").string() != "id:" + signatureHelper::hmac_sha1(key + "&", text)) {
        // Mismatches are only counted in the threads and are judged once, after all three have
        // been joined.
        ++mismatches;
      }
    }
  };
  std::thread ticker([&] {
    while (!go) std::this_thread::yield();
    for (int i = 0; i < 300; ++i) clock.clock().setWall(kT + i * 0.001);
  });
  std::thread a(signer, "a");
  std::thread b(signer, "b");
  go = true;
  a.join();
  b.join();
  ticker.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace auth

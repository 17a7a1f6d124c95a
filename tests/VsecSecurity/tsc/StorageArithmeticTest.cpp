// The checksummed packings of the device-id record and the five-part split
// with its majority reassembly.
#include "VsecSecurity/tsc/identity/VSECStorageArithmetic.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/VsecSecurity/tsc/DeviceIdTestSupport.h"

namespace vsec {
namespace {

using Parts = std::vector<std::string>;

class StorageArithmeticTest : public ::testing::Test {
 protected:
  testing::ScopedDeviceIdHome home_;
  const std::string record_ = "{\n  \"uuid\" : \"u-1\",\n  \"deviceId\" : \"D42\"\n}";
};

TEST_F(StorageArithmeticTest, PackingsOfAKnownTextAndTheirChecks) {
  EXPECT_EQ(VSECStorageArithmetic::encodeJSONVersion3_3("abc"), "900150YWJj");
  std::vector<std::uint32_t> digits{17, 4};
  VSECStorageArithmetic::setRandomSource([&digits] {
    const std::uint32_t d = digits.front();
    digits.erase(digits.begin());
    return d;
  });
  EXPECT_EQ(VSECStorageArithmetic::encodeJSONVersion3_4("abc"), "7900150" "4YWJj");
  VSECStorageArithmetic::setRandomSource(nullptr);

  // Both digits are random and ignored by the check.
  EXPECT_EQ(VSECStorageArithmetic::decodeJSONVersion3_4("0900150" "9YWJj"), "abc");
  EXPECT_EQ(VSECStorageArithmetic::decodeJSONVersion3_3("900150YWJj"), "abc");
  // The 3.4 digest is upper case: "ABCDEF" of a hex digest must not pass as
  // lower case, and vice versa.
  const std::string upper = *VSECStorageArithmetic::encodeJSONVersion3_4(record_);
  const std::string lower = *VSECStorageArithmetic::encodeJSONVersion3_3(record_);
  EXPECT_EQ(VSECStorageArithmetic::decodeJSONVersion3_4(upper), record_);
  EXPECT_EQ(VSECStorageArithmetic::decodeJSONVersion3_3(lower), record_);

  for (const char* bad : {"", "90015", "900150", "900151YWJj", "900150YWJk", "900150YW*j"}) {
    EXPECT_EQ(VSECStorageArithmetic::decodeJSONVersion3_3(bad), std::nullopt) << bad;
  }
  for (const char* bad : {"", "0900150", "09001509", "0900151" "9YWJj", "0900150" "9YWJk"}) {
    EXPECT_EQ(VSECStorageArithmetic::decodeJSONVersion3_4(bad), std::nullopt) << bad;
  }
}

TEST_F(StorageArithmeticTest, AnyTwoPartsRebuildTheTextOneDoesNot) {
  const std::string packed = *VSECStorageArithmetic::encodeJSONVersion3_4(record_);
  const Parts parts = VSECStorageArithmetic::splitString(packed, 5);
  ASSERT_EQ(parts.size(), 5u);
  for (unsigned mask = 1; mask < 32; ++mask) {
    Parts found;
    for (unsigned i = 0; i < 5; ++i) {
      if (mask & (1u << i)) found.push_back(parts[i]);
    }
    Parts fresh;
    std::optional<std::string> text = VSECStorageArithmetic::splitArray(found, 5, &fresh);
    if (found.size() < 2) {
      EXPECT_EQ(text, std::nullopt) << mask;
      continue;
    }
    ASSERT_EQ(text, packed) << mask;
    // The fresh split rebuilds the same text from its own parts.
    ASSERT_EQ(fresh.size(), 5u);
    EXPECT_EQ(VSECStorageArithmetic::splitArray({fresh[0], fresh[4]}, 5, nullptr), packed);
  }
}

TEST_F(StorageArithmeticTest, ShortTextsSplitIntoEmptyPiecesAndStillRebuild) {
  for (const char* text : {"a", "abcd", "abcde", "abcdefghijk"}) {
    const Parts parts = VSECStorageArithmetic::splitString(text, 5);
    EXPECT_EQ(VSECStorageArithmetic::splitArray({parts[1], parts[3]}, 5, nullptr), text) << text;
  }
}

TEST_F(StorageArithmeticTest, SoundPartsOutvoteAlteredOnes) {
  const std::string packed = *VSECStorageArithmetic::encodeJSONVersion3_4(record_);
  const std::string other = *VSECStorageArithmetic::encodeJSONVersion3_4("{\"deviceId\":\"EVIL\"}");
  const Parts sound = VSECStorageArithmetic::splitString(packed, 5);
  const Parts forged = VSECStorageArithmetic::splitString(other, 5);

  // A part whose text was changed fails its check and is ignored.
  Parts altered = sound;
  altered[2][10] = altered[2][10] == 'A' ? 'B' : 'A';
  EXPECT_EQ(VSECStorageArithmetic::splitArray(altered, 5, nullptr), packed);

  // Two equal well-formed parts of another text, or two that agree with each
  // other, lose against three sound ones, in any order.
  const std::vector<Parts> cases = {
      {forged[0], forged[0], sound[2], sound[3], sound[4]},
      {forged[0], forged[1], sound[2], sound[3], sound[4]},
      {sound[0], forged[1], sound[2], forged[3], sound[4]},
  };
  for (const Parts& parts : cases) {
    EXPECT_EQ(VSECStorageArithmetic::splitArray(parts, 5, nullptr), packed);
  }
  // The majority decides the other way round too.
  EXPECT_EQ(VSECStorageArithmetic::splitArray({sound[0], forged[1], forged[2], forged[3], sound[4]},
                                              5, nullptr),
            other);
  // Neither side with two agreeing parts: nothing.
  EXPECT_EQ(VSECStorageArithmetic::splitArray({sound[0], forged[1]}, 5, nullptr), std::nullopt);
}

}  // namespace
}  // namespace vsec

// Scanned-code decisions without the network: which texts are codes, what a
// decoding result leads to (and every way its "externalId" is unusable), the
// serial-id rule and the authorisation fields.
#include <gtest/gtest.h>

#include <string>

#include "VsecSecurity/net/VOVUtils.h"
#include "auth/HUEGlobalConf.h"
#include "auth/HUERuntime.h"
#include "auth/HUETSCDecoding.h"
#include "platform/foundation/JSONSerialization.h"

namespace auth {
namespace {

using FollowUpKind = HUETSCDecoding::FollowUp::Kind;

// Builds a decoding result in the form followUp reads: fields joined by bars, then Base64 over the
// whole text.
pf::Value resultWithExternalId(const std::string& text) {
  return pf::Value::dictionary({{"externalId", *vsec::VOVUtils::encodeBase64(text)}});
}

// Both rules must hold: the length counts UTF-16 units, not bytes or characters, and each
// character must be a decimal digit. The 22 zeros with a stray 0xff are 23 bytes long but not
// valid text, so they are refused.
TEST(TSCDecodingTest, OnlyTwentyThreeDecimalDigitsAreACode) {
  const std::string d23(23, '7');
  struct Case {
    const char* name;
    std::string text;
    bool code;
  } cases[] = {
      {"23 digits", d23, true},
      {"22 digits", std::string(22, '7'), false},
      {"24 digits", std::string(24, '7'), false},
      {"a letter among 23", "00512345678901a34567890", false},
      {"a blank among 23", "00512345678901 34567890", false},
      {"a blank at the end", std::string(22, '1') + " ", false},
      {"empty", "", false},
      // Decimal digits of another script count (Arabic-Indic three, U+0663).
      {"Arabic-Indic digits", std::string(20, '0') + "\u0663\u0663\u0663", true},
      // Not decimal digits: superscript two and the fraction one half.
      {"superscript digit", std::string(22, '0') + "\u00B2", false},
      {"vulgar fraction", std::string(22, '0') + "\u00BD", false},
      // Mathematical bold digit one (U+1D7CF) is two UTF-16 units: 21 + 2 = 23.
      {"a digit outside the basic plane", std::string(21, '0') + "\U0001D7CF", true},
      {"invalid UTF-8", std::string(22, '0') + "\xff", false},
  };
  for (const Case& c : cases) EXPECT_EQ(HUETSCDecoding::isTSCCode(c.text), c.code) << c.name;
}

// The first three digits are the business type. The other twenty are followed directly by the
// second argument, which gives 30 digits here.
TEST(TSCDecodingTest, TheCodeIsSplitIntoTypeAndTheTextTheServiceDecodes) {
  const std::string code = "00512345678901234567890";
  EXPECT_EQ(HUETSCDecoding::businessType(code), "005");
  EXPECT_EQ(HUETSCDecoding::dcCode(code, "1765000000"), "123456789012345678901765000000");
}

// Type 000 binds and needs three parts, with the system number and the account first. Type 005
// authorises and needs a fourth part holding a JSON object.
TEST(TSCDecodingTest, UsableResultsLeadToABindOrAnAuthorisation) {
  HUETSCDecoding::FollowUp bind = HUETSCDecoding::followUp("000", resultWithExternalId("S1|m1|x"));
  EXPECT_EQ(bind.kind, FollowUpKind::Bind);
  EXPECT_EQ(bind.systemNo, "S1");
  EXPECT_EQ(bind.systemAccount, "m1");

  // The third part is empty here and the result is still usable; only the system number and the
  // account must be filled.
  const pf::Value result =
      resultWithExternalId(R"(S1|m1||{"businessInfo":{"amount":12},"description":"pay 12","other":1})");
  HUETSCDecoding::FollowUp auth = HUETSCDecoding::followUp("005", result);
  ASSERT_EQ(auth.kind, FollowUpKind::Authorise);
  EXPECT_EQ(auth.systemNo, "S1");
  EXPECT_EQ(auth.systemAccount, "m1");
  // The serial id is the externalId exactly as received, still in Base64, not the decoded text.
  EXPECT_EQ(auth.serialId, result.get("externalId").stringValue());
  // Description first, then the business information; nothing else.
  EXPECT_EQ(pf::JSONSerialization::write(auth.data), R"({"description":"pay 12","businessInfo":{"amount":12}})");

  // Parts beyond those a type takes are allowed.
  EXPECT_EQ(HUETSCDecoding::followUp("000", resultWithExternalId("S1|m1|x|y|z")).kind, FollowUpKind::Bind);
}

// Values are taken in the order description, businessInfo, and copying ends at the first one
// missing. So businessInfo alone gives an empty object, and the result is still an authorisation.
// A null counts as present, which lets businessInfo follow it.
TEST(TSCDecodingTest, TheDataObjectStopsAtTheFirstAbsentValue) {
  struct Case {
    const char* object;
    const char* data;
  } cases[] = {
      {R"({"description":"d"})", R"({"description":"d"})"},
      {R"({"businessInfo":"b"})", "{}"},
      {R"({})", "{}"},
      {R"({"description":null,"businessInfo":"b"})", R"({"description":null,"businessInfo":"b"})"},
  };
  for (const Case& c : cases) {
    HUETSCDecoding::FollowUp f = HUETSCDecoding::followUp("005", resultWithExternalId(std::string("S|a|t|") + c.object));
    ASSERT_EQ(f.kind, FollowUpKind::Authorise) << c.object;
    EXPECT_EQ(pf::JSONSerialization::write(f.data), c.data) << c.object;
  }
}

// Each row breaks one condition: externalId must be a Base64 text, the type's number of parts must
// be there, the first two must not be empty, and for 005 the fourth must parse to an object. An
// array or a plain JSON text parses but is still refused.
TEST(TSCDecodingTest, UnusableResultsAreTheDecodingFailure) {
  struct Case {
    const char* name;
    const char* type;
    pf::Value result;
  } cases[] = {
      {"a refused decoding (no externalId)", "000", pf::Value::dictionary({{"status", 3}, {"message", "invalid"}})},
      {"externalId not a text", "005", pf::Value::dictionary({{"externalId", 5}})},
      {"externalId not Base64", "000", pf::Value::dictionary({{"externalId", "%%%"}})},
      {"bind with two parts", "000", resultWithExternalId("S1|m1")},
      {"authorisation with three parts", "005", resultWithExternalId("S1|m1|x")},
      {"empty system number", "000", resultWithExternalId("|m1|x")},
      {"empty account", "005", resultWithExternalId(R"(S1||x|{"description":"d"})")},
      {"authorisation part not JSON", "005", resultWithExternalId("S1|m1|x|not json")},
      {"authorisation part a JSON array", "005", resultWithExternalId(R"(S1|m1|x|["description"])")},
      {"authorisation part a JSON text", "005", resultWithExternalId(R"(S1|m1|x|"d")")},
      // A bar inside the object cuts it: part 3 is no longer the object.
      {"a bar inside the object", "005", resultWithExternalId(R"(S1|m1|x|{"description":"a|b"})")},
  };
  for (const Case& c : cases) EXPECT_EQ(HUETSCDecoding::followUp(c.type, c.result).kind, FollowUpKind::Fail) << c.name;
}

// A result that is no dictionary is passed on for the two known types. For type 001 even a result
// that would be a valid bind is ignored, so the type is decisive there.
TEST(TSCDecodingTest, OtherResultsArePassedOnOrIgnored) {
  EXPECT_EQ(HUETSCDecoding::followUp("000", pf::Value()).kind, FollowUpKind::PassOn);
  EXPECT_EQ(HUETSCDecoding::followUp("005", pf::Value("text")).kind, FollowUpKind::PassOn);
  // Another business type stops, whatever the result holds.
  EXPECT_EQ(HUETSCDecoding::followUp("001", resultWithExternalId("S1|m1|x")).kind, FollowUpKind::Ignore);
  EXPECT_EQ(HUETSCDecoding::followUp("001", pf::Value::dictionary()).kind, FollowUpKind::Ignore);
}

// The base address is set first because the error uses it as its domain. The whole result becomes
// the user info, so a caller can still read the service's status and message.
TEST(TSCDecodingTest, TheFailureCarriesTheResult) {
  HUERuntime::reset();
  HUEGlobalConf::sharedInstance().setKNetPath_Code_Base("https://auth.example/hue/");
  const pf::Value result = pf::Value::dictionary({{"status", 3}, {"message", "invalid code"}});
  pf::ErrorPtr error = HUETSCDecoding::failure(result);
  EXPECT_EQ(error->domain(), "https://auth.example/hue/");
  EXPECT_EQ(error->code(), 10001);
  EXPECT_TRUE(error->userInfo().isEqual(result));
}

// A blank inside the id empties the whole id; it is not removed to save the rest. A missing id
// gives the same empty text as an empty one.
TEST(TSCDecodingTest, SerialIdsWithABlankOrNothingGiveAnEmptyTxId) {
  EXPECT_EQ(HUETSCDecoding::txId(std::string("UzF8bTF8eA==")), "UzF8bTF8eA==");
  EXPECT_EQ(HUETSCDecoding::txId(std::string("")), "");
  EXPECT_EQ(HUETSCDecoding::txId(std::string("Uz F8")), "");
  EXPECT_EQ(HUETSCDecoding::txId(std::nullopt), "");
}

// The data object is written as JSON text and loses its blanks, even those inside values: "pay 12
// yuan" becomes "pay12yuan". The deviceId inside data is separate from the top-level one, which
// comes from the fourth argument.
TEST(TSCDecodingTest, AuthorisationFieldsInOrderWithCompactData) {
  const pf::Value data = pf::Value::dictionary({{"description", "pay 12 yuan"}, {"deviceId", "dev 1"}});
  std::optional<pf::Value> fields =
      HUETSCDecoding::authorisationFields(std::string("123456"), std::string("S1"), std::string("m1"),
                                          std::string("dev-1"), data);
  ASSERT_TRUE(fields);
  // The order of the keys is part of the expected result, not only their presence.
  EXPECT_EQ(fields->keys(), (std::vector<std::string>{"otp", "systemNo", "systemAccount", "factor", "ipAddr",
                                                      "deviceId", "data"}));
  EXPECT_EQ(fields->get("factor").stringValue(), "AUTO");
  // ipAddr is a single blank, so the removal of blanks applies to data and not to the other
  // fields.
  EXPECT_EQ(fields->get("ipAddr").stringValue(), " ");
  EXPECT_EQ(fields->get("data").stringValue(), R"({"description":"pay12yuan","deviceId":"dev1"})");

  // Any absent top-level value: no fields at all.
  const std::optional<std::string> v = std::string("x");
  // Each call leaves out one argument and fills the others with the same text, so the missing one
  // alone explains the refusal.
  EXPECT_FALSE(HUETSCDecoding::authorisationFields(std::nullopt, v, v, v, data));
  EXPECT_FALSE(HUETSCDecoding::authorisationFields(v, std::nullopt, v, v, data));
  EXPECT_FALSE(HUETSCDecoding::authorisationFields(v, v, std::nullopt, v, data));
  EXPECT_FALSE(HUETSCDecoding::authorisationFields(v, v, v, std::nullopt, data));
}

}  // namespace
}  // namespace auth

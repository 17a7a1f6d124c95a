// Scanned transaction codes: the parser, the security-level mapping, the
// check against the security service stand-in and the scan history's pages.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "VsecSecurity/tsc/codes/SGDTSC.h"
#include "VsecSecurity/tsc/codes/SGDTSCCode.h"
#include "VsecSecurity/tsc/codes/SGDTSCScanedHistoryKit.h"
#include "VsecSecurity/tsc/codes/VsecCheckScanCodePrivate.h"
#include "platform/foundation/JSONSerialization.h"
#include "tests/VsecSecurity/tsc/ScanServiceFixture.h"

namespace vsec {
namespace {

using namespace scan_test;
using sim::SecurityService;

// With three digits in front it makes 23 units, the length the parser accepts. The verdict tests
// also register answers under this bare text, although the field sent to the service is this text
// followed by kNowText.
constexpr const char* kProper = "ABCDEFGHIJ0123456789";  // 20 characters

TEST(ScannedCodeParser, AcceptsOnlyThreeDigitsAndTwentyUnits) {
  pf::testing::ScopedHome home;
  // The parser puts the current time behind the code proper, so the clock is pinned to kNow; with
  // a running clock the suffix could not be compared with kNowText.
  pf::ScopedVirtualClock clock(kNow);
  struct Case {
    std::optional<std::string> text;
    std::optional<std::string> type;  // nothing: no code
    // Expected code proper without the time suffix, which the loop appends. It stays empty for
    // rejected texts, where it is not compared.
    std::string proper;
  };
  // One UTF-16 unit per digit, so three of them fill the prefix just as "123" does. They come back
  // unchanged as the type, not turned into ASCII digits.
  const std::string arabic = "\u0661\u0662\u0663";          // Arabic-Indic one two three
  // Three digits take six units, so with the 17 characters added below the text has 6 + 17 = 23
  // units. The length is therefore right and only the digit check can reject it.
  const std::string mathDigits = "\U0001D7CF\U0001D7D0\U0001D7D1";  // two units each
  // Length is counted in UTF-16 units, not bytes: the "007" case has 3 + 5 + 15 = 23 units and is
  // accepted, though its UTF-8 form takes 3 + 15 + 15 = 33 bytes. The "12a" and "a12" cases have
  // the right length and fail on the prefix alone.
  const std::vector<Case> cases = {
      {"123" + std::string(kProper), "123", kProper},
      {"123" + std::string(kProper).substr(1), std::nullopt, ""},   // 22
      {"123" + std::string(kProper) + "x", std::nullopt, ""},       // 24
      {"12a" + std::string(kProper), std::nullopt, ""},
      {"a12" + std::string(kProper), std::nullopt, ""},
      {arabic + kProper, arabic, kProper},
      // 20 units of the code proper that are not ASCII (one unit each).
      {"007" + std::string("\u7801\u7801\u7801\u7801\u7801") + "123456789012345", "007",
       "\u7801\u7801\u7801\u7801\u7801123456789012345"},
      // Digits outside the basic plane: two units each, never digits here.
      {mathDigits + "12345678901234567", std::nullopt, ""},
      {std::nullopt, std::nullopt, ""},
      {"", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.value_or("<nil>"));
    SGDTSCCodePtr code = SGDTSCParseScannedCode(c.text);
    // This has to stop the test on a mismatch: a code returned where none was expected would go on
    // to dereference an empty c.type.
    ASSERT_EQ(code != nullptr, c.type.has_value());
    if (!code) continue;
    EXPECT_EQ(code->bussinessType(), *c.type);
    // The three-digit prefix is split off into the type and the time is appended, so the first
    // case gives kProper + kNowText with no "123" in it.
    EXPECT_EQ(code->realCode(), c.proper + kNowText);
    // A local parse leaves these three at 0; VerdictsBecomeCodes shows them filled from the
    // service's answer.
    EXPECT_EQ(code->codeType(), 0);
    EXPECT_EQ(code->codeValidity(), 0);
    EXPECT_EQ(code->securityLevel(), 0);
  }
  // The facade's entry is the same parser.
  SGDTSCCodePtr viaFacade = SGDTSC::parseScanResult("123" + std::string(kProper));
  ASSERT_TRUE(viaFacade);
  EXPECT_EQ(viaFacade->realCode(), std::string(kProper) + kNowText);
}

TEST(ScannedCodeParser, SecurityLevelTexts) {
  // Only the exact upper-case names have levels of their own. Everything else shown here, be it
  // lower-case "high", an empty text, nil, null or the number 3, falls back to 2, the same level
  // as "MEDIUM".
  const std::vector<std::pair<pf::Value, int>> cases = {
      {pf::Value("NONE"), 0}, {pf::Value("LOW"), 1},  {pf::Value("MEDIUM"), 2}, {pf::Value("HIGH"), 3},
      {pf::Value("high"), 2}, {pf::Value(""), 2},     {pf::Value(), 2},         {pf::Value(3), 2},
      {pf::Value::null(), 2},
  };
  for (const auto& [level, expected] : cases) {
    EXPECT_EQ(SGDTSCSecurityLevel(level), expected) << level.description();
  }
}

// What one completion call delivered. `called` tells a check that was not answered from one
// answered with neither error nor code.
struct Outcome {
  bool called = false;
  pf::ErrorPtr error;
  SGDTSCCodePtr code;
};

// Runs the asynchronous check as if it were a plain call, so that each test can look at a finished
// Outcome.
class ScanCheckTest : public ScanServiceTest {
 protected:
  // Starts a check and turns the run loop until the completion has run. If no answer comes, the
  // expectation fails and the returned Outcome still has called == false with both pointers null.
  Outcome check(std::optional<std::string> text) {
    // Shared with the completion block, because an answer arriving after the pump has given up
    // would otherwise write into a dead stack frame.
    auto outcome = std::make_shared<Outcome>();
    // The local keeps the checker alive while its answer is pending.
    auto checker = VsecCheckScanCodePrivate::create();
    checker->checkScanCode(std::move(text), [outcome](pf::ErrorPtr error, SGDTSCCodePtr code) {
      EXPECT_FALSE(outcome->called) << "answered twice";
      *outcome = {true, error, code};
    });
    // A fatal assertion cannot be used here, since those need a function returning void; callers
    // therefore go on even after a missing answer.
    EXPECT_TRUE(pumpUntil([&] { return outcome->called; }));
    return *outcome;
  }
};

// The verdict table: what goes out, what comes back.
TEST_F(ScanCheckTest, VerdictsBecomeCodes) {
  const std::string scanned = "123" + std::string(kProper);
  const std::string unparsable = "http://example.com/not-a-code";
  // The three parts become codeType, codeValidity and, through the level mapping, securityLevel.
  // One is given as a number and one as a text: 1, "2" and "HIGH" come out as 1, 2 and 3.
  service_->scan().setVerdict(kProper, {pf::Value(1), pf::Value("2"), std::string("HIGH")});
  service_->scan().setVerdict(unparsable, {pf::Value(0), pf::Value(0), std::string("LOW")});

  Outcome parsed = check(scanned);
  ASSERT_FALSE(parsed.error);
  ASSERT_TRUE(parsed.code);
  EXPECT_EQ(parsed.code->bussinessType(), "123");
  EXPECT_EQ(parsed.code->realCode(), std::string(kProper) + kNowText);
  EXPECT_EQ(parsed.code->codeType(), 1);
  EXPECT_EQ(parsed.code->codeValidity(), 2);
  EXPECT_EQ(parsed.code->securityLevel(), 3);

  // A text that does not parse goes out as scanned; the service decides.
  Outcome other = check(unparsable);
  ASSERT_FALSE(other.error);
  ASSERT_TRUE(other.code);
  EXPECT_EQ(other.code->bussinessType(), "");
  // No time suffix here: only a parsed code gets kNowText appended, and this text is reported
  // exactly as it was scanned.
  EXPECT_EQ(other.code->realCode(), unparsable);
  EXPECT_EQ(other.code->codeType(), 0);
  EXPECT_EQ(other.code->securityLevel(), 1);

  const auto sent = received(SecurityService::kCheckScanCodePath);
  // Fatal, because sent[0] and sent[1] are indexed below.
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& c : sent) {
    EXPECT_TRUE(c.accepted) << c.reason;
    EXPECT_EQ(fieldOf(c, "deviceId"), kDeviceId);
    EXPECT_EQ(fieldOf(c, "partnerCode"), kPartner);
    EXPECT_EQ(fieldOf(c, "appId"), kAppId);
  }
  // The "123" is not sent. It is kept on this side and rejoins the answer as bussinessType, while
  // the service sees only the code proper and the time.
  EXPECT_EQ(fieldOf(sent[0], "qrCode"), std::string(kProper) + kNowText);
  EXPECT_EQ(fieldOf(sent[1], "qrCode"), unparsable);
}

// Type 1 claims a transaction code the text is not: the caller gets the
// scan failure, not an empty answer.
TEST_F(ScanCheckTest, TypeOneForUnparsableTextIsAnError) {
  // Ten characters cannot parse as a code. The type alone makes the difference: the unparsable
  // text in VerdictsBecomeCodes had type 0 and was handed on as a code.
  service_->scan().setVerdict("not-a-code", {pf::Value(1), pf::Value(1), std::nullopt});
  Outcome outcome = check(std::string("not-a-code"));
  EXPECT_FALSE(outcome.code);
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->domain(), "");
  EXPECT_EQ(outcome.error->code(), 101);
  EXPECT_EQ(outcome.error->localizedDescription(), "reader_scanedFailed");
}

TEST_F(ScanCheckTest, UnusableAnswersAndFailures) {
  struct Case {
    const char* name;
    std::string reply;  // "" with a fault
    SecurityService::Fault fault;
    // 101 marks a failure found on this side and carries the reader's own text; 100 marks a
    // refusal by the service and carries the service's message.
    std::int64_t code;
    std::string message;
  };
  // The first two replies report success with status 0, yet hold no dictionary under "data", so
  // they end as scan failures rather than as codes with default values.
  const std::vector<Case> cases = {
      {"data not a dictionary", R"({"status":0,"data":["x"]})", SecurityService::Fault::None, 101,
       "reader_scanedFailed"},
      {"data missing", R"({"status":0})", SecurityService::Fault::None, 101, "reader_scanedFailed"},
      {"service failure", "", SecurityService::Fault::FailureWithMessage, 100, SecurityService::kFaultMessage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reply and fault are both set in every round, so nothing from the row before carries over:
    // the last row must not see the "data missing" reply.
    service_->setReply(SecurityService::kCheckScanCodePath, c.reply);
    service_->setFault(SecurityService::kCheckScanCodePath, c.fault);
    Outcome outcome = check("123" + std::string(kProper));
    EXPECT_FALSE(outcome.code);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code(), c.code);
    EXPECT_EQ(outcome.error->localizedDescription(), c.message);
  }
}

// A reader that delivered no text: the check goes out without "qrCode",
// which the service refuses; the refusal is the caller's error.
TEST_F(ScanCheckTest, NoTextSendsCheckWithoutCode) {
  Outcome outcome = check(std::nullopt);
  EXPECT_FALSE(outcome.code);
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->code(), 100);
  const auto sent = received(SecurityService::kCheckScanCodePath);
  // The refused request is still recorded, which is what makes the missing field observable.
  ASSERT_EQ(sent.size(), 1u);
  // The field is left out altogether, not sent as an empty text.
  EXPECT_FALSE(hasField(sent[0], "qrCode"));
  EXPECT_EQ(fieldOf(sent[0], "deviceId"), kDeviceId);
}

// No signing key (the device-id module never set one): nothing can be
// sent, and both the check and the history say so instead of never
// answering.
TEST_F(ScanCheckTest, NoServiceToAskFailsInsteadOfWaitingForever) {
  // The default key is set through a static call, so clearing it once affects both the check and
  // the history request below.
  HMHTTPSignatureRequest::setDefaultAppKey(std::nullopt);
  Outcome outcome = check(std::string("123") + kProper);
  EXPECT_FALSE(outcome.code);
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->localizedDescription(), "reader_scanedFailed");

  int calls = 0;
  pf::ErrorPtr historyError;
  // The block counts its calls instead of setting a flag, so that a second answer shows up. It
  // refers to locals of this test, which outlive the run loop turns below.
  SGDTSC::getScanHistory(std::nullopt, "user-a", 20, [&](pf::ErrorPtr error, auto list) {
    ++calls;
    historyError = error;
    EXPECT_FALSE(list);
  });
  // Looked at before the run loop turns: an answer given inside the call would already have made
  // this 1.
  EXPECT_EQ(calls, 0) << "answered on a later turn, not inside the call";
  ASSERT_TRUE(pumpUntil([&] { return calls > 0; }));
  // The condition is never met, so the loop runs its full 0.2 seconds and gives a duplicate answer
  // time to arrive before the count is compared.
  pf::RunLoop::main().runUntil([] { return false; }, 0.2);
  EXPECT_EQ(calls, 1);
  ASSERT_TRUE(historyError);
  EXPECT_EQ(historyError->code(), 101);
  EXPECT_TRUE(service_->requests().empty());
}

// As Outcome, but for history. The list is optional so that a failed request (no list) differs
// from a page without records (an empty list).
struct HistoryOutcome {
  bool called = false;
  pf::ErrorPtr error;
  std::optional<SGDTSCScanedHistoryKit::HistoryList> list;
};

// Gives the history tests a blocking request for one page and a way to compare pages by their
// record ids.
class ScanHistoryTest : public ScanServiceTest {
 protected:
  // Requests the page that follows `anchor`, the id of the last record already seen; no anchor
  // asks for the first page. The outcome is shared with the block for the same reason as in
  // ScanCheckTest::check.
  HistoryOutcome page(std::optional<std::string> anchor, const std::string& user, int size = 20) {
    auto outcome = std::make_shared<HistoryOutcome>();
    SGDTSC::getScanHistory(anchor, user, size, [outcome](pf::ErrorPtr error, auto list) {
      EXPECT_FALSE(outcome->called) << "answered twice";
      *outcome = {true, error, std::move(list)};
    });
    EXPECT_TRUE(pumpUntil([&] { return outcome->called; }));
    return *outcome;
  }
  static std::vector<std::string> ids(const SGDTSCScanedHistoryKit::HistoryList& list) {
    std::vector<std::string> out;
    for (const auto& r : list) out.push_back(r->historyId().stringValue());
    return out;
  }
};

// Pages of 20 follow "scanHistoryId" through one user's 45 records.
TEST_F(ScanHistoryTest, PagesFollowTheLastRecordId) {
  for (int i = 1; i <= 45; ++i) {
    service_->scan().addRecord("user-a", pf::Value::dictionary({{"id", "h" + std::to_string(i)}}));
  }
  // Sits beside user-a's records and must not turn up in any of the pages below.
  service_->scan().addRecord("user-b", pf::Value::dictionary({{"id", "b1"}}));

  std::optional<std::string> anchor;
  std::vector<std::string> all;
  std::vector<std::size_t> sizes;
  // Three pages carry the 45 records and a fourth, asked for after "h45", is empty. The bound also
  // ends the loop if the anchor were ignored and the first page came back each time.
  for (int n = 0; n < 4; ++n) {
    HistoryOutcome outcome = page(anchor, "user-a");
    ASSERT_FALSE(outcome.error);
    ASSERT_TRUE(outcome.list);
    sizes.push_back(outcome.list->size());
    // Must come before back() is used below, which is undefined on an empty list.
    if (outcome.list->empty()) break;
    for (const auto& id : ids(*outcome.list)) all.push_back(id);
    anchor = outcome.list->back()->historyId().stringValue();
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{20, 20, 5, 0}));
  ASSERT_EQ(all.size(), 45u);
  EXPECT_EQ(all.front(), "h1");
  EXPECT_EQ(all.back(), "h45");

  const auto sent = received(SecurityService::kScanHistoryPath);
  ASSERT_EQ(sent.size(), 4u);
  // The first request has no anchor and so leaves the field out; the next two name the last record
  // of the page before, the 20th and the 40th.
  EXPECT_FALSE(hasField(sent[0], "scanHistoryId"));
  EXPECT_EQ(fieldOf(sent[1], "scanHistoryId"), "h20");
  EXPECT_EQ(fieldOf(sent[2], "scanHistoryId"), "h40");
  for (const auto& c : sent) {
    EXPECT_TRUE(c.accepted) << c.reason;
    EXPECT_EQ(fieldOf(c, "isBefore"), "0");
    EXPECT_EQ(fieldOf(c, "pageSize"), "20");
    EXPECT_EQ(fieldOf(c, "userId"), "user-a");
    EXPECT_EQ(fieldOf(c, "deviceId"), kDeviceId);
    EXPECT_EQ(fieldOf(c, "partnerCode"), kPartner);
  }
  // Another user's records stay apart; the kit reuses its one model.
  auto first = SGDTSCScanedHistoryKit::sharedInstance()->historyModel();
  HistoryOutcome other = page(std::nullopt, "user-b");
  ASSERT_TRUE(other.list);
  EXPECT_EQ(ids(*other.list), std::vector<std::string>{"b1"});
  EXPECT_EQ(SGDTSCScanedHistoryKit::sharedInstance()->historyModel(), first);
}

TEST_F(ScanHistoryTest, AnswerShapesAndFieldsTakenUnchanged) {
  // Numbers and texts are mixed on purpose of the comparison: each getter must give back the kind
  // of value the JSON held. updateTime() is read from the key "updataTime".
  const char* record =
      R"({"id":7,"createTime":"2026-01-01","creator":"c","level":"HIGH","subType":2,"type":"1",)"
      R"("updataTime":1700000000123,"updater":"u","content":"x","version":3})";
  // The bare "x" between the two records is skipped without failing the page, so two entries
  // remain, in their original order.
  service_->setReply(SecurityService::kScanHistoryPath,
                     std::string(R"({"status":0,"data":[)") + record + R"(,"x",{"id":"8"}]})");
  HistoryOutcome mixed = page(std::nullopt, "user-a");
  ASSERT_FALSE(mixed.error);
  ASSERT_TRUE(mixed.list);
  ASSERT_EQ(mixed.list->size(), 2u);
  const auto& r = *(*mixed.list)[0];
  EXPECT_EQ(r.historyId(), pf::Value(7));
  EXPECT_EQ(r.createTime(), pf::Value("2026-01-01"));
  EXPECT_EQ(r.creator(), pf::Value("c"));
  EXPECT_EQ(r.level(), pf::Value("HIGH"));
  EXPECT_EQ(r.subType(), pf::Value(2));
  EXPECT_EQ(r.type(), pf::Value("1"));
  ASSERT_TRUE(r.updateTime().isNumber());
  // This value does not fit 32 bits, so it also shows that the number is carried at full width.
  EXPECT_EQ(r.updateTime().integerValue(), 1700000000123);
  EXPECT_EQ(r.updater(), pf::Value("u"));
  EXPECT_EQ(r.content(), pf::Value("x"));
  EXPECT_EQ(r.version(), pf::Value(3));
  EXPECT_EQ((*mixed.list)[1]->historyId(), pf::Value("8"));
  // A field missing from the record comes out as nil and is no error.
  EXPECT_TRUE((*mixed.list)[1]->updateTime().isNil());

  // A dictionary where an array belongs gives an empty list and no error. The scan check is
  // stricter: there, data of the wrong shape ends as error 101.
  service_->setReply(SecurityService::kScanHistoryPath, R"({"status":0,"data":{"id":"1"}})");
  HistoryOutcome dictionary = page(std::nullopt, "user-a");
  ASSERT_FALSE(dictionary.error);
  ASSERT_TRUE(dictionary.list);
  EXPECT_TRUE(dictionary.list->empty());

  service_->setReply(SecurityService::kScanHistoryPath, "");
  service_->setFault(SecurityService::kScanHistoryPath, SecurityService::Fault::FailureWithMessage);
  HistoryOutcome failed = page(std::nullopt, "user-a");
  ASSERT_TRUE(failed.error);
  EXPECT_EQ(failed.error->localizedDescription(), SecurityService::kFaultMessage);
  // A failure gives no list at all, unlike the empty list just above.
  EXPECT_FALSE(failed.list);
}

// A second request before the first answer: one answer, to the new block.
TEST_F(ScanHistoryTest, NewRequestReplacesPendingBlock) {
  service_->scan().addRecord("user-a", pf::Value::dictionary({{"id", "a1"}}));
  service_->scan().addRecord("user-b", pf::Value::dictionary({{"id", "b1"}}));
  int firstCalls = 0;
  // The run loop does not turn between this call and the next request, so the first one is still
  // unanswered when its block is replaced.
  SGDTSC::getScanHistory(std::nullopt, "user-a", 20, [&](pf::ErrorPtr, auto) { ++firstCalls; });
  HistoryOutcome second = page(std::nullopt, "user-b");
  // Leaves 0.3 seconds more for a late answer to the first request, which would raise firstCalls.
  pf::RunLoop::main().runUntil([] { return false; }, 0.3);
  EXPECT_EQ(firstCalls, 0);
  ASSERT_TRUE(second.list);
  // Getting "b1" and not "a1" shows that the new block receives the answer to its own request, not
  // the one meant for the replaced block.
  EXPECT_EQ(ids(*second.list), std::vector<std::string>{"b1"});
}

}  // namespace
}  // namespace vsec

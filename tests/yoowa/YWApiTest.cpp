// The facade: what each request puts in the Yoowa app's URL, the replies it
// turns into responses, and round trips with the Yoowa app stand-in in this
// process.
#include <gtest/gtest.h>

#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/PercentEncoding.h"
#include "platform/uikit/Application.h"
#include "sim/yoowa/YoowaAppStandIn.h"
#include "tests/yoowa/YoowaFixtures.h"
#include "yoowa/AppCommunicate.h"
#include "yoowa/WapAuthHandler.h"
#include "yoowa/YWApi.h"

namespace yoowa {
namespace {

using sim::YoowaAppStandIn;
using testing::RecordingDelegate;

// The app ID is also the URL scheme under which the replies come back, which is why it is
// registered as one below.
constexpr const char* kApiAppId = "wx1b2c3";
constexpr const char* kApiMerchantKey = "k4p9w2m7x1q8z3r6t0v5n2b7c9d4f1g8";

class YWApiTest : public testing::YoowaTest {
 protected:
  void SetUp() override {
    YoowaTest::SetUp();
    YoowaAppStandIn::Options options;
    options.merchantKey = kApiMerchantKey;
    yoowa_ = std::make_shared<YoowaAppStandIn>(options);
    ASSERT_TRUE(yoowa_->install());
    delegate_ = std::make_shared<RecordingDelegate>();
    // The app answers its own scheme with the facade, as its delegate does.
    std::weak_ptr<RecordingDelegate> weak = delegate_;
    // The handler holds the delegate weakly, as the scheme registry may outlive the fixture. After
    // the delegate has gone, the facade gets null and answers NO.
    pf::URLSchemeRegistry::current()->registerScheme(
        kApiAppId, "com.example.app", [weak](const std::string& url, const std::string&) {
          handled_.push_back(YWApi::handleOpenURL(url, weak.lock()));
          return handled_.back();
        });
  }
  void TearDown() override {
    yoowa_.reset();
    YoowaTest::TearDown();
  }
  // The empty text stands for "nothing opened yet".
  static std::string lastOpened() {
    auto urls = pf::Application::shared().openedURLs();
    return urls.empty() ? std::string() : urls.back();
  }
  static std::size_t openedCount() { return pf::Application::shared().openedURLs().size(); }

  // A pay request signed as the payment API signs it.
  static std::shared_ptr<PayReq> signedPay(std::uint32_t timeStamp = 1700000000) {
    auto req = std::make_shared<PayReq>();
    req->setOpenID(std::string(kApiAppId));
    req->setPartnerId("1900000109");
    req->setPrepayId("wx201410272009395522657a690389285100");
    req->setNonceStr("5K8264ILTKCH16CQ2502SI8ZNMTM67VS");
    req->setTimeStamp(timeStamp);
    req->setPackage("Sign=YWPay");
    req->setSign(YoowaAppStandIn::paySign({{"appid", kApiAppId},
                                           {"noncestr", *req->nonceStr()},
                                           {"package", *req->package()},
                                           {"partnerid", *req->partnerId()},
                                           {"prepayid", *req->prepayId()},
                                           {"timestamp", std::to_string(timeStamp)}},
                                          kApiMerchantKey));
    return req;
  }

  std::shared_ptr<YoowaAppStandIn> yoowa_;
  std::shared_ptr<RecordingDelegate> delegate_;
  // Holds the facade's answers in order of arrival. It is static, so the URL handler needs no
  // pointer to the fixture, and it is not emptied between tests: compare its size with an earlier
  // one, never with a fixed number.
  static inline std::vector<bool> handled_;
};

TEST_F(YWApiTest, NothingGoesOutBeforeRegistration) {
  EXPECT_FALSE(YWApi::sendReq(signedPay()));
  // Even the question whether the app is installed is answered NO before registration; the next
  // test gets YES with the same set-up.
  EXPECT_FALSE(YWApi::isYWAppInstalled());
  EXPECT_FALSE(YWApi::openYWApp());
  EXPECT_FALSE(YWApi::handleOpenURL(std::string(kApiAppId) + "://pay/?ret=0", delegate_));
  EXPECT_EQ(openedCount(), 0u);
  EXPECT_FALSE(YWApi::registerApp(std::nullopt));
  EXPECT_EQ(YWApi::getApiVersion(), "1.5");
}

TEST_F(YWApiTest, PayRequestEscapesEachValueAndWritesTheTimeStampUnsigned) {
  ASSERT_TRUE(YWApi::registerApp(std::string(kApiAppId)));
  EXPECT_TRUE(YWApi::isYWAppInstalled());
  auto req = std::make_shared<PayReq>();
  req->setNonceStr("a=b");
  req->setPackage("Sign=YWPay&x");
  req->setPartnerId("p+q");
  req->setPrepayId("x/y");
  // The largest unsigned 32-bit value. Printed as a signed number it would show up as -1 in the
  // URL.
  req->setTimeStamp(4294967295u);
  req->setSign("");
  EXPECT_FALSE(YWApi::sendReq(req)) << "empty sign";
  EXPECT_EQ(openedCount(), 0u);
  req->setSign("s ig");
  ASSERT_TRUE(YWApi::sendReq(req));
  // Each value is escaped on its own, so the "&x" inside the package cannot start a new parameter.
  // signType is added by the facade, as the request does not set it.
  EXPECT_EQ(lastOpened(),
            "yoowa://app/wx1b2c3/pay/?nonceStr=a%3Db&package=Sign%3DYWPay%26x&partnerId=p%2Bq"
            "&prepayId=x%2Fy&timeStamp=4294967295&sign=s%20ig&signType=SHA1");
  // Each of the five texts is required.
  for (auto clear : std::vector<std::function<void(PayReq&)>>{
           [](PayReq& r) { r.setPackage(std::nullopt); },
           [](PayReq& r) { r.setPartnerId(std::string()); },
           [](PayReq& r) { r.setPrepayId(std::nullopt); },
           [](PayReq& r) { r.setNonceStr(std::nullopt); }}) {
    auto r = signedPay();
    clear(*r);
    EXPECT_FALSE(YWApi::sendReq(r));
  }
  EXPECT_FALSE(YWApi::sendReq(std::make_shared<PayReq>()));
}

TEST_F(YWApiTest, PaymentRoundTripWithTheStandIn) {
  ASSERT_TRUE(YWApi::registerApp(std::string(kApiAppId)));
  struct Case {
    YoowaAppStandIn::PayOutcome outcome;
    int errCode;
  } cases[] = {{YoowaAppStandIn::PayOutcome::Success, 0},
               {YoowaAppStandIn::PayOutcome::Cancel, -2},
               {YoowaAppStandIn::PayOutcome::Fail, -1}};
  for (const auto& c : cases) {
    yoowa_->setPayOutcome(c.outcome);
    // Replies add up in the delegate over the rounds, so each one is awaited as growth over the
    // count before sending.
    std::size_t before = delegate_->resps.size();
    ASSERT_TRUE(YWApi::sendReq(signedPay()));
    ASSERT_TRUE(pump([&] { return delegate_->resps.size() > before; }));
    auto pay = std::dynamic_pointer_cast<PayResp>(delegate_->resps.back());
    ASSERT_TRUE(pay);
    EXPECT_EQ(pay->errCode(), c.errCode);
    EXPECT_TRUE(pay->returnKey() && !pay->returnKey()->empty());
    EXPECT_FALSE(pay->errStr());
    EXPECT_TRUE(yoowa_->received().back().accepted);
  }
  // A request whose signature does not check out is refused: -1.
  auto forged = signedPay();
  // Changed after signing, so the signature no longer covers it. sendReq still says YES below: it
  // checks that the texts are there, while the signature is for the receiver to judge.
  forged->setPrepayId("wx-someone-elses-order");
  yoowa_->setPayOutcome(YoowaAppStandIn::PayOutcome::Success);
  std::size_t before = delegate_->resps.size();
  ASSERT_TRUE(YWApi::sendReq(forged));
  ASSERT_TRUE(pump([&] { return delegate_->resps.size() > before; }));
  EXPECT_EQ(delegate_->resps.back()->errCode(), -1);
  EXPECT_EQ(yoowa_->received().back().refusal, "bad signature");
  // No answer at all.
  yoowa_->setPayOutcome(YoowaAppStandIn::PayOutcome::Never);
  before = delegate_->resps.size();
  ASSERT_TRUE(YWApi::sendReq(signedPay()));
  // Three outcomes, the refused request and this one make 5 received.
  ASSERT_TRUE(pump([&] { return yoowa_->received().size() == 5; }));
  // Gives a late reply the chance to arrive before its absence is checked.
  settle();
  EXPECT_EQ(delegate_->resps.size(), before);
}

TEST_F(YWApiTest, PaymentReplyValuesStayAsTheyCame) {
  ASSERT_TRUE(YWApi::registerApp(std::string(kApiAppId)));
  // The returnKey keeps its "%2B": values of a payment reply are not unescaped, so a caller who
  // needs the plain text has to decode it.
  ASSERT_TRUE(YWApi::handleOpenURL("wx1b2c3://pay/?ret=-2&returnKey=a%2Bb", delegate_));
  auto pay = std::dynamic_pointer_cast<PayResp>(delegate_->resps.back());
  ASSERT_TRUE(pay);
  EXPECT_EQ(pay->errCode(), -2);
  EXPECT_EQ(pay->returnKey(), "a%2Bb");
  EXPECT_FALSE(pay->errStr());
  // Without "ret" the code reads as 0, the same as a success. notifyStr becomes the error text,
  // even though the code is 0.
  ASSERT_TRUE(YWApi::handleOpenURL("wx1b2c3://pay/?returnKey=k&notifyStr=n", delegate_));
  EXPECT_EQ(delegate_->resps.back()->errCode(), 0) << "no ret";
  EXPECT_EQ(delegate_->resps.back()->errStr(), "n");
  // Exactly the prefix is not a pay reply; with no message waiting, NO.
  std::size_t count = delegate_->resps.size();
  EXPECT_FALSE(YWApi::handleOpenURL("wx1b2c3://pay/", delegate_));
  EXPECT_EQ(delegate_->resps.size(), count);
  // A null delegate: NO, even for a pay reply.
  EXPECT_FALSE(YWApi::handleOpenURL("wx1b2c3://pay/?ret=0", nullptr));
  // A delegate without onResp: still taken.
  delegate_->answersResp = false;
  EXPECT_TRUE(YWApi::handleOpenURL("wx1b2c3://pay/?ret=0", delegate_));
  EXPECT_EQ(delegate_->resps.size(), count);
}

// Translates the query of an "oauth" reply into a response. The code "authdeny" becomes -4 and is
// not handed on as a code; a reply with no code at all gives -1; any other code means 0. "reason"
// fills the error text.
TEST_F(YWApiTest, AuthorisationReplies) {
  ASSERT_TRUE(YWApi::registerApp(std::string(kApiAppId)));
  struct Case {
    const char* url;
    int errCode;
    // The code stays escaped as "C%20D". The state "a=b" arrives as "a", because a value ends at
    // its second "=", as QueryParsing shows too.
    Text code, state, errStr;
  } cases[] = {
      {"wx1b2c3://oauth?code=authdeny&state=s1&lang=en", -4, std::nullopt, "s1", std::nullopt},
      {"wx1b2c3://oauth", -1, std::nullopt, std::nullopt, std::nullopt},
      {"wx1b2c3://oauth?code=C%20D&reason=r&state=a=b", 0, "C%20D", "a", "r"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(YWApi::handleOpenURL(c.url, delegate_)) << c.url;
    auto resp = std::dynamic_pointer_cast<SendAuthResp>(delegate_->resps.back());
    ASSERT_TRUE(resp);
    EXPECT_EQ(resp->errCode(), c.errCode) << c.url;
    EXPECT_EQ(resp->code(), c.code) << c.url;
    EXPECT_EQ(resp->state(), c.state) << c.url;
    EXPECT_EQ(resp->errStr(), c.errStr) << c.url;
  }
  EXPECT_EQ(std::dynamic_pointer_cast<SendAuthResp>(delegate_->resps[0])->lang(), "en");
}

TEST_F(YWApiTest, QueryParsing) {
  // A later "a" replaces the earlier one, "b" has no "=" and is dropped, "x=y" is cut to "x", the
  // empty piece between "&&" is skipped, and "d=" is kept as an empty text.
  pf::Dictionary d = YWApi::parseURLParams("a=1&b&c=x=y&a=2&&d=&");
  EXPECT_EQ(d.get("a").stringValue(), "2");
  EXPECT_FALSE(d.contains("b"));
  EXPECT_EQ(d.get("c").stringValue(), "x");
  EXPECT_EQ(d.get("d").stringValue(), "");
  EXPECT_TRUE(YWApi::parseURLParams("").empty());
}

TEST_F(YWApiTest, MessagesFromYoowaReachTheDelegate) {
  ASSERT_TRUE(YWApi::registerApp(std::string(kApiAppId)));
  for (bool ios7 : {true, false}) {
    setSystemVersion(ios7 ? "9.0" : "6.1");
    // Registered again after the version change, so that the round does not lean on state from
    // before it.
    ASSERT_TRUE(YWApi::registerApp(std::string(kApiAppId)));
    std::size_t before = delegate_->reqs.size();
    ASSERT_TRUE(yoowa_->sendMessage(kApiAppId,
                                    pf::Value::dictionary({{"command", "2040"},
                                                           {"messageExt", "ext"},
                                                           {"account", "conv-1"},
                                                           {"openID", "o1"}}),
                                    ios7));
    ASSERT_TRUE(pump([&] { return delegate_->reqs.size() > before; }));
    // Command 2040 turns into a LaunchFromYWReq, with "messageExt" inside its message.
    auto launch = std::dynamic_pointer_cast<LaunchFromYWReq>(delegate_->reqs.back());
    ASSERT_TRUE(launch);
    EXPECT_EQ(launch->openID(), "o1");
    EXPECT_EQ(launch->message()->messageExt(), "ext");

    // The answer carries the conversation's account back, once.
    auto answer = std::make_shared<GetMessageFromYWResp>();
    answer->setBText(true);
    answer->setText("reply");
    // Taken after the launch has arrived, so the next entry in the list is the answer.
    std::size_t seen = yoowa_->received().size();
    ASSERT_TRUE(YWApi::sendResp(answer));
    ASSERT_TRUE(pump([&] { return yoowa_->received().size() > seen; }));
    EXPECT_EQ(yoowa_->received().back().command, "sendresp");
    pf::Value message = yoowa_->received().back().message;
    EXPECT_EQ(message.get("account").stringValue(), "conv-1") << ios7;
    EXPECT_EQ(message.get("returnFromApp").stringValue(), "1");
    EXPECT_EQ(message.get("title").stringValue(), "reply");
    // The same answer object is sent a second time. It arrives without an account, so the account
    // is remembered by the SDK until one response has used it and is not stored in the object.
    ASSERT_TRUE(YWApi::sendResp(answer));
    ASSERT_TRUE(pump([&] { return yoowa_->received().size() > seen + 1; }));
    EXPECT_TRUE(yoowa_->received().back().message.get("account").isNil());
    EXPECT_EQ(yoowa_->received().back().message.get("title").stringValue(), "reply");
  }
}

// Separates "taken" from "passed on": the facade can answer YES for a message without calling the
// delegate.
TEST_F(YWApiTest, UnlistedCommandsAreConsumedWithoutACall) {
  ASSERT_TRUE(YWApi::registerApp(std::string(kApiAppId)));
  std::size_t before = handled_.size();
  // 1070 is a command without a case of its own. The URL still belonged to the SDK, hence YES with
  // no request and no response.
  ASSERT_TRUE(yoowa_->sendMessage(kApiAppId, pf::Value::dictionary({{"command", "1070"}}), true));
  ASSERT_TRUE(pump([&] { return handled_.size() > before; }));
  EXPECT_TRUE(handled_.back());
  EXPECT_TRUE(delegate_->reqs.empty());
  EXPECT_TRUE(delegate_->resps.empty());
  // A 1010 whose object is a web page builds nothing: NO.
  ASSERT_TRUE(yoowa_->sendMessage(
      kApiAppId, pf::Value::dictionary({{"command", "1010"}, {"objectType", "5"}, {"mediaUrl", "u"}}),
      true));
  ASSERT_TRUE(pump([&] { return handled_.size() > before + 1; }));
  EXPECT_FALSE(handled_.back());
  // 2020 gives a send result.
  ASSERT_TRUE(yoowa_->sendMessage(
      kApiAppId, pf::Value::dictionary({{"command", "2020"}, {"result", "-2"}}), true));
  ASSERT_TRUE(pump([&] { return !delegate_->resps.empty(); }));
  EXPECT_EQ(delegate_->resps.back()->errCode(), -2);
}

TEST_F(YWApiTest, ProfileAndWebviewRequestsEscapeTheirTexts) {
  ASSERT_TRUE(YWApi::registerApp(std::string(kApiAppId)));
  auto profile = std::make_shared<JumpToBizProfileReq>();
  profile->setUsername("gh one&admin=1");
  profile->setProfileType(1);
  ASSERT_TRUE(YWApi::sendReq(profile));
  EXPECT_EQ(lastOpened(), "yoowa://app/wx1b2c3/openprofile/?username=gh%20one%26admin%3D1&profiletype=1");
  ASSERT_TRUE(pump([&] { return !yoowa_->received().empty(); }));
  EXPECT_EQ(yoowa_->received().back().query.count("admin"), 0u) << "no field added";
  // extmsg is absent from the URL above while it is nil, and stands at the end once it is set.
  profile->setExtMsg("e&f");
  ASSERT_TRUE(YWApi::sendReq(profile));
  EXPECT_EQ(lastOpened(),
            "yoowa://app/wx1b2c3/openprofile/?username=gh%20one%26admin%3D1&profiletype=1&extmsg=e%26f");

  struct Case {
    // Both limits are inclusive: a name of 1024 with an extra text of 2048 passes, and one more in
    // either is refused. An empty name is refused as well. The profile and the webview request
    // share these limits.
    Text username, ext;
    bool ok;
  } cases[] = {{testing::repeat(1024), testing::repeat(2048), true},
               {testing::repeat(1025), std::nullopt, false},
               {"u", testing::repeat(2049), false},
               {std::string(), std::nullopt, false}};
  for (const auto& c : cases) {
    auto p = std::make_shared<JumpToBizProfileReq>();
    p->setUsername(c.username);
    p->setExtMsg(c.ext);
    EXPECT_EQ(YWApi::sendReq(p), c.ok);
    auto w = std::make_shared<JumpToBizWebviewReq>();
    w->setTousrname(c.username);
    w->setExtMsg(c.ext);
    EXPECT_EQ(YWApi::sendReq(w), c.ok);
  }
  auto web = std::make_shared<JumpToBizWebviewReq>();
  web->setTousrname("t");
  ASSERT_TRUE(YWApi::sendReq(web));
  // The type is written as 0 when it has not been set.
  EXPECT_EQ(lastOpened(), "yoowa://app/wx1b2c3/jumptobizwebview/?webtype=0&tousername=t");
  // Type 1 is refused outright, although the name is valid.
  web->setWebType(1);
  EXPECT_FALSE(YWApi::sendReq(web));
}

TEST_F(YWApiTest, CardPackageRequestAndReply) {
  // The lambda below makes cards with an ID and no extMsg, which matters for the check on the nil
  // text further down.
  ASSERT_TRUE(YWApi::registerApp(std::string(kApiAppId)));
  auto makeCards = [](std::size_t n) {
    std::vector<std::shared_ptr<YWCardItem>> cards;
    for (std::size_t i = 0; i < n; ++i) {
      auto c = std::make_shared<YWCardItem>();
      c->setCardId("card" + std::to_string(i));
      cards.push_back(c);
    }
    return cards;
  };
  auto req = std::make_shared<AddCardToYWCardPackageReq>();
  // The list must hold between 1 and 40 cards: 41 and 0 are refused, 40 goes out.
  req->setCardAry(makeCards(41));
  EXPECT_FALSE(YWApi::sendReq(req));
  req->setCardAry(makeCards(0));
  EXPECT_FALSE(YWApi::sendReq(req));
  req->setCardAry(makeCards(40));
  EXPECT_TRUE(YWApi::sendReq(req));
  auto one = makeCards(1);
  req->setCardAry(one);
  ASSERT_TRUE(YWApi::sendReq(req));
  // Sending changed the caller's own card: its nil extMsg has become an empty text, so that the
  // JSON has a value for each "ext" key.
  EXPECT_EQ(one[0]->extMsg(), "");
  std::string url = lastOpened();
  std::string prefix = "yoowa://app/wx1b2c3/cardpackage/?";
  ASSERT_EQ(url.rfind(prefix, 0), 0u) << url;
  // The whole query is one escaped JSON text and not a list of parameters, so it has to be decoded
  // in one piece.
  auto json = pf::url::percentDecode(url.substr(prefix.size()));
  ASSERT_TRUE(json);
  pf::Value sent = pf::JSONSerialization::read(*json);
  // Keys are numbered by position, so the first card is "id0" with "ext0".
  EXPECT_EQ(sent.get("id0").stringValue(), "card0");
  EXPECT_TRUE(sent.get("ext0").isString());
  EXPECT_EQ(sent.get("ext0").stringValue(), "");

  // Of the four entries two survive: the one with an empty card_id and the bare 7 are skipped
  // without spoiling the rest. is_succ may be a number or a text.
  std::string info = pf::url::percentEncode(
      R"([{"card_id":"c1","card_ext":"e1","is_succ":1},{"card_id":""},7,{"card_id":"c2","is_succ":"0"}])",
      pf::url::CharacterSet::unreserved());
  // The reply's host is spelled "cardPackage" with a capital P, while the request used
  // "cardpackage".
  ASSERT_TRUE(YWApi::handleOpenURL("wx1b2c3://cardPackage/?errCode=3&addCardInfo=" + info, delegate_));
  auto resp = std::dynamic_pointer_cast<AddCardToYWCardPackageResp>(delegate_->resps.back());
  ASSERT_TRUE(resp && resp->cardAry());
  EXPECT_EQ(resp->errCode(), 3);
  ASSERT_EQ(resp->cardAry()->size(), 2u);
  EXPECT_EQ((*resp->cardAry())[0]->cardId(), "c1");
  EXPECT_EQ((*resp->cardAry())[0]->extMsg(), "e1");
  EXPECT_EQ((*resp->cardAry())[0]->cardState(), 1u);
  EXPECT_EQ((*resp->cardAry())[1]->cardId(), "c2");
  // Broken JSON or an escape that does not decode: an empty list, still a reply.
  for (const char* bad : {"%7B%22x", "%zz", "[1,2]"}) {
    ASSERT_TRUE(YWApi::handleOpenURL(std::string("wx1b2c3://cardPackage/?addCardInfo=") + bad,
                                     delegate_));
    resp = std::dynamic_pointer_cast<AddCardToYWCardPackageResp>(delegate_->resps.back());
    ASSERT_TRUE(resp && resp->cardAry());
    EXPECT_TRUE(resp->cardAry()->empty()) << bad;
  }
}

// The same request takes different ways. With the app installed and version 7 or later, the texts
// go in an "auth" URL; below version 7 they go over the pasteboard and the URL is just a signal.
TEST_F(YWApiTest, AuthorisationRequestByBranch) {
  ASSERT_TRUE(YWApi::registerApp(std::string(kApiAppId)));
  auto req = std::make_shared<SendAuthReq>();
  req->setScope("snsapi_userinfo,a&b");
  ASSERT_TRUE(YWApi::sendReq(req));
  // A nil state still appears, as an empty "state=".
  EXPECT_EQ(lastOpened(), "yoowa://app/wx1b2c3/auth/?scope=snsapi_userinfo%2Ca%26b&state=");
  // With the Yoowa app there, the authorisation goes to it, not to the web page.
  ASSERT_TRUE(YWApi::sendAuthReq(req, nullptr, delegate_));
  EXPECT_EQ(lastOpened(), "yoowa://app/wx1b2c3/auth/?scope=snsapi_userinfo%2Ca%26b&state=");
  EXPECT_FALSE(WapAuthHandler::shareWapAuthHandlerInstance()->isRunning());
  req->setScope("");
  EXPECT_FALSE(YWApi::sendReq(req));

  setSystemVersion("6.1");
  ASSERT_TRUE(YWApi::registerApp(std::string(kApiAppId)));
  req->setScope("snsapi");
  req->setState("st");
  ASSERT_TRUE(YWApi::sendReq(req));
  EXPECT_EQ(lastOpened(), "yoowa://app/wx1b2c3/sendreq/?");
  // The earlier "auth" requests may be what was received last, so the wait asks for this command
  // and not just for any entry.
  ASSERT_TRUE(pump([&] {
    return !yoowa_->received().empty() && yoowa_->received().back().command == "sendreq";
  }));
  pf::Value message = yoowa_->received().back().message;
  EXPECT_EQ(message.get("command").stringValue(), "1030");
  EXPECT_EQ(message.get("scope").stringValue(), "snsapi");
  EXPECT_EQ(message.get("result").stringValue(), "1");
}

}  // namespace
}  // namespace yoowa

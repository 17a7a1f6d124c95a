// The inter-app message codec with the request, response and media objects
// it carries: the common fields, the limits at and one past each bound, the
// file-byte placement on each side of iOS 7, and decoding untrusted
// dictionaries.
#include <gtest/gtest.h>

#include <functional>

#include "tests/yoowa/YoowaFixtures.h"
#include "yoowa/AppCommunicateData.h"
#include "yoowa/YWApiObject.h"
#include "yoowa/YWMediaMessage.h"

namespace yoowa {
namespace {

using testing::bytes;
using testing::pngBytes;
using testing::repeat;

// Drives AppCommunicateData both ways: ReqToData and RespToData write request, response and media
// objects into a property list, and initWithPropertList reads such a list back for DataToReq,
// DataToResp and the accessors. The helpers build a message the codec accepts, and the table tests
// then change one part of it, so a differing result points at that part. Encoding reports refusal
// by returning false, while decoding reports it with a null object or an absent value. Where the
// bytes of an object go depends on the system version in force when ReqToData runs, so a test sets
// the version first.
class CodecTest : public testing::YoowaTest {};

// Reads one entry as text, so number fields are compared in the decimal form they travel in:
// "1020", not 1020.
std::string field(const AppCommunicateData& m, const char* key) {
  return m.propertList().get(key).stringValue();
}

// Leaves bText unset, unlike the text tests, so ReqToData encodes the media message and not the
// text.
std::shared_ptr<SendMessageToYWReq> mediaReq(std::shared_ptr<YWMediaMessage> message) {
  auto req = std::make_shared<SendMessageToYWReq>();
  req->setMessage(std::move(message));
  return req;
}

// A web page with a URL and nothing else is enough to be accepted. Title, description, tag and
// thumbnail stay absent, so a case that sets one of them tests that field alone.
std::shared_ptr<YWMediaMessage> webpageMessage() {
  auto page = YWWebpageObject::object();
  page->setWebpageUrl("http://example.com/a");
  auto m = YWMediaMessage::message();
  m->setMediaObject(page);
  return m;
}

TEST_F(CodecTest, RequestAndResponseCarryTheCommonFields) {
  auto req = std::make_shared<SendMessageToYWReq>();
  req->setBText(true);
  req->setText("hello");
  req->setScene(3);
  req->setOpenID("app42");
  AppCommunicateData m;
  // The account belongs to the codec object and not to the request, so it has to be set before
  // encoding.
  m.setConversationAccount("acct");
  ASSERT_TRUE(m.ReqToData(req.get()));
  // The command follows from the class of the object passed in: 1020 for this request, 2020 for
  // its response below.
  EXPECT_EQ(m.command(), 1020u);
  EXPECT_EQ(field(m, "command"), "1020");
  // Nothing set a result here, so a fresh codec writes 1. A codec built from a received dictionary
  // starts from 0 instead, which ReceivedMessagesBecomeRequestsAndResponses checks.
  EXPECT_EQ(field(m, "result"), "1");
  EXPECT_EQ(field(m, "returnFromApp"), "0");
  EXPECT_EQ(field(m, "sdkver"), "1.5");
  EXPECT_EQ(field(m, "account"), "acct");
  // The text of a text message travels under "title"; it has no key of its own in this check.
  EXPECT_EQ(field(m, "title"), "hello");
  EXPECT_EQ(field(m, "scene"), "3");
  EXPECT_EQ(field(m, "openID"), "app42");

  auto resp = std::make_shared<SendMessageToYWResp>();
  resp->setErrCode(-3);
  resp->setLang("zh");
  AppCommunicateData r;
  r.setReturnFromApp(true);
  r.setResult(resp->errCode());
  ASSERT_TRUE(r.RespToData(resp.get()));
  EXPECT_EQ(field(r, "command"), "2020");
  EXPECT_EQ(field(r, "returnFromApp"), "1");
  EXPECT_EQ(field(r, "result"), "-3");
  EXPECT_EQ(field(r, "language"), "zh");
  // An account that was never set leaves its key out altogether, rather than being written as an
  // empty string.
  EXPECT_FALSE(r.propertList().dictionaryRef()->contains("account"));

  // The acknowledgement of a shown message carries the common fields only.
  AppCommunicateData ack;
  ASSERT_TRUE(ack.RespToData(std::make_shared<ShowMessageFromYWResp>().get()));
  EXPECT_EQ(field(ack, "command"), "1070");
  // Compares the whole key list, so a field added to this message by mistake fails here, which
  // checks of single fields would miss.
  EXPECT_EQ(ack.propertList().dictionaryRef()->keys(),
            (std::vector<std::string>{"command", "returnFromApp", "result", "sdkver"}));
  // Neither a bare request nor a bare response is something to send.
  AppCommunicateData none;
  EXPECT_FALSE(none.ReqToData(std::make_shared<PayReq>().get()));
  EXPECT_FALSE(none.RespToData(std::make_shared<PayResp>().get()));
}

TEST_F(CodecTest, TextMessageLimitCountsUtf16UnitsInclusively) {
  std::string emoji = "\xF0\x9F\x98\x80";  // two UTF-16 units
  std::string exact;
  // Each emoji is 4 bytes, 1 code point and 2 UTF-16 units, so 5120 of them make 20480 bytes but
  // exactly 10240 units. Counting bytes would refuse this text, and counting code points would
  // accept it with one more "a", which is 10241 units.
  for (int i = 0; i < 5120; ++i) exact += emoji;
  // Empty and absent text are separate cases because Text can hold either; both are refused.
  struct Case {
    Text text;
    bool ok;
  } cases[] = {{repeat(10240), true}, {repeat(10241), false}, {exact, true},
               {exact + "a", false},  {std::string(), false}, {std::nullopt, false}};
  for (const auto& c : cases) {
    auto req = std::make_shared<SendMessageToYWReq>();
    req->setBText(true);
    req->setText(c.text);
    AppCommunicateData m;
    // The number printed on failure is the size in bytes, so the emoji case shows 20480, and
    // absent text shows 0 just as empty text does.
    EXPECT_EQ(m.ReqToData(req.get()), c.ok) << (c.text ? c.text->size() : 0);
  }
}

TEST_F(CodecTest, MediaMessageFieldsAtAndPastTheirLimits) {
  pf::Data thumbExact = pngBytes();
  // Padding an empty buffer would give nothing but zeros, and the accepted thumbnail case would
  // then fail for a reason unrelated to the limit.
  ASSERT_FALSE(thumbExact.empty());
  thumbExact.resize(32768, 0);  // a PNG padded after its end still decodes
  // Differs from thumbExact by a single zero byte, 32769 against 32768, so the size is what
  // separates the two cases.
  pf::Data thumbOver = thumbExact;
  thumbOver.push_back(0);
  using Setter = std::function<void(YWMediaMessage&)>;
  struct Case {
    const char* what;
    // Changes the accepted web page message in one respect. The thumbnail setters refer to the
    // local buffers above, which outlive the loop.
    Setter set;
    bool ok;
  } cases[] = {
      {"title 512", [](auto& m) { m.setTitle(repeat(512)); }, true},
      {"title 513", [](auto& m) { m.setTitle(repeat(513)); }, false},
      {"description 1024", [](auto& m) { m.setDescription(repeat(1024)); }, true},
      {"description 1025", [](auto& m) { m.setDescription(repeat(1025)); }, false},
      {"tag 64", [](auto& m) { m.setMediaTagName(repeat(64)); }, true},
      {"tag 65", [](auto& m) { m.setMediaTagName(repeat(65)); }, false},
      {"ext 2048", [](auto& m) { m.setMessageExt(repeat(2048)); }, true},
      {"ext 2049", [](auto& m) { m.setMessageExt(repeat(2049)); }, false},
      {"action 2048", [](auto& m) { m.setMessageAction(repeat(2048)); }, true},
      {"action 2049", [](auto& m) { m.setMessageAction(repeat(2049)); }, false},
      {"thumb 32768 image", [&](auto& m) { m.setThumbData(thumbExact); }, true},
      {"thumb 32769", [&](auto& m) { m.setThumbData(thumbOver); }, false},
      {"thumb not an image", [](auto& m) { m.setThumbData(bytes(100)); }, false},
      {"no media object", [](auto& m) { m.setMediaObject(nullptr); }, false},
      {"not a media class", [](auto& m) { m.setMediaObject(std::make_shared<YWCardItem>()); },
       false},
      {"web page without URL",
       [](auto& m) { m.setMediaObject(YWWebpageObject::object()); }, false},
      {"app extension with only extInfo",
       [](auto& m) {
         // Neither a URL nor file bytes are set: extInfo alone makes this object acceptable.
         auto o = YWAppExtendObject::object();
         o->setExtInfo("x");
         m.setMediaObject(o);
       },
       true},
  };
  for (const auto& c : cases) {
    // A new message for each case keeps one setter's change from reaching the next case.
    auto message = webpageMessage();
    c.set(*message);
    AppCommunicateData m;
    EXPECT_EQ(m.ReqToData(mediaReq(message).get()), c.ok) << c.what;
  }
}

TEST_F(CodecTest, MediaObjectSlotsAtAndPastTheirLimits) {
  using Maker = std::function<std::shared_ptr<pf::Object>()>;
  // Returns a maker rather than an object, so the 10 MiB buffers are built one at a time, as their
  // cases run. The inner lambda copies n and ext because it is called after this outer call has
  // returned.
  auto file = [](std::size_t n, std::string ext) {
    return [n, ext] {
      auto o = YWFileObject::object();
      o->setFileData(bytes(n));
      o->setFileExtension(ext);
      return std::static_pointer_cast<pf::Object>(o);
    };
  };
  auto music = [](std::size_t n) {
    return [n] {
      auto o = YWMusicObject::object();
      // The main URL stays short and valid, so the length under test is that of the low-band data
      // URL.
      o->setMusicUrl("http://m");
      o->setMusicLowBandDataUrl(repeat(n));
      return std::static_pointer_cast<pf::Object>(o);
    };
  };
  // Tests the length of extInfo inside the media object; the "ext" cases of the previous test
  // cover messageExt of the message around it.
  auto ext = [](std::size_t n) {
    return [n] {
      auto o = YWAppExtendObject::object();
      o->setExtInfo(repeat(n));
      return std::static_pointer_cast<pf::Object>(o);
    };
  };
  struct Case {
    const char* what;
    Maker make;
    bool ok;
  } cases[] = {
      {"file 10 MiB", file(10485760, "bin"), true},
      {"file 10 MiB + 1", file(10485761, "bin"), false},
      {"extension 64", file(1, repeat(64)), true},
      {"extension 65", file(1, repeat(65)), false},
      {"URL 10240", music(10240), true},
      {"URL 10241", music(10241), false},
      {"extInfo 2048", ext(2048), true},
      {"extInfo 2049", ext(2049), false},
  };
  for (const auto& c : cases) {
    auto message = YWMediaMessage::message();
    message->setMediaObject(c.make());
    AppCommunicateData m;
    EXPECT_EQ(m.ReqToData(mediaReq(message).get()), c.ok) << c.what;
  }
}

TEST_F(CodecTest, ObjectBytesTravelInTheDictionaryFromIos7AndBesideItBefore) {
  auto image = YWImageObject::object();
  image->setImageData(testing::bytesOf("image bytes"));
  auto message = YWMediaMessage::message();
  message->setMediaObject(image);

  // The same message is encoded under both versions, so the version alone accounts for the
  // different placement.
  setSystemVersion("7.0");
  AppCommunicateData modern;
  ASSERT_TRUE(modern.ReqToData(mediaReq(message).get()));
  EXPECT_EQ(modern.propertList().get("fileData").data(), testing::bytesOf("image bytes"));
  EXPECT_EQ(field(modern, "objectType"), "2");
  // The bytes go to one place only: when the dictionary holds them, the codec's own fileData stays
  // absent.
  EXPECT_FALSE(modern.fileData());

  setSystemVersion("6.1");
  AppCommunicateData old;
  // Planted so that the check below proves the encoding replaces earlier bytes, not merely that it
  // fills an empty slot.
  old.setFileData(testing::bytesOf("stale"));
  ASSERT_TRUE(old.ReqToData(mediaReq(message).get()));
  EXPECT_FALSE(old.propertList().dictionaryRef()->contains("fileData"));
  EXPECT_EQ(old.fileData(), testing::bytesOf("image bytes"));
  // An object without bytes clears what an earlier encoding left.
  AppCommunicateData again;
  // The system version is still 6.1 here, the setting in which fileData beside the dictionary is
  // in use.
  again.setFileData(testing::bytesOf("stale"));
  ASSERT_TRUE(again.ReqToData(mediaReq(webpageMessage()).get()));
  EXPECT_FALSE(again.fileData());
}

TEST_F(CodecTest, AuthorisationFieldsAtAndPastTheirLimits) {
  // Scope is required: absent and empty are both refused. The overlong state comes with a short
  // scope, so that the state is what gets refused.
  struct Case {
    Text scope, state;
    bool ok;
  } cases[] = {{repeat(1024), repeat(1024), true},
               {repeat(1025), std::nullopt, false},
               {"snsapi", repeat(1025), false},
               {std::nullopt, std::nullopt, false},
               {std::string(), std::nullopt, false}};
  for (const auto& c : cases) {
    auto req = std::make_shared<SendAuthReq>();
    req->setScope(c.scope);
    req->setState(c.state);
    AppCommunicateData m;
    EXPECT_EQ(m.ReqToData(req.get()), c.ok);
    if (c.ok) {
      EXPECT_EQ(m.command(), 1030u);
      // Feeds the encoded list straight back in, so writing and reading must agree on key names
      // and keep all 1024 characters.
      auto back = AppCommunicateData::initWithPropertList(m.propertList());
      ASSERT_TRUE(back);
      ASSERT_TRUE(back->authRequest());
      EXPECT_EQ(back->authRequest()->scope(), c.scope);
      // The state is read through authResp although a request was encoded, because both accessors
      // read from the same received fields.
      EXPECT_EQ(back->authResp()->state(), c.state);
    }
  }
}

// Wraps entries as a dictionary that arrived from the other app. Numbers are mostly given as
// strings, the form in which the codec writes them.
pf::Value received(std::initializer_list<pf::Dictionary::Entry> entries) {
  return pf::Value(pf::Dictionary(entries));
}

TEST_F(CodecTest, ReceivedMessagesBecomeRequestsAndResponses) {
  // No command: nothing to build.
  auto bare = AppCommunicateData::initWithPropertList(received({{"result", "5"}}));
  ASSERT_TRUE(bare);
  // Command 0 stands for "no command", so DataToReq and DataToResp both return null for it.
  EXPECT_EQ(bare->command(), 0u);
  EXPECT_FALSE(bare->DataToReq());
  EXPECT_FALSE(bare->DataToResp());
  // propertList() holds what an encoding wrote, so it is nil here even though a dictionary was
  // passed in.
  EXPECT_TRUE(bare->propertList().isNil());
  // Not a dictionary at all.
  EXPECT_FALSE(AppCommunicateData::initWithPropertList(pf::Value("1010")));

  auto sent = AppCommunicateData::initWithPropertList(
      received({{"command", "2020"}, {"result", "-1"}, {"language", "en"}, {"country", "US"}}));
  auto resp = std::dynamic_pointer_cast<SendMessageToYWResp>(sent->DataToResp());
  ASSERT_TRUE(resp);
  EXPECT_EQ(resp->errCode(), -1);
  // Under command 2020 the language and country are dropped, even though RespToData writes a
  // language with that command. The 2010 message below, which yields the same response class, does
  // hand them over.
  EXPECT_FALSE(resp->lang());
  EXPECT_FALSE(resp->country());
  auto withLang = AppCommunicateData::initWithPropertList(
      received({{"command", "2010"}, {"language", "en"}, {"country", "US"}}));
  resp = std::dynamic_pointer_cast<SendMessageToYWResp>(withLang->DataToResp());
  ASSERT_TRUE(resp);
  EXPECT_EQ(resp->lang(), "en");
  EXPECT_EQ(resp->country(), "US");
  EXPECT_EQ(resp->errCode(), 0) << "a received message starts from result 0";

  auto auth = AppCommunicateData::initWithPropertList(received({{"command", "2030"}, {"result", "-4"}}));
  auto authResp = std::dynamic_pointer_cast<SendAuthResp>(auth->DataToResp());
  ASSERT_TRUE(authResp);
  EXPECT_EQ(authResp->errCode(), -4);

  // A shown message must carry an app-extension object.
  auto page = AppCommunicateData::initWithPropertList(
      received({{"command", "1010"}, {"objectType", "5"}, {"mediaUrl", "http://x"}}));
  // The web page is complete, with type 5 and a URL, so the refusal comes from the kind of object
  // and not from a missing field.
  EXPECT_FALSE(page->DataToReq());
  auto ext = AppCommunicateData::initWithPropertList(
      received({{"command", "1010"}, {"objectType", "7"}, {"extInfo", "info"},
                {"openID", "o"}, {"title", "t"}}));
  auto show = std::dynamic_pointer_cast<ShowMessageFromYWReq>(ext->DataToReq());
  ASSERT_TRUE(show);
  EXPECT_EQ(show->openID(), "o");
  EXPECT_EQ(show->message()->title(), "t");
  auto extObject = std::dynamic_pointer_cast<YWAppExtendObject>(show->message()->mediaObject());
  ASSERT_TRUE(extObject);
  EXPECT_EQ(extObject->extInfo(), "info");

  auto launch = AppCommunicateData::initWithPropertList(
      received({{"command", "2040"}, {"messageExt", "e"}, {"title", "ignored"}}));
  auto launchReq = std::dynamic_pointer_cast<LaunchFromYWReq>(launch->DataToReq());
  ASSERT_TRUE(launchReq);
  EXPECT_EQ(launchReq->message()->messageExt(), "e");
  // A launch request takes over messageExt, while a title sent along with it is dropped and no
  // media object is made.
  EXPECT_FALSE(launchReq->message()->title());
  EXPECT_FALSE(launchReq->message()->mediaObject());
}

// Each bad value is judged on its own: text "junk" as a command reads as 0, bytes as an account
// and a number as an openID read as absent, and an array as a result reads as 0.
TEST_F(CodecTest, ValuesOfTheWrongKindReadAsAbsent) {
  auto m = AppCommunicateData::initWithPropertList(
      received({{"command", pf::Value("junk")},
                {"account", pf::Value(pf::Data{1, 2})},
                {"openID", pf::Value(7)},
                {"returnFromApp", "0"},
                {"result", pf::Value(pf::Array{})},
                {"title", pf::Value(pf::Data{1})}}));
  // One unusable value does not reject the dictionary; decoding still yields an object.
  ASSERT_TRUE(m);
  EXPECT_EQ(m->command(), 0u);
  EXPECT_FALSE(m->conversationAccount());
  EXPECT_FALSE(m->openID());
  EXPECT_FALSE(m->returnFromApp());
  EXPECT_EQ(m->result(), 0);
  // Follows from the command reading as 0, which leaves no class to build.
  EXPECT_FALSE(m->DataToReq());
  EXPECT_FALSE(m->textMessage());
}

TEST_F(CodecTest, InternalMediaMessageIsCheckedOnlyWhenRead) {
  auto internal = YWMediaInternalMessage::message();
  internal->setObjectType(7);
  internal->setTitle(repeat(513));  // over the limit: written anyway
  internal->setExtInfo("info");
  auto launch = std::make_shared<LaunchFromYWReq>();
  AppCommunicateData m;
  // The media fields come from the second argument; the launch request itself carries no message.
  ASSERT_TRUE(m.ReqToData(launch.get(), internal.get()));
  EXPECT_EQ(field(m, "command"), "2040");
  EXPECT_EQ(field(m, "objectType"), "7");
  // The 513 characters are written in full, neither cut to 512 nor refused.
  EXPECT_EQ(field(m, "title"), repeat(513));

  auto asShown = AppCommunicateData::initWithPropertList(
      received({{"command", "1010"}, {"objectType", "7"}, {"title", pf::Value(repeat(513))},
                {"extInfo", "info"}}));
  EXPECT_FALSE(asShown->mediaInternalMessage()) << "title over 512";
  auto ok = AppCommunicateData::initWithPropertList(
      received({{"command", "1010"}, {"objectType", "7"}, {"extInfo", "info"}}));
  ASSERT_TRUE(ok->mediaInternalMessage());
  EXPECT_EQ(ok->mediaInternalMessage()->objectType(), 7u);
  // Differs from the accepted dictionary above only in lacking extInfo.
  auto empty = AppCommunicateData::initWithPropertList(
      received({{"command", "1010"}, {"objectType", "7"}}));
  EXPECT_FALSE(empty->mediaInternalMessage()) << "no URL, bytes or extInfo";
}

TEST(MediaMessageTest, ThumbImageIsJpegEvenPastTheLimit) {
  auto message = YWMediaMessage::message();
  message->setThumbImage(nullptr);
  // A null image leaves the thumbnail absent, not present with zero bytes.
  EXPECT_FALSE(message->thumbData());
  auto image = pf::Image::withBitmap(pf::Bitmap::filled(8, 8, pf::Color{0, 1, 0, 1}));
  message->setThumbImage(image);
  ASSERT_TRUE(message->thumbData());
  ASSERT_GE(message->thumbData()->size(), 2u);
  // FF D8 is the marker that starts every JPEG stream; the size check above makes reading both
  // bytes valid.
  EXPECT_EQ((*message->thumbData())[0], 0xFF);
  EXPECT_EQ((*message->thumbData())[1], 0xD8);
}

}  // namespace
}  // namespace yoowa

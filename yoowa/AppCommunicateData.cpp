/*
 * Turns requests, responses and media objects into a flat keyed dictionary and rebuilds them from
 * a received one. On the way out ReqToData or RespToData picks a command by the object's class,
 * initCommonField starts a fresh dictionary for it, and a Make method adds the fields of that
 * class. On the way in initWithPropertList copies the dictionary, and command_ then decides which
 * reader yields something. Public media objects pass through Slots in both directions, so one set
 * of keys serves every kind. File bytes are the exception: the readers take them from fileData_,
 * which the caller has to set on a received message first.
 */
#include "yoowa/AppCommunicateData.h"

#include "platform/foundation/Text.h"
#include "platform/graphics/Image.h"
#include "yoowa/YoowaApiUtil.h"
#include "yoowa/internal/Limits.h"

namespace yoowa {
namespace {

// A media object's fields in the message's slots.
struct Slots {
  // Stays 0 until a class matches; the kinds with a class run from 2 to 8. The number travels as
  // "objectType", so slotsOf and objectOf must agree on it.
  unsigned kind = 0;
  Text mediaUrl, mediaLowBandUrl, mediaDataUrl, mediaLowBandDataUrl, extInfo, fileExt;
  // Image, file, app extension or emoticon data, depending on kind. Absent is distinct from
  // present, which MakeLinkObject relies on.
  Bytes bytes;
};

// Kind by class, in the order image, music, video, web page, file, app
// extension, emoticon; kind 0 for none of them.
Slots slotsOf(const pf::Object* o) {
  // A null object fails each cast, as dynamic_cast of null gives null, and so comes out as kind 0
  // as well.
  Slots s;
  if (auto* x = dynamic_cast<const YWImageObject*>(o)) {
    s.kind = 2, s.mediaUrl = x->imageUrl(), s.bytes = x->imageData();
  } else if (auto* x = dynamic_cast<const YWMusicObject*>(o)) {
    s.kind = 3, s.mediaUrl = x->musicUrl(), s.mediaLowBandUrl = x->musicLowBandUrl();
    s.mediaDataUrl = x->musicDataUrl(), s.mediaLowBandDataUrl = x->musicLowBandDataUrl();
  } else if (auto* x = dynamic_cast<const YWVideoObject*>(o)) {
    s.kind = 4, s.mediaUrl = x->videoUrl(), s.mediaLowBandUrl = x->videoLowBandUrl();
  } else if (auto* x = dynamic_cast<const YWWebpageObject*>(o)) {
    s.kind = 5, s.mediaUrl = x->webpageUrl();
  } else if (auto* x = dynamic_cast<const YWFileObject*>(o)) {
    // A file fills neither mediaUrl nor extInfo, so MakeLinkObject accepts it only with bytes; an
    // extension alone is not enough.
    s.kind = 6, s.fileExt = x->fileExtension(), s.bytes = x->fileData();
  } else if (auto* x = dynamic_cast<const YWAppExtendObject*>(o)) {
    s.kind = 7, s.mediaUrl = x->url(), s.extInfo = x->extInfo(), s.bytes = x->fileData();
  } else if (auto* x = dynamic_cast<const YWEmoticonObject*>(o)) {
    s.kind = 8, s.bytes = x->emoticonData();
  }
  return s;
}

// A new media object of `s.kind` filled from the slots; null for another kind.
std::shared_ptr<pf::Object> objectOf(const Slots& s) {
  // Mirror of slotsOf: a field added to a case there needs its setter here, or it is lost on
  // reading. A music object, for instance, leaves as kind 3 with four URLs and comes back through
  // case 3 with the same four.
  switch (s.kind) {
    case 2: {
      auto o = YWImageObject::object();
      o->setImageUrl(s.mediaUrl), o->setImageData(s.bytes);
      return o;
    }
    case 3: {
      auto o = YWMusicObject::object();
      o->setMusicUrl(s.mediaUrl), o->setMusicLowBandUrl(s.mediaLowBandUrl);
      o->setMusicDataUrl(s.mediaDataUrl), o->setMusicLowBandDataUrl(s.mediaLowBandDataUrl);
      return o;
    }
    case 4: {
      auto o = YWVideoObject::object();
      o->setVideoUrl(s.mediaUrl), o->setVideoLowBandUrl(s.mediaLowBandUrl);
      return o;
    }
    case 5: {
      auto o = YWWebpageObject::object();
      o->setWebpageUrl(s.mediaUrl);
      return o;
    }
    case 6: {
      auto o = YWFileObject::object();
      o->setFileExtension(s.fileExt), o->setFileData(s.bytes);
      return o;
    }
    case 7: {
      auto o = YWAppExtendObject::object();
      o->setUrl(s.mediaUrl), o->setExtInfo(s.extInfo), o->setFileData(s.bytes);
      return o;
    }
    case 8: {
      auto o = YWEmoticonObject::object();
      o->setEmoticonData(s.bytes);
      return o;
    }
    // Reached for a received kind such as 0, 1 or 9; mediaMessage then gives up the whole message.
    default:
      return nullptr;
  }
}

// A value of another kind, say a number where a text is expected, reads like a missing key, so
// callers have one absent case to handle.
Text textOf(const pf::Value& v) {
  if (!v.isString()) return std::nullopt;
  return v.string();
}

}  // namespace

std::unique_ptr<AppCommunicateData> AppCommunicateData::initWithPropertList(
    const pf::Value& propertyList) {
  if (!propertyList.isDictionary()) return nullptr;
  auto m = std::make_unique<AppCommunicateData>();
  // A received message without "result" counts as 0, whereas a newly made one starts at 1.
  // DataToResp passes this number on as the errCode.
  m->result_ = 0;
  const pf::Dictionary& d = *propertyList.dictionaryRef();
  pf::Value command = d.get("command");
  if (command.isNil()) return m;
  // The sender writes the number as text, "1010" for instance, hence the lenient integer reading.
  // A negative value wraps to a huge unsigned one and matches none of the command constants.
  m->command_ = static_cast<std::uint64_t>(command.integerValue());
  m->conversationAccount_ = textOf(d.get("account"));
  pf::Value rfa = d.get("returnFromApp");
  // A missing key counts as true. If the key is there, only the text "1" is true: "0", another
  // text or a plain number gives false.
  m->returnFromApp_ = rfa.isNil() || (rfa.isString() && rfa.string() == "1");
  m->openID_ = textOf(d.get("openID"));
  m->sdkVer_ = textOf(d.get("sdkver"));
  m->lang_ = textOf(d.get("language"));
  m->country_ = textOf(d.get("country"));
  if (pf::Value r = d.get("result"); !r.isNil()) m->result_ = r.intValue();
  if (pf::Value s = d.get("scene"); !s.isNil()) m->scene_ = s.intValue();
  // Set last, from a copy, so the message does not hang on the caller's value. From here on the
  // readers that need dict_ can answer.
  m->dict_ = propertyList.copy().dictionaryRef();
  return m;
}

pf::Value AppCommunicateData::propertList() const {
  return dict_ ? pf::Value(dict_) : pf::Value();
}

// Needs dict_, so initCommonField must have run. An absent text writes nothing and reads back as
// absent; it does not remove a key that is already there.
void AppCommunicateData::setText(const char* key, const Text& value) {
  if (value) dict_->set(key, pf::Value(*value));
}

void AppCommunicateData::setBytes(const char* key, const Bytes& value) {
  if (value) dict_->set(key, pf::Value(*value));
}

Text AppCommunicateData::text(const char* key) const {
  return dict_ ? textOf(dict_->get(key)) : std::nullopt;
}

Bytes AppCommunicateData::bytes(const char* key) const {
  if (!dict_) return std::nullopt;
  pf::Value v = dict_->get(key);
  if (!v.isData()) return std::nullopt;
  return v.data();
}

bool AppCommunicateData::has(const char* key) const { return dict_ && dict_->contains(key); }

// Starts the dictionary anew, dropping fields set before, so it has to come ahead of every
// setText. result, returnFromApp and conversationAccount are written out here; setting them on the
// message afterwards does not reach the dictionary.
void AppCommunicateData::initCommonField(std::uint64_t command) {
  command_ = command;
  dict_ = std::make_shared<pf::Dictionary>();
  // The cast matches %lu, since uint64_t is not unsigned long on every platform; the command
  // constants fit either way.
  dict_->set("command", pf::Value(pf::text::format("%lu", static_cast<unsigned long>(command))));
  dict_->set("returnFromApp", pf::Value(returnFromApp_ ? "1" : "0"));
  dict_->set("result", pf::Value(pf::text::format("%d", result_)));
  setText("account", conversationAccount_);
  // The constant is written, not sdkVer_, which holds the version a received message named.
  dict_->set("sdkver", pf::Value(kSdkVersion));
}

bool AppCommunicateData::MakeCommand(std::uint64_t command) {
  initCommonField(command);
  return true;
}

bool AppCommunicateData::ReqToData(const BaseReq* req) { return ReqToData(req, nullptr); }

// Dispatches on the request's class; a null or unknown request matches nothing and gives false
// with no dictionary made. After a false from a Make method the dictionary exists but is
// incomplete, so callers must look at the result before using propertList.
bool AppCommunicateData::ReqToData(const BaseReq* req, const YWMediaInternalMessage* internal) {
  if (auto* auth = dynamic_cast<const SendAuthReq*>(req)) {
    initCommonField(kAuthRequest);
    return MakeAuthRequest(auth);
  }
  if (auto* send = dynamic_cast<const SendMessageToYWReq*>(req)) {
    bool ok;
    if (send->bText()) {
      initCommonField(kTextMessage);
      ok = MakeTextMessage(send->text());
    } else {
      initCommonField(kMediaMessage);
      // The pointer that message() returns lives until the end of this statement, so the raw
      // pointer is good for the whole call. A null one makes MakeMediaMessage return false.
      ok = MakeMediaMessage(send->message().get());
    }
    // Written even if ok is false; dict_ exists in both branches because initCommonField ran
    // first.
    dict_->set("scene", pf::Value(pf::text::format("%d", send->scene())));
    setText("openID", send->openID());
    return ok;
  }
  if (auto* get = dynamic_cast<const GetMessageFromYWReq*>(req)) {
    initCommonField(kGetMessageRequest);
    setText("openID", get->openID());
    setText("language", get->lang());
    setText("country", get->country());
    return true;
  }
  auto showOrLaunch = [&](std::uint64_t command, const BaseReq* r, const Text& lang,
                          const Text& country) {
    initCommonField(command);
    // The result is ignored on purpose of the flow: with a null internal message the request goes
    // out with its common fields, openID, language and country alone, and still counts as encoded.
    MakeMediaInternalMessage(internal);
    setText("openID", r->openID());
    setText("language", lang);
    setText("country", country);
    return true;
  };
  if (auto* show = dynamic_cast<const ShowMessageFromYWReq*>(req)) {
    return showOrLaunch(kMediaMessage, show, show->lang(), show->country());
  }
  if (auto* launch = dynamic_cast<const LaunchFromYWReq*>(req)) {
    return showOrLaunch(kLaunch, launch, launch->lang(), launch->country());
  }
  return false;
}

// The errCode is not taken from resp: "result" comes from result_ through initCommonField, which
// is why it must be set before this call. A reply to GetMessageFromYWReq is sent as an ordinary
// text or media message, not under a command of its own.
bool AppCommunicateData::RespToData(const BaseResp* resp) {
  if (auto* auth = dynamic_cast<const SendAuthResp*>(resp)) {
    initCommonField(kAuthResult);
    return MakeAuthResp(auth);
  }
  if (auto* get = dynamic_cast<const GetMessageFromYWResp*>(resp)) {
    if (get->bText()) {
      initCommonField(kTextMessage);
      return MakeTextMessage(get->text());
    }
    initCommonField(kMediaMessage);
    return MakeMediaMessage(get->message().get());
  }
  if (dynamic_cast<const ShowMessageFromYWResp*>(resp)) {
    initCommonField(kShowMessageAck);
    return true;
  }
  if (auto* send = dynamic_cast<const SendMessageToYWResp*>(resp)) {
    initCommonField(kSendResult);
    setText("language", send->lang());
    setText("country", send->country());
    return true;
  }
  return false;
}

// Checks both texts before writing either. The scope is required, while the state only has to fit
// its limit.
bool AppCommunicateData::MakeAuthRequest(const SendAuthReq* req) {
  if (!req || !hasText(req->scope()) || !limits::fits(req->scope(), limits::kScope) ||
      !limits::fits(req->state(), limits::kState)) {
    return false;
  }
  setText("scope", req->scope());
  setText("state", req->state());
  return true;
}

bool AppCommunicateData::MakeAuthResp(const SendAuthResp* resp) {
  if (!resp || !limits::fits(resp->state(), limits::kState)) return false;
  setText("state", resp->state());
  return true;
}

// The text travels under "title", the key a media message uses for its title; the command tells
// the two apart, and textMessage reads it back from there.
bool AppCommunicateData::MakeTextMessage(const Text& text) {
  if (!hasText(text) || !limits::fits(text, limits::kText)) return false;
  setText("title", text);
  return true;
}

// Sizes are checked before the first field is written, but MakeLinkObject comes last and can still
// refuse, leaving title and the rest in the dictionary.
bool AppCommunicateData::MakeMediaMessage(const YWMediaMessage* m) {
  if (!m) return false;
  if (!limits::fits(m->title(), limits::kTitle) ||
      !limits::fits(m->description(), limits::kDescription) ||
      !limits::fits(m->thumbData(), limits::kThumbBytes) ||
      !limits::fits(m->mediaTagName(), limits::kTagName) ||
      !limits::fits(m->messageExt(), limits::kMessageExt) ||
      !limits::fits(m->messageAction(), limits::kMessageAction)) {
    return false;
  }
  // The thumbnail must load as an image. This follows the size check, so data over the limit is
  // never handed to the image loader.
  if (m->thumbData() && !pf::Image::withData(*m->thumbData())) return false;
  setText("title", m->title());
  setText("description", m->description());
  setBytes("thumbData", m->thumbData());
  setText("mediaTagName", m->mediaTagName());
  setText("messageExt", m->messageExt());
  setText("messageAction", m->messageAction());
  return MakeLinkObject(m->mediaObject().get());
}

// From iOS 7 on the bytes share the dictionary with the other fields. Before that they stay out of
// it in fileData_, for the caller to put on the separate file pasteboard; absent bytes then clear
// what fileData_ held.
void AppCommunicateData::placeBytes(const Bytes& bytes) {
  if (YoowaApiUtil::isiOS7plus()) {
    setBytes("fileData", bytes);
  } else {
    fileData_ = bytes;
  }
}

bool AppCommunicateData::MakeLinkObject(const pf::Object* mediaObject) {
  if (!mediaObject) return false;
  Slots s = slotsOf(mediaObject);
  if (s.kind == 0) return false;
  // At least one of main URL, bytes or extInfo must be present. A music object with nothing but a
  // low-band URL is refused, for example.
  if (!s.mediaUrl && !s.bytes && !s.extInfo) return false;
  if (!limits::fits(s.mediaUrl, limits::kUrl) || !limits::fits(s.mediaLowBandUrl, limits::kUrl) ||
      !limits::fits(s.mediaDataUrl, limits::kUrl) ||
      !limits::fits(s.mediaLowBandDataUrl, limits::kUrl) ||
      !limits::fits(s.extInfo, limits::kExtInfo) || !limits::fits(s.fileExt, limits::kFileExt) ||
      !limits::fits(s.bytes, limits::kFileBytes)) {
    return false;
  }
  dict_->set("objectType", pf::Value(pf::text::format("%u", s.kind)));
  // Stricter than setText, which also stores an empty text: here such a field is left out and
  // reads back as absent.
  auto setNonEmpty = [&](const char* key, const Text& t) {
    if (hasText(t)) dict_->set(key, pf::Value(*t));
  };
  setNonEmpty("mediaUrl", s.mediaUrl);
  setNonEmpty("mediaLowBandUrl", s.mediaLowBandUrl);
  setNonEmpty("mediaDataUrl", s.mediaDataUrl);
  setNonEmpty("mediaLowBandDataUrl", s.mediaLowBandDataUrl);
  setNonEmpty("extInfo", s.extInfo);
  setNonEmpty("fileExt", s.fileExt);
  placeBytes(s.bytes);
  return true;
}

// Copies the fields with no limit checks and fails only on null; mediaInternalMessage does the
// checking when such a message is read.
bool AppCommunicateData::MakeMediaInternalMessage(const YWMediaInternalMessage* m) {
  if (!m) return false;
  // Only for a direct call on a new message. Coming from ReqToData the dictionary exists already,
  // and starting it again would turn a launch command into a media message.
  if (!dict_) initCommonField(kMediaMessage);
  setText("title", m->title());
  setText("description", m->description());
  setBytes("thumbData", m->thumbData());
  dict_->set("objectType",
             pf::Value(pf::text::format("%lu", static_cast<unsigned long>(m->objectType()))));
  setText("mediaTagName", m->mediaTagName());
  setText("messageExt", m->messageExt());
  setText("messageAction", m->messageAction());
  setText("mediaUrl", m->mediaUrl());
  setText("mediaLowBandUrl", m->mediaLowBandUrl());
  setText("mediaDataUrl", m->mediaDataUrl());
  setText("mediaLowBandDataUrl", m->mediaLowBandDataUrl());
  setText("extInfo", m->extInfo());
  setText("fileExt", m->fileExt());
  placeBytes(m->fileData());
  return true;
}

std::shared_ptr<BaseReq> AppCommunicateData::DataToReq() const {
  switch (command_) {
    case kLaunch: {
      auto r = std::make_shared<LaunchFromYWReq>();
      r->setOpenID(openID_), r->setLang(lang_), r->setCountry(country_);
      r->setMessage(mediaMessage());
      return r;
    }
    case kGetMessageRequest: {
      auto r = std::make_shared<GetMessageFromYWReq>();
      r->setOpenID(openID_), r->setLang(lang_), r->setCountry(country_);
      return r;
    }
    case kMediaMessage: {
      auto message = mediaMessage();
      // Only an app extension, kind 7, can be shown by the app. A received image, kind 2, is a
      // valid media message but gives no request here.
      if (!message || !dynamic_cast<const YWAppExtendObject*>(message->mediaObject().get())) {
        return nullptr;
      }
      auto r = std::make_shared<ShowMessageFromYWReq>();
      r->setOpenID(openID_), r->setMessage(message), r->setLang(lang_), r->setCountry(country_);
      return r;
    }
    default:
      return nullptr;
  }
}

// The commands differ in what they carry over: 2030 and 2020 give the errCode alone, 2010 adds
// language and country.
std::shared_ptr<BaseResp> AppCommunicateData::DataToResp() const {
  switch (command_) {
    case kAuthResult: {
      auto r = std::make_shared<SendAuthResp>();
      r->setErrCode(result_);
      return r;
    }
    case kSendResult: {
      auto r = std::make_shared<SendMessageToYWResp>();
      r->setErrCode(result_);
      return r;
    }
    case kSendResultWithLanguage: {
      auto r = std::make_shared<SendMessageToYWResp>();
      r->setErrCode(result_), r->setLang(lang_), r->setCountry(country_);
      return r;
    }
    default:
      return nullptr;
  }
}

std::shared_ptr<YWMediaMessage> AppCommunicateData::mediaMessage() const {
  if (!dict_) return nullptr;
  // A launch needs no media object, so "objectType" is not asked for and just these two fields are
  // filled.
  if (command_ == kLaunch) {
    auto m = YWMediaMessage::message();
    m->setMessageExt(text("messageExt"));
    m->setMessageAction(text("messageAction"));
    return m;
  }
  if (command_ != kMediaMessage || !has("objectType")) return nullptr;
  Slots s;
  // The narrowing cannot fail: -1 becomes 4294967295, for which objectOf returns null.
  s.kind = static_cast<unsigned>(dict_->get("objectType").integerValue());
  s.mediaUrl = text("mediaUrl"), s.mediaLowBandUrl = text("mediaLowBandUrl");
  s.mediaDataUrl = text("mediaDataUrl"), s.mediaLowBandDataUrl = text("mediaLowBandDataUrl");
  s.extInfo = text("extInfo"), s.fileExt = text("fileExt"), s.bytes = fileData_;
  auto object = objectOf(s);
  if (!object) return nullptr;
  auto m = YWMediaMessage::message();
  m->setTitle(text("title"));
  m->setDescription(text("description"));
  m->setThumbData(bytes("thumbData"));
  m->setMediaTagName(text("mediaTagName"));
  m->setMessageExt(text("messageExt"));
  m->setMessageAction(text("messageAction"));
  m->setMediaObject(object);
  return m;
}

std::shared_ptr<YWMediaInternalMessage> AppCommunicateData::mediaInternalMessage() const {
  if (!dict_ || command_ != kMediaMessage || !has("objectType")) return nullptr;
  auto m = YWMediaInternalMessage::message();
  m->setTitle(text("title"));
  m->setDescription(text("description"));
  m->setThumbData(bytes("thumbData"));
  m->setMediaTagName(text("mediaTagName"));
  m->setMessageExt(text("messageExt"));
  m->setMessageAction(text("messageAction"));
  // Passed on as it came, without the check against known kinds that mediaMessage makes through
  // objectOf.
  m->setObjectType(static_cast<std::uint64_t>(dict_->get("objectType").integerValue()));
  m->setMediaUrl(text("mediaUrl"));
  m->setMediaLowBandUrl(text("mediaLowBandUrl"));
  m->setMediaDataUrl(text("mediaDataUrl"));
  m->setMediaLowBandDataUrl(text("mediaLowBandDataUrl"));
  m->setExtInfo(text("extInfo"));
  m->setFileExt(text("fileExt"));
  m->setFileData(fileData_);
  using namespace limits;
  // One field over its limit rejects the whole message; nothing is cut short.
  if (!fits(m->title(), kTitle) || !fits(m->description(), kDescription) ||
      !fits(m->thumbData(), kThumbBytes) || !fits(m->mediaTagName(), kTagName) ||
      !fits(m->messageExt(), kMessageExt) || !fits(m->messageAction(), kMessageAction) ||
      !fits(m->mediaUrl(), kUrl) || !fits(m->mediaLowBandUrl(), kUrl) ||
      !fits(m->mediaDataUrl(), kUrl) || !fits(m->mediaLowBandDataUrl(), kUrl) ||
      !fits(m->extInfo(), kExtInfo) || !fits(m->fileExt(), kFileExt) ||
      !fits(m->fileData(), kFileBytes)) {
    return nullptr;
  }
  // The same minimum MakeLinkObject demands when encoding: a main URL, bytes or extInfo.
  if (!m->mediaUrl() && !m->fileData() && !m->extInfo()) return nullptr;
  return m;
}

std::shared_ptr<YWAuthInternal> AppCommunicateData::authRequest() const {
  if (!dict_ || command_ != kAuthRequest) return nullptr;
  auto a = std::make_shared<YWAuthInternal>();
  a->setScope(text("scope"));
  a->setState(text("state"));
  if (!a->scope() || !limits::fits(a->scope(), limits::kScope) ||
      !limits::fits(a->state(), limits::kState)) {
    return nullptr;
  }
  return a;
}

std::shared_ptr<SendAuthResp> AppCommunicateData::authResp() const {
  if (!dict_ || command_ != kAuthRequest) return nullptr;
  auto r = std::make_shared<SendAuthResp>();
  r->setState(text("state"));
  if (!limits::fits(r->state(), limits::kState)) return nullptr;
  return r;
}

// Too long a text gives the same result as a missing one or another command, so a caller cannot
// tell these apart.
Text AppCommunicateData::textMessage() const {
  if (!dict_ || command_ != kTextMessage) return std::nullopt;
  Text t = text("title");
  if (!limits::fits(t, limits::kText)) return std::nullopt;
  return t;
}

}  // namespace yoowa

/*
 * Turns request objects into URLs for the Yoowa app, and incoming URLs into calls on the delegate.
 * sendReq picks a road by the request's type: five types have a step of their own, and the rest
 * are packed by packReq into a stored message before a wake-up URL is opened. handleOpenURL tries
 * the known reply prefixes first and reads a stored message last. The roads share two fields of
 * runtime(): registeredAppId, without which no reply prefix can match, and conversationAccount,
 * which an incoming message fills and the next packed message carries.
 */
#include "yoowa/YWApi.h"

#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/PercentEncoding.h"
#include "platform/foundation/SequenceChecker.h"
#include "platform/foundation/Settings.h"
#include "platform/foundation/Text.h"
#include "platform/uikit/Application.h"
#include "yoowa/AppCommunicate.h"
#include "yoowa/AppCommunicateData.h"
#include "yoowa/NSString+YWApiNSStringURLArgumentsAdditions.h"
#include "yoowa/WapAuthHandler.h"
#include "yoowa/YWAppRegister.h"
#include "yoowa/YoowaApiUtil.h"
#include "yoowa/internal/Limits.h"
#include "yoowa/internal/Runtime.h"

namespace yoowa {
namespace {

using pf::text::format;
using YWApiNSStringURLArgumentsAdditions::ywApi_stringByEscapingForURLArgument;

constexpr const char* kDefaultInstallUrl = "http://itunes.apple.com/cn/app/yoowa?mt=8";

// An absent URL returns false without reaching openURL, so callers can pass on a builder's result
// unchecked.
bool open(const std::optional<pf::URL>& url) {
  return url && pf::Application::shared().openURL(url->string());
}

// The query of a URL text: after the first "?", up to a "#"; "" for none.
std::string queryOf(const std::string& url) {
  auto q = url.find('?');
  if (q == std::string::npos) return {};
  std::string rest = url.substr(q + 1);
  auto hash = rest.find('#');
  if (hash != std::string::npos) rest.resize(hash);
  return rest;
}

// The prefix made from the registered app id and `suffix`; nil before registration.
Text prefix(const char* suffix) {
  const Text& appId = runtime().registeredAppId;
  if (!appId) return std::nullopt;
  return *appId + suffix;
}

// Nil means absent or not a string; "state=" gives an empty string instead, so callers can tell
// the two apart.
Text textIn(const pf::Dictionary& d, const char* key) {
  pf::Value v = d.get(key);
  if (!v.isString()) return std::nullopt;
  return v.string();
}

// A null delegate or one without onResp drops the response; the handlers below still return true,
// as the URL was recognised.
void deliver(const std::shared_ptr<YWApiDelegate>& delegate, std::shared_ptr<BaseResp> resp) {
  if (delegate && delegate->respondsToOnResp()) delegate->onResp(resp);
}

// Username and extension text of the two profile commands. Both are escaped
// as URL arguments, so an "&" or "=" in them cannot add or change a field.
std::string arg(const Text& t) { return ywApi_stringByEscapingForURLArgument(t ? *t : ""); }

}  // namespace

bool YWApi::registerApp(const Text& appId) {
  PF_DCHECK_ON_MAIN_THREAD();
  return registerApp(appId, std::nullopt);
}

bool YWApi::registerApp(const Text& appId, const Text& description) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (!appId) return false;
  // Set first and kept whatever YWAppRegister returns, since command URLs and reply prefixes are
  // built from it. A nil id has returned above, leaving an earlier registration in place.
  runtime().registeredAppId = appId;
  return YWAppRegister::registerApp(appId, description);
}

bool YWApi::isYWAppInstalled() {
  auto url = YoowaApiUtil::getYoowaUrl(runtime().registeredAppId);
  return url && pf::Application::shared().canOpenURL(url->string());
}

bool YWApi::isYWAppSupportApi() { return YoowaApiUtil::isYWAppSupportApi(); }

std::string YWApi::getYWAppInstallUrl() {
  pf::Value v = pf::Settings::value("YoowaAppInstallURL");
  return v.isString() && !v.string().empty() ? v.string() : kDefaultInstallUrl;
}

bool YWApi::openYWApp() {
  PF_DCHECK_ON_MAIN_THREAD();
  // The account belongs to the last message read by handleOpenURL; clearing it keeps it out of
  // later packed messages.
  runtime().conversationAccount.reset();
  return open(YoowaApiUtil::getYoowaUrl(runtime().registeredAppId));
}

bool YWApi::sendAuthReq(const std::shared_ptr<SendAuthReq>& req,
                        const pf::ViewControllerPtr& viewController,
                        const std::shared_ptr<YWApiDelegate>& delegate) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (!req) return false;
  // With the app installed, viewController and delegate are not used: the reply goes to the
  // delegate that is passed to handleOpenURL.
  if (isYWAppInstalled()) return sendReq(req);
  return WapAuthHandler::shareWapAuthHandlerInstance()->beginWapAuth(
      req, viewController, runtime().registeredAppId, delegate);
}

bool YWApi::sendReq(const std::shared_ptr<BaseReq>& req) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (!req) return false;
  // A cast matches the named type or one derived from it, and the first match decides the road.
  if (auto* r = dynamic_cast<const SendAuthReq*>(req.get())) return auth(r);
  if (auto* r = dynamic_cast<const PayReq*>(req.get())) return pay(r);
  if (auto* r = dynamic_cast<const JumpToBizProfileReq*>(req.get())) return openProfile(r);
  if (auto* r = dynamic_cast<const JumpToBizWebviewReq*>(req.get())) return jumpToBizWebview(r);
  if (auto* r = dynamic_cast<const AddCardToYWCardPackageReq*>(req.get())) {
    return addCardToYWCardPackageReq(r);
  }
  return open(packReq(req.get()));
}

bool YWApi::sendResp(const std::shared_ptr<BaseResp>& resp) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (!resp) return false;
  return open(packResp(resp.get()));
}

bool YWApi::pay(const PayReq* req) {
  if (!req) return false;
  // If one of the five texts is missing, nothing is opened and the conversation account stays as
  // it was.
  for (const Text* t : {&req->package(), &req->partnerId(), &req->prepayId(), &req->sign(),
                        &req->nonceStr()}) {
    if (!hasText(*t)) return false;
  }
  std::string command = format(
      "pay/?nonceStr=%s&package=%s&partnerId=%s&prepayId=%s&timeStamp=%u&sign=%s&signType=%s",
      arg(req->nonceStr()).c_str(), arg(req->package()).c_str(), arg(req->partnerId()).c_str(),
      arg(req->prepayId()).c_str(), static_cast<unsigned>(req->timeStamp()),
      arg(req->sign()).c_str(), "SHA1");
  runtime().conversationAccount.reset();
  return open(YoowaApiUtil::getYoowaUrl(runtime().registeredAppId, command));
}

bool YWApi::auth(const SendAuthReq* req) {
  if (!req) return false;
  std::optional<pf::URL> url;
  // On this branch the request travels in the URL itself and must have a scope; on the other it
  // goes as a message, and packReq clears the account on its own.
  if (YoowaApiUtil::isiOS7plus()) {
    if (!hasText(req->scope())) return false;
    std::string command =
        format("auth/?scope=%s&state=%s", arg(req->scope()).c_str(), arg(req->state()).c_str());
    runtime().conversationAccount.reset();
    url = YoowaApiUtil::getYoowaUrl(runtime().registeredAppId, command);
  } else {
    url = packReq(req);
  }
  return open(url);
}

bool YWApi::openProfile(const JumpToBizProfileReq* req) {
  if (!req) return false;
  if (!limits::fits(req->username(), limits::kUsername) ||
      !limits::fits(req->extMsg(), limits::kExtMsg) || !hasText(req->username())) {
    return false;
  }
  // Without extension text the extmsg field is left out rather than sent empty: username "shop"
  // with type 0 gives "openprofile/?username=shop&profiletype=0".
  std::string command =
      hasText(req->extMsg())
          ? format("openprofile/?username=%s&profiletype=%d&extmsg=%s",
                   arg(req->username()).c_str(), req->profileType(), arg(req->extMsg()).c_str())
          : format("openprofile/?username=%s&profiletype=%d", arg(req->username()).c_str(),
                   req->profileType());
  return open(YoowaApiUtil::getYoowaUrl(runtime().registeredAppId, command));
}

bool YWApi::jumpToBizWebview(const JumpToBizWebviewReq* req) {
  // Only web type 0 is accepted, which is why the formats below can write a literal 0.
  if (!req || req->webType() != 0) return false;
  if (!limits::fits(req->tousrname(), limits::kUsername) ||
      !limits::fits(req->extMsg(), limits::kExtMsg) || !hasText(req->tousrname())) {
    return false;
  }
  std::string command =
      hasText(req->extMsg())
          ? format("jumptobizwebview/?webtype=%d&tousername=%s&extmsg=%s", 0,
                   arg(req->tousrname()).c_str(), arg(req->extMsg()).c_str())
          : format("jumptobizwebview/?webtype=%d&tousername=%s", 0, arg(req->tousrname()).c_str());
  return open(YoowaApiUtil::getYoowaUrl(runtime().registeredAppId, command));
}

bool YWApi::addCardToYWCardPackageReq(const AddCardToYWCardPackageReq* req) {
  if (!req || !req->cardAry()) return false;
  const auto& cards = *req->cardAry();
  if (cards.empty() || cards.size() > limits::kMaxCards) return false;
  pf::Dictionary json;
  for (std::size_t i = 0; i < cards.size(); ++i) {
    const auto& card = cards[i];
    if (!card || !hasText(card->cardId()) || !limits::fits(card->cardId(), limits::kCardId) ||
        !limits::fits(card->extMsg(), limits::kCardExt)) {
      return false;
    }
    // Gives the caller's own card an empty string, because *card->extMsg() below needs a value. A
    // later card that is refused does not undo this.
    if (!hasText(card->extMsg())) card->setExtMsg(std::string());
    // The index ties a card's two entries together: two cards give "id0", "ext0", "id1" and
    // "ext1".
    json.set(format("id%d", static_cast<int>(i)), pf::Value(*card->cardId()));
    json.set(format("ext%d", static_cast<int>(i)), pf::Value(*card->extMsg()));
  }
  if (json.empty()) return false;
  pf::Value root(std::move(json));
  if (!pf::JSONSerialization::isValidJSONObject(root)) return false;
  pf::JSONSerialization::WriteOptions options;
  options.pretty = true;
  std::string text = pf::JSONSerialization::write(root, nullptr, options);
  if (text.empty()) return false;
  std::string command = pf::url::addPercentEscapes("cardpackage/?" + text, "", "");
  return open(YoowaApiUtil::getYoowaUrl(runtime().registeredAppId, command));
}

// The message must be stored before the URL is opened, as the URL holds only "sendreq/?" and no
// request data. A failed step returns nil, which open turns into false.
std::optional<pf::URL> YWApi::packReq(const BaseReq* req) {
  if (!req) return std::nullopt;
  AppCommunicateData message;
  message.setConversationAccount(runtime().conversationAccount);
  if (!message.ReqToData(req)) return std::nullopt;
  if (!AppCommunicate::setAppCommunicateData(&message, runtime().registeredAppId)) {
    return std::nullopt;
  }
  // Cleared only once the message is stored, so a failed try keeps the account and a stored one
  // does not use it twice.
  runtime().conversationAccount.reset();
  return YoowaApiUtil::getYoowaUrl(runtime().registeredAppId, std::string("sendreq/?"));
}

std::optional<pf::URL> YWApi::packResp(const BaseResp* resp) {
  if (!resp) return std::nullopt;
  AppCommunicateData message;
  message.setConversationAccount(runtime().conversationAccount);
  // Marks the message as a reply and puts the response's code on it; the other steps keep
  // packReq's order.
  message.setReturnFromApp(true);
  message.setResult(resp->errCode());
  if (!message.RespToData(resp)) return std::nullopt;
  if (!AppCommunicate::setAppCommunicateData(&message, runtime().registeredAppId)) {
    return std::nullopt;
  }
  runtime().conversationAccount.reset();
  return YoowaApiUtil::getYoowaUrl(runtime().registeredAppId, std::string("sendresp/?"));
}

// Split at every "&", each item at every "="; the first piece is the name
// and the second the value (a value holding "=" is cut there); a later name
// replaces an earlier one. An item without "=" has no value and is skipped.
// Nothing is decoded.
pf::Dictionary YWApi::parseURLParams(const std::string& query) {
  pf::Dictionary params;
  std::size_t start = 0;
  // "a=1&b=x=y&c&a=2" gives a = "2" and b = "x", and c is skipped. `start` equals the size for an
  // empty query or after a trailing "&"; substr then returns an empty item, which is skipped as
  // well.
  while (start <= query.size()) {
    std::size_t amp = query.find('&', start);
    std::string item = query.substr(start, amp == std::string::npos ? std::string::npos
                                                                    : amp - start);
    std::size_t eq = item.find('=');
    if (eq != std::string::npos) {
      std::string value = item.substr(eq + 1);
      std::size_t eq2 = value.find('=');
      if (eq2 != std::string::npos) value.resize(eq2);
      params.set(item.substr(0, eq), pf::Value(value));
    }
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  return params;
}

bool YWApi::handleAuthOpenUrl(const std::string& url,
                              const std::shared_ptr<YWApiDelegate>& delegate) {
  Text p = prefix("://oauth");
  if (!p || !pf::text::startsWith(url, *p)) return false;
  pf::Dictionary params = parseURLParams(queryOf(url));
  auto resp = std::make_shared<SendAuthResp>();
  Text code = textIn(params, "code");
  // Three outcomes: no code gives -1, the word "authdeny" gives -4, and other values are passed on
  // as the code with 0.
  if (!code) {
    resp->setErrCode(-1);
  } else if (*code == "authdeny") {
    resp->setErrCode(-4);
  } else {
    resp->setErrCode(0);
    resp->setCode(code);
  }
  if (Text v = textIn(params, "reason")) resp->setErrStr(v);
  if (Text v = textIn(params, "state")) resp->setState(v);
  if (Text v = textIn(params, "lang")) resp->setLang(v);
  if (Text v = textIn(params, "country")) resp->setCountry(v);
  // Ends a web flow before the delegate hears of the reply, so a new flow started from onResp is
  // not the one ended here.
  WapAuthHandler::shareWapAuthHandlerInstance()->endWapAuth();
  deliver(delegate, resp);
  return true;
}

bool YWApi::handlePayOpenUrl(const std::string& url,
                             const std::shared_ptr<YWApiDelegate>& delegate) {
  Text p = prefix("://pay/");
  // The prefix alone is not enough: at least one more character must follow, or the URL is left to
  // the later handlers.
  if (!p || !pf::text::startsWith(url, *p) || url.size() <= p->size()) return false;
  pf::Dictionary params = parseURLParams(queryOf(url));
  auto resp = std::make_shared<PayResp>();
  resp->setReturnKey(textIn(params, "returnKey"));
  Text ret = textIn(params, "ret");
  resp->setErrCode(ret ? pf::text::intValue(*ret) : 0);
  resp->setErrStr(textIn(params, "notifyStr"));
  deliver(delegate, resp);
  return true;
}

bool YWApi::handleAddCardOpenUrl(const std::string& url,
                                 const std::shared_ptr<YWApiDelegate>& delegate) {
  Text p = prefix("://cardPackage/");
  if (!p || !pf::text::startsWith(url, *p) || url.size() <= p->size()) return false;
  pf::Dictionary params = parseURLParams(queryOf(url));
  auto resp = std::make_shared<AddCardToYWCardPackageResp>();
  Text err = textIn(params, "errCode");
  resp->setErrCode(err ? pf::text::intValue(*err) : 0);
  std::vector<std::shared_ptr<YWCardItem>> items;
  Text info = textIn(params, "addCardInfo");
  if (hasText(info)) {
    // Decoded only after the query was split, so an escaped "&" or "=" inside the JSON cannot cut
    // the value short. Text that does not decode, or is not an array, leaves the list empty, and
    // the response is still delivered.
    std::optional<std::string> json = pf::url::percentDecode(*info);
    pf::Value list = json ? pf::JSONSerialization::read(*json) : pf::Value();
    for (std::size_t i = 0; list.isArray() && i < list.count(); ++i) {
      pf::Value entry = list.at(i);
      // Entries that are not dictionaries or lack a card_id are passed over, so positions need not
      // agree with the received list: [{"is_succ":1},{"card_id":"c1","is_succ":1}] gives one item,
      // c1 with state 1.
      if (!entry.isDictionary()) continue;
      pf::Value id = entry.get("card_id"), ext = entry.get("card_ext");
      if (!id.isString() || id.string().empty()) continue;
      auto item = std::make_shared<YWCardItem>();
      item->setCardId(id.string());
      if (ext.isString()) item->setExtMsg(ext.string());
      item->setCardState(static_cast<std::uint32_t>(entry.get("is_succ").intValue()));
      items.push_back(item);
    }
  }
  resp->setCardAry(std::move(items));
  deliver(delegate, resp);
  return true;
}

bool YWApi::handleOpenURL(const std::string& url, const std::shared_ptr<YWApiDelegate>& delegate) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (!delegate) return false;
  if (handleAuthOpenUrl(url, delegate)) return true;
  if (handlePayOpenUrl(url, delegate)) return true;
  if (WapAuthHandler::shareWapAuthHandlerInstance()->handleWapOAuthOpenUrl(url)) return true;
  if (handleAddCardOpenUrl(url, delegate)) return true;
  const Text& appId = runtime().registeredAppId;
  if (!YoowaApiUtil::isAppOpenUrl(url, appId)) return false;
  auto message = AppCommunicate::appCommunicateDataForAppID(appId);
  if (!message) return false;
  // Kept before the callback, so a response sent from inside onReq already carries the account.
  runtime().conversationAccount = message->conversationAccount();
  switch (message->command()) {
    case AppCommunicateData::kMediaMessage:
    case AppCommunicateData::kGetMessageRequest:
    case AppCommunicateData::kLaunch: {
      std::shared_ptr<BaseReq> req = message->DataToReq();
      if (!req) return false;
      if (delegate->respondsToOnReq()) delegate->onReq(req);
      return true;
    }
    case AppCommunicateData::kSendResultWithLanguage:
    case AppCommunicateData::kSendResult:
    case AppCommunicateData::kAuthResult: {
      std::shared_ptr<BaseResp> resp = message->DataToResp();
      if (!resp) return false;
      deliver(delegate, resp);
      return true;
    }
    default:
      // Other commands count as handled, without a callback.
      return true;
  }
}

}  // namespace yoowa

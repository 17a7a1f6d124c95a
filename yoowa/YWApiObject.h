// The requests and responses that the app and the Yoowa app exchange, and
// one card of a card-package exchange. Plain values: they check nothing and
// know nothing of URLs or pasteboards (the facade and the codec do).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/foundation/Object.h"
#include "yoowa/YWMediaMessage.h"
#include "yoowa/YWProperty.h"

namespace yoowa {

// A request is told apart by its C++ class as well as by its type number. The subclasses below add
// fields and no constructor, so a new one holds just the defaults written in its field lines.
class BaseReq {
 public:
  // Virtual, so that a request held as a BaseReq is destroyed correctly through the base and a
  // dynamic cast can find out which request it is.
  virtual ~BaseReq() = default;
  // No subclass here sets the number: it stays 0 until setType is called, whatever the class.
  YW_FIELD(std::int32_t, type, setType, 0)
  YW_FIELD(Text, openID, setOpenID, std::nullopt)
};

// The counterpart of BaseReq for replies; it does not derive from it, so one pointer type cannot
// hold both.
class BaseResp {
 public:
  virtual ~BaseResp() = default;
  // Starts at 0, as type does, so a reply whose fields were never filled in cannot be told by
  // these numbers from one set to 0.
  YW_FIELD(std::int32_t, errCode, setErrCode, 0)
  YW_FIELD(Text, errStr, setErrStr, std::nullopt)
  YW_FIELD(std::int32_t, type, setType, 0)
};

class YWCardItem : public pf::Object {
 public:
  std::string className() const override { return "YWCardItem"; }
  YW_FIELD(Text, cardId, setCardId, std::nullopt)
  YW_FIELD(Text, extMsg, setExtMsg, std::nullopt)
  YW_FIELD(std::uint32_t, cardState, setCardState, 0)
};

using CardArray = std::optional<std::vector<std::shared_ptr<YWCardItem>>>;

// -- requests --

class SendMessageToYWReq : public BaseReq {
  // YW_FIELD opens a public section and ends in a private one, so these classes need no access
  // label; an ordinary member added after a field would be private. Setting text, message or bText
  // leaves the other two as they are.
  YW_FIELD(Text, text, setText, std::nullopt)
  YW_FIELD(std::shared_ptr<YWMediaMessage>, message, setMessage, nullptr)
  YW_FIELD(bool, bText, setBText, false)
  YW_FIELD(std::int32_t, scene, setScene, 0)
};

class SendAuthReq : public BaseReq {
  YW_FIELD(Text, scope, setScope, std::nullopt)
  YW_FIELD(Text, state, setState, std::nullopt)
};

// The time stamp is the one number among texts. Its setter takes 32 unsigned bits, so 4294967296
// would arrive as 0.
class PayReq : public BaseReq {
  YW_FIELD(Text, partnerId, setPartnerId, std::nullopt)
  YW_FIELD(Text, prepayId, setPrepayId, std::nullopt)
  YW_FIELD(Text, nonceStr, setNonceStr, std::nullopt)
  YW_FIELD(std::uint32_t, timeStamp, setTimeStamp, 0)
  YW_FIELD(Text, package, setPackage, std::nullopt)
  YW_FIELD(Text, sign, setSign, std::nullopt)
};

class GetMessageFromYWReq : public BaseReq {
  YW_FIELD(Text, lang, setLang, std::nullopt)
  YW_FIELD(Text, country, setCountry, std::nullopt)
};

// The message starts null and is shared: a copy of the request points to the same message, and a
// change made through one shows in the other.
class ShowMessageFromYWReq : public BaseReq {
  YW_FIELD(std::shared_ptr<YWMediaMessage>, message, setMessage, nullptr)
  YW_FIELD(Text, lang, setLang, std::nullopt)
  YW_FIELD(Text, country, setCountry, std::nullopt)
};

class LaunchFromYWReq : public BaseReq {
  YW_FIELD(std::shared_ptr<YWMediaMessage>, message, setMessage, nullptr)
  YW_FIELD(Text, lang, setLang, std::nullopt)
  YW_FIELD(Text, country, setCountry, std::nullopt)
};

class JumpToBizProfileReq : public BaseReq {
  YW_FIELD(Text, username, setUsername, std::nullopt)
  YW_FIELD(Text, extMsg, setExtMsg, std::nullopt)
  YW_FIELD(std::int32_t, profileType, setProfileType, 0)
};

class JumpToBizWebviewReq : public BaseReq {
  YW_FIELD(std::int32_t, webType, setWebType, 0)
  YW_FIELD(Text, tousrname, setTousrname, std::nullopt)
  YW_FIELD(Text, extMsg, setExtMsg, std::nullopt)
};

// A nil array (never set) differs from an empty one. A copied request gets its own list, but the
// cards in it are the same objects.
class AddCardToYWCardPackageReq : public BaseReq {
  YW_FIELD(CardArray, cardAry, setCardAry, std::nullopt)
};

// -- responses --

class SendMessageToYWResp : public BaseResp {
  YW_FIELD(Text, lang, setLang, std::nullopt)
  YW_FIELD(Text, country, setCountry, std::nullopt)
};

class SendAuthResp : public BaseResp {
  YW_FIELD(Text, code, setCode, std::nullopt)
  YW_FIELD(Text, state, setState, std::nullopt)
  YW_FIELD(Text, lang, setLang, std::nullopt)
  YW_FIELD(Text, country, setCountry, std::nullopt)
};

class PayResp : public BaseResp {
  YW_FIELD(Text, returnKey, setReturnKey, std::nullopt)
};

class GetMessageFromYWResp : public BaseResp {
  YW_FIELD(Text, text, setText, std::nullopt)
  YW_FIELD(std::shared_ptr<YWMediaMessage>, message, setMessage, nullptr)
  YW_FIELD(bool, bText, setBText, false)
};

// Adds no field; the separate class is what lets a receiver recognise it by a cast.
class ShowMessageFromYWResp : public BaseResp {};

class AddCardToYWCardPackageResp : public BaseResp {
  YW_FIELD(CardArray, cardAry, setCardAry, std::nullopt)
};

}  // namespace yoowa

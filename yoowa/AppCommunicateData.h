// AppCommunicateData — one inter-app message: a command number and a flat
// dictionary of named fields (texts, and data for the thumbnail and the file
// bytes) that the app and the Yoowa app leave for each other on a shared
// pasteboard. Encodes requests and responses into such a dictionary and
// builds them back from one the Yoowa app left.
//
// Everything read from a received dictionary is untrusted: values of the
// wrong kind read as absent (texts) or by their lenient integer value
// (numbers), and nothing here can fail on them. Made and used by one caller
// within one call of the facade; no shared state.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/foundation/Value.h"
#include "yoowa/YWApiObject.h"
#include "yoowa/YWMediaMessage.h"
#include "yoowa/YWProperty.h"

namespace yoowa {

class AppCommunicateData {
 public:
  // Command numbers.
  static constexpr std::uint64_t kMediaMessage = 1010;
  static constexpr std::uint64_t kTextMessage = 1020;
  static constexpr std::uint64_t kAuthRequest = 1030;
  static constexpr std::uint64_t kShowMessageAck = 1070;
  static constexpr std::uint64_t kGetMessageRequest = 2000;
  static constexpr std::uint64_t kSendResultWithLanguage = 2010;
  static constexpr std::uint64_t kSendResult = 2020;
  static constexpr std::uint64_t kAuthResult = 2030;
  static constexpr std::uint64_t kLaunch = 2040;
  // The version every encoded message carries under "sdkver".
  static constexpr const char* kSdkVersion = "1.5";

  // A new message: result 1, no dictionary.
  AppCommunicateData() = default;
  // A received message. Null when `propertyList` is not a dictionary; a
  // dictionary without "command" gives a message of command 0 with no
  // dictionary, for which every reader gives nothing.
  static std::unique_ptr<AppCommunicateData> initWithPropertList(const pf::Value& propertyList);

  // The dictionary (nil before any encoding).
  pf::Value propertList() const;
  std::uint64_t command() const { return command_; }

  void initCommonField(std::uint64_t command);
  bool MakeCommand(std::uint64_t command);

  bool ReqToData(const BaseReq* req);
  bool ReqToData(const BaseReq* req, const YWMediaInternalMessage* internal);
  // The caller sets result (the errCode) and returnFromApp (true) first.
  bool RespToData(const BaseResp* resp);
  std::shared_ptr<BaseReq> DataToReq() const;
  std::shared_ptr<BaseResp> DataToResp() const;

  bool MakeAuthRequest(const SendAuthReq* req);
  bool MakeAuthResp(const SendAuthResp* resp);
  bool MakeTextMessage(const Text& text);
  bool MakeMediaMessage(const YWMediaMessage* message);
  bool MakeLinkObject(const pf::Object* mediaObject);
  bool MakeMediaInternalMessage(const YWMediaInternalMessage* message);

  std::shared_ptr<YWAuthInternal> authRequest() const;
  std::shared_ptr<SendAuthResp> authResp() const;
  Text textMessage() const;
  std::shared_ptr<YWMediaMessage> mediaMessage() const;
  std::shared_ptr<YWMediaInternalMessage> mediaInternalMessage() const;

  YW_FIELD(Bytes, fileData, setFileData, std::nullopt)
  YW_FIELD(bool, returnFromApp, setReturnFromApp, false)
  YW_FIELD(std::int32_t, result, setResult, 1)
  YW_FIELD(std::int32_t, scene, setScene, 0)
  YW_FIELD(Text, conversationAccount, setConversationAccount, std::nullopt)
  YW_FIELD(Text, openID, setOpenID, std::nullopt)
  YW_FIELD(Text, sdkVer, setSdkVer, std::nullopt)
  YW_FIELD(Text, lang, setLang, std::nullopt)
  YW_FIELD(Text, country, setCountry, std::nullopt)

 private:
  void setText(const char* key, const Text& value);
  void setBytes(const char* key, const Bytes& value);
  Text text(const char* key) const;
  Bytes bytes(const char* key) const;
  bool has(const char* key) const;
  // The object's bytes: "fileData" on iOS 7 and later, else this message's fileData.
  void placeBytes(const Bytes& bytes);

  std::uint64_t command_ = 0;
  std::shared_ptr<pf::Dictionary> dict_;
};

}  // namespace yoowa

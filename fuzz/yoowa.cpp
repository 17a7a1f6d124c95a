// The Yoowa SDK's decoding of what other apps leave for it: message bytes on
// the pasteboards (binary property lists turned into requests and
// responses) and the reply URLs with which it is reopened. Nothing may
// crash, and reply values reach the responses exactly as they stood in the
// URL (never decoded), except the card list.
//
// First byte: 0 - the bytes as a message dictionary (the codec alone);
// 1 - the rest as a reply URL of app "wxfuzz"; 2 - the bytes on the general
// pasteboard, read by the transport; 3 - the rest as SDK Base64.

#include <string>

#include "fuzz/FuzzSupport.h"
#include "platform/uikit/Pasteboard.h"
#include "yoowa/AppCommunicate.h"
#include "yoowa/AppCommunicateData.h"
#include "yoowa/YWApi.h"
#include "yoowa/YoowaApiUtil.h"

namespace {

class Delegate : public yoowa::YWApiDelegate {
 public:
  std::shared_ptr<yoowa::BaseResp> resp;
  std::shared_ptr<yoowa::BaseReq> req;
  void onReq(const std::shared_ptr<yoowa::BaseReq>& r) override { req = r; }
  void onResp(const std::shared_ptr<yoowa::BaseResp>& r) override { resp = r; }
};

void exercise(const yoowa::AppCommunicateData& m) {
  auto req = m.DataToReq();
  auto resp = m.DataToResp();
  (void)m.authRequest();
  (void)m.authResp();
  (void)m.textMessage();
  (void)m.mediaInternalMessage();
  // What was read must pack again without trouble (or be refused cleanly).
  if (auto media = m.mediaMessage()) {
    auto send = std::make_shared<yoowa::SendMessageToYWReq>();
    send->setMessage(media);
    yoowa::AppCommunicateData again;
    (void)again.ReqToData(send.get());
  }
  if (req) {
    yoowa::AppCommunicateData again;
    (void)again.ReqToData(req.get());
  }
  if (resp) {
    yoowa::AppCommunicateData again;
    (void)again.RespToData(resp.get());
  }
}

void setUpYoowaOnce() {
  static bool done = [] {
    fuzz::silenceLogs();
    fuzz::scratchFolder("yoowa-fuzz", "BRENOXA_DEVICE_DIR");
    yoowa::YWApi::registerApp(std::string("wxfuzz"));
    return true;
  }();
  (void)done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  setUpYoowaOnce();
  if (size == 0) return 0;
  const std::uint8_t mode = data[0] % 4;
  const pf::Data bytes(data + 1, data + size);
  const std::string text(bytes.begin(), bytes.end());
  switch (mode) {
    case 0: {
      pf::Value list = yoowa::YoowaApiUtil::propertyListFromData(bytes);
      if (auto m = yoowa::AppCommunicateData::initWithPropertList(list)) exercise(*m);
      for (std::size_t i = 0; list.isDictionary() && i < list.dictionaryRef()->size(); ++i) {
        const pf::Value& entry = list.dictionaryRef()->entries()[i].second;
        if (auto m = yoowa::AppCommunicateData::initWithPropertList(entry)) {
          pf::Value file = entry.get("fileData");
          if (file.isData()) m->setFileData(file.data());
          exercise(*m);
        }
      }
      break;
    }
    case 1: {
      auto delegate = std::make_shared<Delegate>();
      (void)yoowa::YWApi::handleOpenURL(text, delegate);
      if (auto pay = std::dynamic_pointer_cast<yoowa::PayResp>(delegate->resp)) {
        if (pay->returnKey()) {
          fuzz::check(text.find("returnKey=" + *pay->returnKey()) != std::string::npos,
                      "returnKey reaches the response as it stood", [&] { return text; });
        }
      }
      if (auto auth = std::dynamic_pointer_cast<yoowa::SendAuthResp>(delegate->resp)) {
        if (auth->code()) {
          fuzz::check(text.find("code=" + *auth->code()) != std::string::npos,
                      "code reaches the response as it stood", [&] { return text; });
        }
      }
      break;
    }
    case 2: {
      pf::Pasteboard::general()->setData(bytes, yoowa::AppCommunicate::kContentType);
      if (auto m = yoowa::AppCommunicate::appCommunicateDataForAppID(std::string("wxfuzz"))) {
        exercise(*m);
      }
      break;
    }
    default: {
      auto decoded = yoowa::YoowaApiUtil::DecodeWithBase64(text);
      if (decoded) {
        fuzz::check(decoded->size() <= text.size() / 4 * 3, "decoded length within the groups");
      }
      (void)yoowa::YoowaApiUtil::DecodeBase64(text);
      break;
    }
  }
  return 0;
}

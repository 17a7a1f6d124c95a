// HUE_NetAPIManager — one method per call of the authorisation service: it
// builds the call's form fields (in a fixed order), picks the URL (relative to
// the service base URL, under the REST prefix the configuration announced, or
// the code-decoding URL), posts them signed through the shared HUEAPIClient
// and reduces the reply to what the caller needs.
//
// A call whose form value is absent, or whose REST prefix or decoding URL
// start-up has not supplied yet, completes with (nil, error) and sends
// nothing. Call from any thread; every completion runs once, on the main
// queue, with (result or nil, error or nil). Holds no state.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace auth {

class HUE_NetAPIManager {
 public:
  using Completion = std::function<void(pf::Value result, pf::ErrorPtr error)>;
  using Text = std::optional<std::string>;

  // The service calls, for the reductions.
  enum class Call {
    Config, Decoding, PreAuth, Validate, Bind, Unbind, Accept, Refuse, ListPush, QueryDeviceAlias,
    ChangeDeviceAlias, QueryIsBind, ListBoundAccounts, RefDevicesByAccount,
  };

  // The current runtime's manager.
  static std::shared_ptr<HUE_NetAPIManager> sharedManager();

  // What the completion of `call` receives for the client's (reply, error).
  static std::pair<pf::Value, pf::ErrorPtr> reduce(Call call, const pf::Value& reply, const pf::ErrorPtr& error);

  // "v1/config": the configuration's "data"; a refused one gives (nil, error).
  void request_RarizozConfigWithBlock(Completion block);
  // The decoding URL, "requestData" = {"dcCode", "appId"} as compact JSON: a
  // refused reply comes back whole without error, an accepted one gives its
  // "data".
  void decodingWithDcCode(Text dcCode, Text appId, Completion completion);
  // "/v1/preAuth": the "code" of the reply's "data".
  void request_QueryPreAuthWithWithSystemNo(Text systemNo, Text ipAddr, Text systemAccount, Text trustedDeviceToken,
                                            Completion block);
  // "/v1/auth" with the caller's fields unchanged: the whole reply.
  void sendVaildate(const pf::Value& params, Completion completion);
  // "/v1/bind": the whole reply.
  void request_RarizozAccountBindParamsWithBlock(Text deviceId, Text systemAccount, Text systemNo, Text systemUrl,
                                                 Text deviceAlias, Completion block);
  // "/v1/unbind": the reply's "message".
  void request_RarizozAccountUNBindParamsWithBlock(Text deviceId, Text systemAccount, Text systemNo, Completion block);
  // "/v1/accept" ("otp" = the first argument, "txId" = messageID): the reply's
  // "message" together with the client's error.
  void request_RarizozCheckPassHUEConfirmWithBlock(Text otp, Text messageID, Text systemAccount, Text systemNo,
                                                   Text systemUrl, Completion block);
  // "/v1/refuse" ("txId" = the first argument; systemUrl is not sent): as accept.
  void request_RarizozCheckPassHUECancelWithBlock(Text txId, Text systemAccount, Text systemNo, Text systemUrl,
                                                  Completion block);
  // "v1/getPush": the reply's "data" together with the client's error.
  void request_ListPushMsgWithBlock(Text deviceId, Completion block);
  // "v1/getDeviceAlias": the reply's "data".
  void request_QueryDeviceAliasWithBlock(Text deviceId, Text systemNo, Completion block);
  // "v1/modifyDeviceAlias": the reply's "message".
  void request_ChangeDeviceAliasWithBlock(Text deviceId, Text deviceAlias, Text systemNo, Completion block);
  // "/v1/isBound": as accept.
  void request_QueryIsBindWithDeviceWithBlockDeviceId(Text deviceId, Text systemNo, Text systemAccount,
                                                      Completion block);
  // "v1/listByDevice": "bindInfos" of the reply's "data" together with the
  // client's error.
  void request_QueryAllBindedAccountsWithBlock(Text deviceId, Completion block);
  // "/v1/getRefDevicesByAccount": "bindInfos" of the "data" when the status
  // is 0 (text or number), else the whole reply with the client's error.
  void request_queryAllBindedDeviceWithBlock(Text systemAccount, Text systemNo, Completion bloock);
};

}  // namespace auth

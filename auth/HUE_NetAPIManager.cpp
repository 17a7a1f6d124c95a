/*
 * Sends each service request as a form and boils its reply down to the part the caller needs. The
 * request methods name their fields and hand them to a common poster, which picks the base URL and
 * sends through the shared client; the reply then passes through one reduction that is chosen by
 * the kind of call. Requests that cannot be sent complete with a client error instead. A new
 * request therefore needs a Call value, a reduction case and a method listing its fields.
 */
#include "auth/HUE_NetAPIManager.h"

#include <vector>

#include "VsecSecurity/net/NSDictionary+JSON.h"
#include "auth/HUEAPIClient.h"
#include "auth/HUEGlobalConf.h"
#include "auth/HUERuntime.h"
#include "platform/foundation/Dispatch.h"

namespace auth {
namespace {

using Call = HUE_NetAPIManager::Call;
using Text = HUE_NetAPIManager::Text;
using Fields = std::vector<std::pair<const char*, Text>>;

// Where the path is attached: Base hands it to the client as it stands, the other two prefix a
// configured URL. The names do not pair up with Call: Call::Decoding goes to Validate, while
// Call::Validate goes to Rest.
enum class URLKind { Base, Rest, Validate };

// Reports a request that was not sent. The completion is queued, so it never runs before the
// request method has returned.
void completeAtOnce(const HUE_NetAPIManager::Completion& completion, std::int64_t code, const std::string& message) {
  pf::ErrorPtr error = pf::Error::withMessage(kHUEClientErrorDomain, code, message);
  pf::dispatch::async(pf::dispatch::mainQueue(), [completion, error] {
    if (completion) completion(pf::Value(), error);
  });
}

// Posts `params` to the call's URL and hands the reduced reply on.
void post(Call call, URLKind kind, const std::string& path, const pf::Value& params,
          HUE_NetAPIManager::Completion completion) {
  std::string url = path;
  if (kind != URLKind::Base) {
    HUEGlobalConf& conf = HUEGlobalConf::sharedInstance();
    Text base = kind == URLKind::Rest ? conf.SDCAPPCINFIG_tscSecuridRest() : conf.SDCAPPCINFIG_tscValidate();
    // Until the configuration supplies this URL, calls of the kind fail here and are not kept for
    // later.
    if (!base || base->empty()) {
      return completeAtOnce(completion, kHUEClientErrorNotConfigured, "the service configuration has not arrived");
    }
    // Joined without a separator, so Rest paths bring their own leading slash, as in "/v1/auth".
    // Base paths have none.
    url = *base + path;
  }
  // The call kind is captured with the completion because the reply is reduced according to the
  // request that was sent.
  HUEAPIClient::sharedJsonClient()->requestJsonDataWithPath(
      url, params, 1, [call, completion](pf::Value reply, pf::ErrorPtr error) {
        auto [result, reduced] = HUE_NetAPIManager::reduce(call, reply, error);
        if (completion) completion(result, reduced);
      });
}

// The form fields in order; nothing sent when one of them is absent.
void postFields(Call call, URLKind kind, const std::string& path, const Fields& fields,
                HUE_NetAPIManager::Completion completion) {
  pf::Value params = pf::Value::dictionary();
  for (const auto& [key, value] : fields) {
    // Stops at the first absent field in list order: a bind lacking both system number and device
    // id reports "no value for systemNo". Only the key is named. Empty texts pass.
    if (!value) return completeAtOnce(completion, kHUEClientErrorAbsentValue, std::string("no value for ") + key);
    params.set(key, *value);
  }
  post(call, kind, path, params, std::move(completion));
}

// Accepts both the text "0" and the integer 0. A reply without a status does not count as zero.
bool statusIsZero(const pf::Value& reply) {
  const pf::Value status = reply.get("status");
  if (status.isString()) return status.string() == "0";
  return status.isInteger() && status.integerValue() == 0;
}

}  // namespace

std::shared_ptr<HUE_NetAPIManager> HUE_NetAPIManager::sharedManager() { return HUERuntime::current().netAPIManager(); }

// Decides, per call, which part of the reply counts as the result and whether an error goes with
// it. Some cases let an error replace the result, others deliver both, so callers must not assume
// that exactly one is set.
std::pair<pf::Value, pf::ErrorPtr> HUE_NetAPIManager::reduce(Call call, const pf::Value& reply,
                                                             const pf::ErrorPtr& error) {
  const bool present = !reply.isNil();
  switch (call) {
    case Call::Config:
      if (!present || error) return {pf::Value(), error};
      return {reply.get("data"), nullptr};
    case Call::Decoding:
      if (!present) return {pf::Value(), error};
      // A refused decoding is handed on whole, as the caller decides on it.
      if (error) return {reply, nullptr};
      return {reply.get("data"), nullptr};
    case Call::PreAuth:
      if (error) return {pf::Value(), error};
      return {reply.get("data").get("code"), nullptr};
    case Call::Validate:
    case Call::Bind:
      if (error) return {pf::Value(), error};
      return {reply, nullptr};
    case Call::Unbind:
    case Call::ChangeDeviceAlias:
      // An error discards the reply here, including any "message" in it.
      if (error) return {pf::Value(), error};
      return {reply.get("message"), nullptr};
    case Call::QueryDeviceAlias:
      if (error) return {pf::Value(), error};
      return {reply.get("data"), nullptr};
    // These calls keep the service's message next to the error, so a refusal can arrive with both.
    // Only a missing reply leaves the error alone.
    case Call::Accept:
    case Call::Refuse:
    case Call::QueryIsBind:
      if (!present) return {pf::Value(), error};
      return {reply.get("message"), error};
    case Call::ListPush:
      if (!present) return {pf::Value(), error};
      return {reply.get("data"), error};
    case Call::ListBoundAccounts:
      if (!present) return {pf::Value(), error};
      return {reply.get("data").get("bindInfos"), error};
    case Call::RefDevicesByAccount:
      if (!present) return {pf::Value(), error};
      // A zero status outweighs an error that came along and yields just the bindings. Any other
      // status hands on the whole reply together with the error.
      if (statusIsZero(reply)) return {reply.get("data").get("bindInfos"), nullptr};
      return {reply, error};
  }
  // Each case above returns, so this answers only a value that matches none of them.
  return {pf::Value(), error};
}

void HUE_NetAPIManager::request_RarizozConfigWithBlock(Completion block) {
  // Uses Base because the other two kinds are refused until their URLs are configured, and this
  // request must not wait for that. It has no fields, so an empty form is posted.
  postFields(Call::Config, URLKind::Base, "v1/config", {}, std::move(block));
}

// Sends the code and the app id not as two fields but as one JSON object, written as text into
// "requestData". It therefore checks for absent values itself instead of going through postFields.
void HUE_NetAPIManager::decodingWithDcCode(Text dcCode, Text appId, Completion completion) {
  if (!dcCode || !appId) return completeAtOnce(completion, kHUEClientErrorAbsentValue, "no code or app id");
  pf::Value params = pf::Value::dictionary();
  const pf::Value inner = pf::Value::dictionary({{"dcCode", *dcCode}, {"appId", *appId}});
  if (auto text = vsec::JSON::JSONString(inner)) params.set("requestData", *text);
  // The path is empty: the configured validation URL is the complete address.
  post(Call::Decoding, URLKind::Validate, "", params, std::move(completion));
}

void HUE_NetAPIManager::request_QueryPreAuthWithWithSystemNo(Text systemNo, Text ipAddr, Text systemAccount,
                                                             Text trustedDeviceToken, Completion block) {
  postFields(Call::PreAuth, URLKind::Rest, "/v1/preAuth",
             {{"systemNo", systemNo}, {"ipAddr", ipAddr}, {"systemAccount", systemAccount},
              {"trustedDeviceToken", trustedDeviceToken}},
             std::move(block));
}

// The form is posted as given, without the absent-field check of the other requests.
// HUETSCDecoding::authorisationFields has already refused absent values for the facade's
// authorisations.
void HUE_NetAPIManager::sendVaildate(const pf::Value& params, Completion completion) {
  post(Call::Validate, URLKind::Rest, "/v1/auth", params, std::move(completion));
}

void HUE_NetAPIManager::request_RarizozAccountBindParamsWithBlock(Text deviceId, Text systemAccount, Text systemNo,
                                                                  Text systemUrl, Text deviceAlias, Completion block) {
  // The parameters arrive in another order than the fields are listed, and each is matched by name
  // here. Keep the pairs intact, since all of them have the same type.
  postFields(Call::Bind, URLKind::Rest, "/v1/bind",
             {{"systemNo", systemNo}, {"deviceId", deviceId}, {"systemAccount", systemAccount},
              {"systemUrl", systemUrl}, {"alias", deviceAlias}},
             std::move(block));
}

void HUE_NetAPIManager::request_RarizozAccountUNBindParamsWithBlock(Text deviceId, Text systemAccount, Text systemNo,
                                                                    Completion block) {
  postFields(Call::Unbind, URLKind::Rest, "/v1/unbind",
             {{"systemNo", systemNo}, {"deviceId", deviceId}, {"systemAccount", systemAccount}}, std::move(block));
}

void HUE_NetAPIManager::request_RarizozCheckPassHUEConfirmWithBlock(Text otp, Text messageID, Text systemAccount,
                                                                    Text systemNo, Text systemUrl, Completion block) {
  // The message id is what the service receives as "txId", the same key the refusal uses.
  postFields(Call::Accept, URLKind::Rest, "/v1/accept",
             {{"systemNo", systemNo}, {"txId", messageID}, {"systemAccount", systemAccount},
              {"systemUrl", systemUrl}, {"otp", otp}},
             std::move(block));
}

void HUE_NetAPIManager::request_RarizozCheckPassHUECancelWithBlock(Text txId, Text systemAccount, Text systemNo,
                                                                   Text /*systemUrl: not sent*/, Completion block) {
  postFields(Call::Refuse, URLKind::Rest, "/v1/refuse",
             {{"systemNo", systemNo}, {"systemAccount", systemAccount}, {"txId", txId}}, std::move(block));
}

void HUE_NetAPIManager::request_ListPushMsgWithBlock(Text deviceId, Completion block) {
  // A Base request, so it does not depend on the configured Rest URL; the alias calls and the list
  // of accounts by device work the same way.
  postFields(Call::ListPush, URLKind::Base, "v1/getPush", {{"deviceId", deviceId}}, std::move(block));
}

void HUE_NetAPIManager::request_QueryDeviceAliasWithBlock(Text deviceId, Text systemNo, Completion block) {
  postFields(Call::QueryDeviceAlias, URLKind::Base, "v1/getDeviceAlias",
             {{"deviceId", deviceId}, {"systemNo", systemNo}}, std::move(block));
}

void HUE_NetAPIManager::request_ChangeDeviceAliasWithBlock(Text deviceId, Text deviceAlias, Text systemNo,
                                                           Completion block) {
  postFields(Call::ChangeDeviceAlias, URLKind::Base, "v1/modifyDeviceAlias",
             {{"deviceId", deviceId}, {"alias", deviceAlias}, {"systemNo", systemNo}}, std::move(block));
}

void HUE_NetAPIManager::request_QueryIsBindWithDeviceWithBlockDeviceId(Text deviceId, Text systemNo,
                                                                       Text systemAccount, Completion block) {
  // Reduced to the reply's "message", with an error beside it if there was one, so the caller
  // reads the binding state from that value.
  postFields(Call::QueryIsBind, URLKind::Rest, "/v1/isBound",
             {{"systemNo", systemNo}, {"deviceId", deviceId}, {"systemAccount", systemAccount}}, std::move(block));
}

void HUE_NetAPIManager::request_QueryAllBindedAccountsWithBlock(Text deviceId, Completion block) {
  postFields(Call::ListBoundAccounts, URLKind::Base, "v1/listByDevice", {{"deviceId", deviceId}}, std::move(block));
}

void HUE_NetAPIManager::request_queryAllBindedDeviceWithBlock(Text systemAccount, Text systemNo, Completion bloock) {
  // No device id is sent: the account alone selects the devices. This is the one call whose
  // reduction looks at "status".
  postFields(Call::RefDevicesByAccount, URLKind::Rest, "/v1/getRefDevicesByAccount",
             {{"systemNo", systemNo}, {"systemAccount", systemAccount}}, std::move(bloock));
}

}  // namespace auth

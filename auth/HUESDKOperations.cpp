// The facade's operations after start-up: each adds this device's id and the
// current one-time code where the service needs them, calls one service
// method and hands the reduced reply on; scanned codes are decoded into a
// bind or an authorisation.
#include "auth/HUESDK.h"

#include <utility>

#include "VsecSecurity/tsc/identity/VSECDevice.h"
#include "VsecSecurity/tsc/codes/VsecTokenGenUtil.h"
#include "auth/HUEAPIClient.h"
#include "auth/HUETSCDecoding.h"
#include "auth/HUE_NetAPIManager.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/RunLoop.h"
#include "platform/uikit/Device.h"

namespace auth {
namespace {

using Text = std::optional<std::string>;
using Block = HUESDK::ResultBlock;

// The device facts and the module's device id belong to the main thread: an
// operation called elsewhere builds its request there (it still returns at
// once).
void onMain(std::function<void()> work) {
  // On the main thread the work runs inline, so the request is built before the operation returns.
  // From any other thread it is queued, and whatever the work captured must stay valid until then,
  // which is why the operations capture by value.
  if (pf::RunLoop::isMainThread()) {
    work();
  } else {
    pf::dispatch::async(pf::dispatch::mainQueue(), std::move(work));
  }
}

// An operation that cannot be sent completes with (nothing, error), on the
// main queue like every other completion. The error names what is missing,
// never a value.
void failAbsent(const Block& block, const std::string& what) {
  // Without a block there is nobody to tell, and nothing is queued.
  if (!block) return;
  pf::ErrorPtr error = pf::Error::withMessage(kHUEClientErrorDomain, kHUEClientErrorAbsentValue, "no " + what);
  // Queued even when already on the main thread, so the caller's code after the operation runs
  // before its block does.
  pf::dispatch::async(pf::dispatch::mainQueue(), [block, error] { block(pf::Value(), error); });
}

// Adapts a caller's block to the network manager's completion type. An empty block is checked for
// when the reply comes, because calling an empty std::function throws; callers may therefore pass
// none.
HUE_NetAPIManager::Completion handOn(Block block) {
  return [block = std::move(block)](pf::Value result, pf::ErrorPtr error) {
    if (block) block(std::move(result), std::move(error));
  };
}

// A follow-up's completion within the decoding: the result when there is
// one, else the error.
Block resultOrError(Block block) {
  return [block = std::move(block)](pf::Value result, pf::ErrorPtr error) {
    if (!block) return;
    // The result decides: an error that comes along with a result is dropped, so the block never
    // sees both. With no result the error is passed on as it came.
    if (!result.isNil()) {
      block(std::move(result), nullptr);
    } else {
      block(pf::Value(), std::move(error));
    }
  };
}

// Shared last step of both authorisation operations. The field builder returns nothing when one of
// its four texts is absent, and then no request leaves the device.
void sendAuthorisation(const Text& otp, const Text& systemNo, const Text& systemAccount, const Text& deviceId,
                       const pf::Value& data, Block block) {
  std::optional<pf::Value> fields = HUETSCDecoding::authorisationFields(otp, systemNo, systemAccount, deviceId, data);
  if (!fields) {
    // Tested in order, so only the first gap is named. With a code and a device id present but no
    // system number, the message is "no system number or account".
    return failAbsent(block, !otp ? "one-time code" : !deviceId ? "device id" : "system number or account");
  }
  HUE_NetAPIManager::sharedManager()->sendVaildate(*fields, handOn(std::move(block)));
}

}  // namespace

// An absent text is simply not a code. This test comes first in decodingWithTSC, whose later steps
// dereference the text.
bool HUESDK::isTSCCode(const Text& text) const { return text && HUETSCDecoding::isTSCCode(*text); }

// Authorises with a data object built here and the facade's own TOKEN() as the one-time code.
// Capturing self keeps the facade alive until the queued work has run; shared_from_this() needs
// the facade to be owned by a shared_ptr.
void HUESDK::authVithSystemAccount(Text systemAccount, Text systemNo, Text description, Text businessInfo,
                                   ResultBlock completeBlock) {
  auto self = shared_from_this();
  onMain([self, systemAccount, systemNo, description, businessInfo, completeBlock] {
    // Only absence is refused; an empty description or business information is sent as it is.
    if (!description || !businessInfo) return failAbsent(completeBlock, "description or business information");
    const Text deviceId = vsec::VSECDevice::deviceId();
    if (!deviceId) return failAbsent(completeBlock, "device id");
    // The device id travels twice: inside this object, which becomes the JSON text of "data", and
    // as a form field of its own.
    const pf::Value data =
        pf::Value::dictionary({{"deviceId", *deviceId}, {"description", *description}, {"businessInfo", *businessInfo}});
    sendAuthorisation(self->TOKEN(), systemNo, systemAccount, deviceId, data, completeBlock);
  });
}

// Authorises with the caller's own code and data object. The code given as tscCode is sent as
// "otp".
void HUESDK::sendVaildateWithSysAccount(Text systemAccount, Text systemNo, Text serialId, Text tscCode,
                                        const pf::Value& data, ResultBlock completeBlock) {
  onMain([systemAccount, systemNo, serialId, tscCode, data, completeBlock] {
    if (!data.isDictionary()) return failAbsent(completeBlock, "data object");
    const Text deviceId = vsec::VSECDevice::deviceId();
    if (!deviceId) return failAbsent(completeBlock, "device id");
    // The caller's dictionary is completed in place.
    data.set("deviceId", *deviceId);
    // Both entries must be set before sendAuthorisation, which turns the dictionary into text;
    // anything added later would not be sent. A serial id such as "a b" gives an empty "txId",
    // while "ab" is sent unchanged.
    data.set("txId", HUETSCDecoding::txId(serialId));
    sendAuthorisation(tscCode, systemNo, systemAccount, deviceId, data, completeBlock);
  });
}

void HUESDK::userBindDeviceWithSystemAccount(Text systemAccount, Text systemNo, ResultBlock completeBlock) {
  onMain([systemAccount, systemNo, completeBlock] {
    // The device id is passed on unchecked because the network manager refuses an absent field
    // itself, with the message "no value for deviceId". The device model serves as the alias of
    // the new binding.
    HUE_NetAPIManager::sharedManager()->request_RarizozAccountBindParamsWithBlock(
        vsec::VSECDevice::deviceId(), systemAccount, systemNo, std::string(kHUEBindSystemUrl),
        pf::Device::current().model(), handOn(completeBlock));
  });
}

void HUESDK::userUnBindDeviceWithSystemAccount(Text systemAccount, Text systemNo, ResultBlock completeBlock) {
  onMain([systemAccount, systemNo, completeBlock] {
    HUE_NetAPIManager::sharedManager()->request_RarizozAccountUNBindParamsWithBlock(
        vsec::VSECDevice::deviceId(), systemAccount, systemNo, handOn(completeBlock));
  });
}

void HUESDK::isBindWithCurrentDeviceWithSystemAccount(Text systemAccount, Text systemNo, ResultBlock completeBlock) {
  onMain([systemAccount, systemNo, completeBlock] {
    // The system number comes before the account here, the reverse of the bind and unbind calls.
    // All are optional strings, so the compiler would not notice a swap.
    HUE_NetAPIManager::sharedManager()->request_QueryIsBindWithDeviceWithBlockDeviceId(
        vsec::VSECDevice::deviceId(), systemNo, systemAccount, handOn(completeBlock));
  });
}

void HUESDK::getRefDevicesByAccountWithSystemAccount(Text systemAccount, Text systemNo, ResultBlock completeBlock) {
  // No device fact is needed, so the request is built on the calling thread without onMain.
  HUE_NetAPIManager::sharedManager()->request_queryAllBindedDeviceWithBlock(systemAccount, systemNo,
                                                                            handOn(std::move(completeBlock)));
}

void HUESDK::getRefAccountsByDevicecompleteBlock(ResultBlock completeBlock) {
  onMain([completeBlock] {
    HUE_NetAPIManager::sharedManager()->request_QueryAllBindedAccountsWithBlock(vsec::VSECDevice::deviceId(),
                                                                                handOn(completeBlock));
  });
}

void HUESDK::preAuthWithSystemNO(Text systemNo, Text systemAccount, ResultBlock completeBlock) {
  // The address and the trusted-device token are passed as present, empty texts. An absent value
  // would make the network manager refuse the whole request.
  HUE_NetAPIManager::sharedManager()->request_QueryPreAuthWithWithSystemNo(
      systemNo, std::string(), systemAccount, std::string(), handOn(std::move(completeBlock)));
}

void HUESDK::getPushcompleteBlock(ResultBlock completeBlock) {
  onMain([completeBlock] {
    HUE_NetAPIManager::sharedManager()->request_ListPushMsgWithBlock(vsec::VSECDevice::deviceId(),
                                                                     handOn(completeBlock));
  });
}

void HUESDK::checkPassHUEConfirmWithBlock(Text otp, Text messageID, Text systemAccount, Text systemNo, Text systemUrl,
                                          ResultBlock completeBlock) {
  // The caller supplies the one-time code here; TOKEN() is not consulted. The message id goes out
  // as "txId".
  HUE_NetAPIManager::sharedManager()->request_RarizozCheckPassHUEConfirmWithBlock(
      otp, messageID, systemAccount, systemNo, systemUrl, handOn(std::move(completeBlock)));
}

void HUESDK::checkPassHUECancelWithBlock(Text txId, Text systemAccount, Text systemNo, Text systemUrl,
                                         ResultBlock block) {
  HUE_NetAPIManager::sharedManager()->request_RarizozCheckPassHUECancelWithBlock(txId, systemAccount, systemNo,
                                                                                 systemUrl, handOn(std::move(block)));
}

void HUESDK::getDeviceAliasWithSystemNo(Text systemNo, ResultBlock completeBlock) {
  onMain([systemNo, completeBlock] {
    HUE_NetAPIManager::sharedManager()->request_QueryDeviceAliasWithBlock(vsec::VSECDevice::deviceId(), systemNo,
                                                                          handOn(completeBlock));
  });
}

void HUESDK::modifyDeviceAliasWithAlias(Text alias, Text systemNo, ResultBlock completeBlock) {
  onMain([alias, systemNo, completeBlock] {
    // The alias precedes the system number in this call, and both are optional strings, so keep
    // the order when editing.
    HUE_NetAPIManager::sharedManager()->request_ChangeDeviceAliasWithBlock(vsec::VSECDevice::deviceId(), alias,
                                                                           systemNo, handOn(completeBlock));
  });
}

// Decodes a scanned code with one service call, then binds or authorises as the reply and the
// code's first three characters tell. For a bind or an authorisation the block hears only the
// outcome of that second request.
void HUESDK::decodingWithTSC(Text tsc, ResultBlock completeBlock) {
  // Any other text ends here without calling the block, so a caller that waits for an answer must
  // test with isTSCCode first.
  if (!isTSCCode(tsc)) return;
  const std::string type = HUETSCDecoding::businessType(*tsc);
  // A code of "005" and twenty more digits gives type "005" and those twenty digits followed by
  // the time text. The time is read now, at the scan, not when the reply arrives.
  const std::string dcCode = HUETSCDecoding::dcCode(*tsc, vsec::VsecTokenGenUtil::getCurrTimeStr());
  auto self = shared_from_this();
  HUE_NetAPIManager::sharedManager()->decodingWithDcCode(
      dcCode, defaultAppId(), [self, type, completeBlock](pf::Value result, pf::ErrorPtr error) {
        // A refused decoding arrives as the whole reply with no error, so it has to be recognised
        // from its content. The type comes from the scanned code, not from the reply.
        const HUETSCDecoding::FollowUp followUp = HUETSCDecoding::followUp(type, result);
        switch (followUp.kind) {
          case HUETSCDecoding::FollowUp::Kind::PassOn:
            // Typically a failed call: no result, and the error that explains it.
            if (completeBlock) completeBlock(result, error);
            return;
          case HUETSCDecoding::FollowUp::Kind::Ignore:
            // The block is not called for other business types, for example a code starting with
            // "001".
            return;
          case HUETSCDecoding::FollowUp::Kind::Fail:
            if (completeBlock) completeBlock(pf::Value(), HUETSCDecoding::failure(result));
            return;
          case HUETSCDecoding::FollowUp::Kind::Bind:
            self->userBindDeviceWithSystemAccount(followUp.systemAccount, followUp.systemNo,
                                                  resultOrError(completeBlock));
            return;
          case HUETSCDecoding::FollowUp::Kind::Authorise:
            // TOKEN() is read after the decoding reply, so the code sent belongs to this moment
            // and not to the scan. The data dictionary was newly made by followUp, so completing
            // it in place leaves the decoding result untouched.
            self->sendVaildateWithSysAccount(followUp.systemAccount, followUp.systemNo, followUp.serialId,
                                             self->TOKEN(), followUp.data, resultOrError(completeBlock));
            return;
        }
      });
}

}  // namespace auth

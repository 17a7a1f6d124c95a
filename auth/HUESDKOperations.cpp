// The facade's operations after start-up: each will add this device's
// identity and the one-time code where the service needs them and call one
// service method. Until they are built, each completes at once on the main
// queue with an error and sends nothing.
#include <utility>

#include "auth/HUEGlobalConf.h"
#include "auth/HUESDK.h"
#include "platform/foundation/Dispatch.h"

namespace auth {
namespace {

void unavailable(HUESDK::ResultBlock block) {
  if (!block) return;
  pf::dispatch::async(pf::dispatch::mainQueue(), [block = std::move(block)] {
    block(pf::Value(), pf::Error::withMessage(HUEGlobalConf::sharedInstance().kNetPath_Code_Base(), -1,
                                              "not available"));
  });
}

}  // namespace

void HUESDK::authVithSystemAccount(Text, Text, Text, Text, ResultBlock completeBlock) {
  unavailable(std::move(completeBlock));
}

void HUESDK::sendVaildateWithSysAccount(Text, Text, Text, Text, const pf::Value&, ResultBlock completeBlock) {
  unavailable(std::move(completeBlock));
}

void HUESDK::userBindDeviceWithSystemAccount(Text, Text, ResultBlock completeBlock) {
  unavailable(std::move(completeBlock));
}

void HUESDK::userUnBindDeviceWithSystemAccount(Text, Text, ResultBlock completeBlock) {
  unavailable(std::move(completeBlock));
}

void HUESDK::isBindWithCurrentDeviceWithSystemAccount(Text, Text, ResultBlock completeBlock) {
  unavailable(std::move(completeBlock));
}

void HUESDK::getRefDevicesByAccountWithSystemAccount(Text, Text, ResultBlock completeBlock) {
  unavailable(std::move(completeBlock));
}

void HUESDK::getRefAccountsByDevicecompleteBlock(ResultBlock completeBlock) { unavailable(std::move(completeBlock)); }

void HUESDK::preAuthWithSystemNO(Text, Text, ResultBlock completeBlock) { unavailable(std::move(completeBlock)); }

void HUESDK::getPushcompleteBlock(ResultBlock completeBlock) { unavailable(std::move(completeBlock)); }

void HUESDK::checkPassHUEConfirmWithBlock(Text, Text, Text, Text, Text, ResultBlock completeBlock) {
  unavailable(std::move(completeBlock));
}

void HUESDK::checkPassHUECancelWithBlock(Text, Text, Text, Text, ResultBlock block) { unavailable(std::move(block)); }

void HUESDK::getDeviceAliasWithSystemNo(Text, ResultBlock completeBlock) { unavailable(std::move(completeBlock)); }

void HUESDK::modifyDeviceAliasWithAlias(Text, Text, ResultBlock completeBlock) {
  unavailable(std::move(completeBlock));
}

void HUESDK::decodingWithTSC(Text, ResultBlock) {}

bool HUESDK::isTSCCode(const Text&) const { return false; }

}  // namespace auth

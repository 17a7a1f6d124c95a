// The device-binding check that the purchase pages make before an e-wallet
// operation (`getBindWithCurrentDevice`, BasePurchaseViewController) and the
// unbinding the account pages offer (`unband`, BaseMineViewController), both
// through the authorisation SDK for the signed-in account.
//
// The check answers the page's call with a text although the SDK answers on
// the main queue later: the page's thread waits for that answer, up to
// kWaitTimeout of pf::Clock time. The answer is "ture" (so spelt: the pages
// compare against it) only when the SDK brought a message and no error;
// anything else (no reply, an error with or without a message, no answer in
// time) shows "请先绑定安全盾" and answers "false", the alert first. A call on
// the main thread could never see the SDK's answer: it is answered "false" at
// once, without asking. Every call asks the service again; an answer that
// comes after its call gave up is dropped.
#pragma once

#include <chrono>

namespace app {

struct DeviceBinding {
  static constexpr const char* kBound = "ture";
  static constexpr const char* kNotBound = "false";
  static constexpr const char* kNotBoundMessage = "请先绑定安全盾";
  static constexpr const char* kUnbindFailedMessage = "解绑失败";
  static constexpr std::chrono::seconds kWaitTimeout{10};
};

}  // namespace app

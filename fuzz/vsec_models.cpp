// The security SDK's seven request models reading a reply text: no crash;
// a rejected reply gives nil with an error of the model's family (device
// service: "VOVDeviceIdErrorDomain" -1, authority service: "" 100) and a
// message; a device-service success is a dictionary of its result keys in
// order; the pay-code model shows one alert exactly for a JSON object reply.
#include "VsecSecurity/net/VOVBindUserModel.h"
#include "VsecSecurity/net/VOVCheckAlgorithmModel.h"
#include "VsecSecurity/net/VOVCheckScanCodeModel.h"
#include "VsecSecurity/net/VOVDeviceIDModel.h"
#include "VsecSecurity/net/VOVValidate.h"
#include "VsecSecurity/net/VSECQueryDeviceIdModel.h"
#include "VsecSecurity/net/VSECScanHistoryListModel.h"
#include "fuzz/FuzzSupport.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/RunLoop.h"
#include "platform/uikit/AlertView.h"

namespace {

void checkRejection(const pf::Value& result, const pf::ErrorPtr& error, bool device) {
  if (!error) return;
  fuzz::check(result.isNil(), "a rejected reply gives no result");
  fuzz::check(error->domain() == (device ? "VOVDeviceIdErrorDomain" : ""), "the model's error domain");
  fuzz::check(error->code() == (device ? -1 : 100), "the model's error code");
  fuzz::check(error->userInfo().get(pf::kLocalizedDescriptionKey).isString(), "the error carries a message");
}

void checkDevice(vsec::HMResponseCheckPolicy& model, const std::string& text, const char* first,
                 const char* second) {
  pf::ErrorPtr error;
  pf::Value result = model.objectWithResponseString(text, &error);
  checkRejection(result, error, true);
  if (!error) {
    fuzz::check(result.isDictionary(), "a device-service result is a dictionary");
    std::vector<std::string> keys = result.keys();
    fuzz::check(keys.size() <= 2 && (keys.empty() || keys[0] == first) && (keys.size() < 2 || keys[1] == second),
                "the result keys in order");
  }
  pf::Value again = model.objectWithResponseString(text, nullptr);  // no error out-argument
  fuzz::check(again == result, "the same reply reads the same");
}

void checkAuthority(vsec::HMResponseCheckPolicy& model, const std::string& text) {
  pf::ErrorPtr error;
  pf::Value result = model.objectWithResponseString(text, &error);
  checkRejection(result, error, false);
  (void)model.objectWithResponseString(text, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::silenceLogs();
  const std::string text(reinterpret_cast<const char*>(data), size);
  static auto deviceId = std::make_shared<vsec::VOVDeviceIDModel>();
  static auto query = std::make_shared<vsec::VSECQueryDeviceIdModel>();
  static auto bind = std::make_shared<vsec::VOVBindUserModel>();
  static auto history = std::make_shared<vsec::VSECScanHistoryListModel>();
  static auto algorithm = std::make_shared<vsec::VOVCheckAlgorithmModel>();
  static auto validate = std::make_shared<vsec::VOVValidate>();
  static auto scan = std::make_shared<vsec::VOVCheckScanCodeModel>();

  checkDevice(*deviceId, text, "deviceId", "uuid");
  checkDevice(*query, text, "simulator", "validDid");
  checkAuthority(*bind, text);
  checkAuthority(*history, text);
  checkAuthority(*algorithm, text);
  checkAuthority(*scan, text);

  pf::ErrorPtr error;
  pf::Value result = validate->objectWithResponseString(text, &error);
  checkRejection(result, error, false);
  pf::JSONReadOptions options;
  options.allowFragments = true;
  const bool object = pf::JSONSerialization::read(text, nullptr, options).isDictionary();
  fuzz::check(pf::AlertRegistry::count() == (object ? 1u : 0u), "one alert for each object reply");
  while (pf::AlertRegistry::tap(0)) {
  }
  // The dismissed alert's last call waits for the next turn of the main loop.
  pf::RunLoop::main().runMode(pf::RunLoop::kDefaultMode, 0);
  return 0;
}

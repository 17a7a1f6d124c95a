#include "sim/appserver/internal/AppServerOrderDocuments.h"

namespace sim::appserver_internal {

namespace {

constexpr const char* kDeliveryKeys[] = {"deliveryProvince", "deliveryCity",     "deliveryArea",
                                         "deliveryAddress",  "deliveryMobile",   "deliveryPostCode",
                                         "deliveryPhone",    "deliveryName"};

bool textOrAbsent(const Json& doc, const char* key) { return !doc.contains(key) || doc[key].is_string(); }

}  // namespace

std::string checkOrderDocument(const Json& doc, bool registration) {
  if (!doc.contains("consumeAgent") || doc["consumeAgent"] != true) return "consumeAgent must be true";
  const auto delivery = doc.contains("deliveryType") ? wholeNumber(doc["deliveryType"]) : std::nullopt;
  if (!delivery || *delivery < 1 || *delivery > 3) return "deliveryType must be 1, 2 or 3";

  for (const char* key : {"province", "city", "district", "address", "postCode", "telephone", "mobilePhone",
                          "contactPerson"}) {
    if (!textOrAbsent(doc, key)) return std::string(key) + " must be a text";
  }
  if (registration) {
    if (doc.contains("transferList")) return "no transfers with a registration";
    std::size_t present = 0;
    for (const char* key : kDeliveryKeys) {
      if (!textOrAbsent(doc, key)) return std::string(key) + " must be a text";
      if (doc.contains(key)) ++present;
    }
    const std::size_t wanted = *delivery == 1 ? std::size(kDeliveryKeys) : 0;
    if (present != wanted) return "delivery keys wanted only, and all, with delivery 1";
    return {};
  }

  if (*delivery == 3) {
    for (const char* key : {"province", "city", "district"}) {
      if (doc.contains(key)) return std::string(key) + " not wanted with delivery 3";
    }
  }
  if (*delivery == 2 && (!doc.contains("stockiestId") || !identifier(doc["stockiestId"]))) {
    return "stockiestId wanted with delivery 2";
  }
  if (doc.contains("transferList")) {
    const Json& transfers = doc["transferList"];
    if (!transfers.is_array() || transfers.empty()) return "transferList must list transfers";
    for (const Json& t : transfers) {
      if (!t.is_object() || !t.contains("dispatchPeriod") || !t.contains("dispatchPV") ||
          !identifier(t["dispatchPeriod"]) || !number(t["dispatchPV"])) {
        return "malformed transfer";
      }
    }
    if (wholeNumber(doc["orderType"]) != 2) return "a transfer is order type 2";
  }
  return {};
}

}  // namespace sim::appserver_internal

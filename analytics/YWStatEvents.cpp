/*
 * Writes the keys that set each event kind apart, into the dictionary that
 * YWStatEvent::toJsonString has already filled with the common ones. Most values come from the
 * event's own fields, but the addition and account events read the configuration, and the monitor
 * event also asks for the environment and the network kind. Optional texts mostly go through
 * YWStatPutText, so nil means an absent key. Some encoders also change the event's data, so
 * encoding is not a pure read.
 */
#include "analytics/YWStatEvents.h"

#include "analytics/YWStatConfig.h"
#include "analytics/YWStatHelper.h"
#include "analytics/YWStatReachability.h"

namespace analytics {

// Wi-Fi is asked first and so wins if both answer yes. A nil result makes callers leave "cn" out.
Text YWStatNetworkKind() {
  std::shared_ptr<YWStatReachability> reachability =
      YWStatReachability::reachabilityForInternetConnection();
  if (!reachability) return std::nullopt;
  if (reachability->isReachableViaWiFi()) return std::string("WIFI");
  if (reachability->isReachableViaWWAN()) return std::string("CellNetwork");
  return std::nullopt;
}

void YWStatPageView::encode(const pf::Value& dict) {
  // A nil page is still reported, as "", so "pi" is present in every page view.
  dict.set("pi", pf::Value(page.value_or("")));
  dict.set("du", pf::Value(static_cast<std::uint64_t>(duration)));
  // Two nil texts also compare equal, so a view with neither page nor refer reports "-" as its
  // refer.
  if (page == refer) refer = std::string("-");
  YWStatPutText(dict, "rf", refer);
}

void YWStatCustomEvent::encode(const pf::Value& dict) {
  dict.set("ei", pf::Value(eventID.value_or("")));
  if (!args.isNil()) dict.set("ar", args);
  if (!kvs.isNil()) dict.set("kv", kvs);
  // A duration of 0 means not measured and leaves the key out, unlike the page view, which writes
  // its 0.
  if (duration != 0) dict.set("du", pf::Value(static_cast<std::int32_t>(duration)));
}

void YWStatAdditionEvent::encode(const pf::Value& dict) {
  YWStatPutText(dict, "im", YWStatConfig::getInstance().im());
}

void YWStatAccountEvent::encode(const pf::Value& dict) {
  // The fields are fetched in one call and kept in a local copy, and both places that report the
  // account use that copy.
  const YWStatConfig::Account account = YWStatConfig::getInstance().accountFields();
  pf::Value acc = pf::Value::dictionary();
  YWStatPutText(acc, "a", account.account);
  acc.set("t", pf::Value(static_cast<std::int32_t>(account.type)));
  YWStatPutText(acc, "e", account.ext);
  YWStatPutText(dict, "im", account.account);
  dict.set("acc", acc);
}

void YWStatMonitorStatEvent::encode(const pf::Value& dict) {
  // Returning here does not cancel the event: toJsonString still produces it with the common keys
  // alone.
  if (!stat || !stat->interface) return;
  dict.set("na", pf::Value(*stat->interface));
  dict.set("rq", pf::Value(static_cast<std::int32_t>(stat->requestPackageSize)));
  dict.set("rp", pf::Value(static_cast<std::int32_t>(stat->responsePackageSize)));
  dict.set("tm", pf::Value(static_cast<std::int32_t>(stat->consumedMilliseconds)));
  dict.set("rc", pf::Value(stat->returnCode));
  // Writes to the shared record, so whoever else holds the same stat sees the 1 as well.
  if (stat->sampling == 0) stat->sampling = 1;
  dict.set("sp", pf::Value(static_cast<std::int32_t>(stat->sampling)));
  dict.set("rt", pf::Value(stat->resultType));
  dict.set("op", pf::Value(YWStatHelper::getInstance().getEnv()->mccmnc));
  YWStatPutText(dict, "cn", YWStatNetworkKind());
}

void YWStatGameUserEvent::encode(const pf::Value& dict) {
  YWStatPutText(dict, "gid", uid);
  YWStatPutText(dict, "wod", world);
  YWStatPutText(dict, "lev", level);
}

// "op" and "cn" come from the event's own fields here, not from the environment or
// YWStatNetworkKind as in the monitor event.
void YWStatTestSpeedEvent::encode(const pf::Value& dict) {
  YWStatPutText(dict, "sp", sp);
  YWStatPutText(dict, "op", op);
  YWStatPutText(dict, "cn", cn);
}

}  // namespace analytics

/*
 * Encodes the two events that carry the environment. Both call putEnvironment, which reads the
 * helper's shared record and asks afresh for the channel and the network kind. The session event
 * nests the result as a dictionary, while the error event adds its own keys first and then turns
 * the whole into JSON text. Both run as the last step of YWStatEvent::toJsonString, on a
 * dictionary that already holds the common keys.
 */
#include "analytics/YWStatEnvEvents.h"

#include "analytics/YWStatConfig.h"
#include "analytics/YWStatDataConfig.h"
#include "analytics/YWStatEvents.h"
#include "analytics/YWStatHelper.h"
#include "platform/foundation/Text.h"

namespace analytics {
namespace {

// The environment keys that both events write; `session` selects the
// session-environment event's rules ("wf" only there).
void putEnvironment(const pf::Value& into, bool session) {
  YWStatHelper& helper = YWStatHelper::getInstance();
  std::shared_ptr<const YWStatEnv> env = helper.getEnv();
  // The record holds every text (nothing is nil), so the "if non-nil" and
  // "always" rules write the same keys.
  into.set("pl", pf::Value(env->platform));
  into.set("tz", pf::Value(env->timezone));
  into.set("ov", pf::Value(env->os_version));
  into.set("av", pf::Value(env->app_version));
  into.set("os", pf::Value(2));
  into.set("sv", pf::Value(env->sdk_version));
  into.set("lg", pf::Value(env->language));
  into.set("sr", pf::Value(env->resolution));
  into.set("op", pf::Value(env->mccmnc));
  into.set("md", pf::Value(env->devicename));
  into.set("mf", pf::Value(env->modulename));
  // The value is itself a JSON text made by getJson, so it appears as a string inside the event
  // and not as a nested object.
  if (session) into.set("wf", pf::Value(helper.fetchSSIDInfo()));
  YWStatPutText(into, "ch", YWStatConfig::getInstance().channel());
  YWStatPutText(into, "cn", YWStatNetworkKind());
}

// 0 stands for no user record. The call is more than a read: getUser may update the user type and
// store the record before it answers.
std::int32_t userType() {
  std::shared_ptr<const YWStatUser> user = YWStatHelper::getInstance().getUser();
  return user ? static_cast<std::int32_t>(user->userType) : 0;
}

}  // namespace

// Cuts just before the newline that ends the last kept line. With "a\nb\nc" and 2 lines, the finds
// hit positions 1 and 3, and the first 3 characters, "a\nb", are returned. Text with fewer
// newlines than that comes back whole, as it does for 0 lines.
std::string YWStatFirstLines(const std::string& text, std::size_t lines) {
  std::size_t pos = 0;
  for (std::size_t kept = 0; kept < lines; ++kept) {
    pos = text.find('\n', pos);
    if (pos == std::string::npos) return text;
    if (kept + 1 == lines) return text.substr(0, pos);
    ++pos;
  }
  return text;
}

void YWStatSessionEnv::encode(const pf::Value& dict) {
  pf::Value ev = pf::Value::dictionary();
  // Attached while still empty: a dictionary Value shares its container, so the keys added next
  // also appear under "ev".
  dict.set("ev", ev);
  putEnvironment(ev, true);
  // toJsonString leaves "ut" out for type 2, so it has to be written here.
  dict.set("ut", pf::Value(userType()));
  if (YWStatDataConfigHolder* holder = YWStatDataConfigHolder::getInstance()) {
    holder->encode(dict);
  } else {
    // Before the holder exists there is no record of either kind.
    dict.set("cfg", pf::Value::dictionary({{"1", pf::Value::dictionary()},
                                           {"2", pf::Value::dictionary()}}));
  }
}

void YWStatErrorEvent::encode(const pf::Value& dict) {
  YWStatConfig& config = YWStatConfig::getInstance();
  if (error) dict.set("er", pf::Value(YWStatFirstLines(*error)));
  dict.set("ea", pf::Value(static_cast<std::int32_t>(attr)));
  pf::Value inner = pf::Value::dictionary();
  putEnvironment(inner, false);
  dict.set("ut", pf::Value(userType()));
  YWStatPutText(inner, "cui", config.customerUserID());
  inner.set("ui", pf::Value(YWStatHelper::getInstance().getEnv()->deviceid));
  YWStatPutText(inner, "im", config.account());
  // Same key as the line before: a non-nil im() replaces the account, and a nil one leaves the
  // account in place.
  YWStatPutText(inner, "im", config.im());
  YWStatPutText(inner, "pcn", processName);
  // The memory and disk figures are held as decimal texts and written as numbers. A nil text
  // leaves its key out.
  if (availableMemory) inner.set("fram", pf::Value(pf::text::integerValue(*availableMemory)));
  if (freeDiskSpace) inner.set("from", pf::Value(pf::text::integerValue(*freeDiskSpace)));
  // Must come after the last change to inner, because the text is a snapshot. The receiver has to
  // parse "errkv" a second time.
  dict.set("errkv", pf::Value(YWStatHelper::getJson(inner)));
}

}  // namespace analytics

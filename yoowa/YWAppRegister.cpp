/*
 * Registers the app by merging its record into the shared registry, and ties the statistics to the
 * same call. registerApp first starts the statistics, then rebuilds this app's record inside one
 * pasteboard update, carrying over the other apps' records and its own first launch time. The
 * statistics key is kept in the runtime object, where the background event later finds it, so
 * startStat has to run before that event can carry a key. A failed registry write does not undo
 * the start of the statistics.
 */
#include "yoowa/YWAppRegister.h"

#include <fstream>
#include <iterator>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/SequenceChecker.h"
#include "platform/foundation/Text.h"
#include "platform/uikit/UIKitConstants.h"
#include "yoowa/YWStat.h"
#include "yoowa/YoowaApiUtil.h"
#include "yoowa/internal/Limits.h"
#include "yoowa/internal/Runtime.h"

namespace yoowa {
namespace {

constexpr const char* kContentType = "content";
constexpr const char* kBackgroundEvent = "onBackground_YW";

// Returns nil when the file cannot be opened. An empty file gives empty data, which is not nil, so
// the caller does not go on to its fallback icon.
Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  pf::Data data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return data;
}

bool debugEnable() { return YWStat::current()->debugEnable(); }

// The registry held as "content" by the board's first item (nil when none
// or not a dictionary).
pf::Value registryFromItems(const std::vector<pf::Pasteboard::Item>& items) {
  // Only the first item counts, and its first "content" entry decides: if that is no dictionary
  // the result is nil, without a look at later entries.
  if (items.empty()) return pf::Value();
  for (const auto& [type, data] : items.front()) {
    if (type != kContentType) continue;
    pf::Value registry = YoowaApiUtil::propertyListFromData(data);
    return registry.isDictionary() ? registry : pf::Value();
  }
  return pf::Value();
}

}  // namespace

bool YWAppRegister::registerApp(const Text& appId) {
  PF_DCHECK_ON_MAIN_THREAD();
  return registerApp(appId, std::nullopt);
}

bool YWAppRegister::registerApp(const Text& appId, const Text& description) {
  PF_DCHECK_ON_MAIN_THREAD();
  // Tested before anything else, so a nil id neither starts the statistics nor touches the board.
  if (!appId) return false;
  startStat(appId);
  // The board is had, made persistent and given the new registry in one
  // write of its file (the Yoowa app reads only the end state).
  bool written = false;
  auto board = pf::Pasteboard::updatePersistent(
      getRegisterPasteboardName(), [&](std::vector<pf::Pasteboard::Item>& items) {
        // Without a readable registry this stays empty, and the board then ends up with this app's
        // record alone.
        pf::Dictionary registry;
        pf::Value current = registryFromItems(items);
        if (current.isDictionary()) registry = *current.copy().dictionaryRef();
        // The old record is passed in for its first launch time only. All else is built anew, so a
        // description given earlier disappears unless it is given again.
        pf::Dictionary record = buildAppDictionary(appId, registry.get(*appId));
        // A description over the limit is left out, not shortened, and the registration still
        // succeeds.
        if (description && !description->empty() &&
            limits::length(description) <= limits::kAppDescription) {
          record.set("appDescriptionSDK", pf::Value(*description));
        }
        registry.set(*appId, pf::Value(std::move(record)));
        Bytes data = YoowaApiUtil::dataFromPropertyList(pf::Value(std::move(registry)));
        // Unserialisable: the board stays as it was (made and persistent).
        if (!data) return false;
        // Replaces the whole item list: other items, and other types in the first item, do not
        // survive.
        items = {pf::Pasteboard::Item{{kContentType, *data}}};
        written = true;
        return true;
      });
  // Both are needed: a board can come back although the lambda declined to write, and then written
  // is still false.
  return board && written;
}

// Each call restarts the statistics with the given id, but the observer is added once per runtime
// object; a second one would report every background entry twice.
void YWAppRegister::startStat(const Text& appId) {
  PF_DCHECK_ON_MAIN_THREAD();
  YWStatLink::startWithAppkey(appId);
  Runtime& rt = runtime();
  if (rt.backgroundObserverAdded) return;
  rt.backgroundObserverAdded = true;
  // The lambda captures nothing and looks up the key when it fires, so after a registration under
  // another id the event carries the new key.
  rt.backgroundToken = pf::NotificationCenter::defaultCenter().addObserver(
      &rt, pf::kApplicationDidEnterBackgroundNotification, nullptr,
      [](const pf::Notification&) { DidEnterBackground(); });
}

void YWAppRegister::DidEnterBackground() {
  PF_DCHECK_ON_MAIN_THREAD();
  YWStatLink::onBackground();
}

pf::Value YWAppRegister::getRegisterDictionary(const std::shared_ptr<pf::Pasteboard>& board) {
  if (!board) return pf::Value();
  return registryFromItems(board->items());
}

Text YWAppRegister::getIconString() {
  pf::Bundle& bundle = pf::Bundle::main();
  pf::Value info = bundle.infoDictionary();
  if (!info.isDictionary() || info.dictionaryRef()->empty()) {
    return std::nullopt;
  }
  bool twoX = YoowaApiUtil::is2xScreen();
  std::string defaultName = twoX ? "Icon@2x.png" : "Icon.png";
  std::string name;
  pf::Value files = info.get("CFBundleIconFiles");
  if (files.isArray()) {
    if (files.count() == 0) {
      name = defaultName;
    } else {
      bool found = false;
      for (std::size_t i = 0; i < files.count() && !found; ++i) {
        std::string candidate = files.at(i).stringValue();
        bool has2x = candidate.find("@2x") != std::string::npos;
        // The comma makes both assignments depend on the condition, and found ends the loop, so
        // the first match wins.
        if (has2x == twoX) name = candidate, found = true;
      }
      if (!found) name = files.at(files.count() - 1).stringValue();
    }
  } else {
    pf::Value file = info.get("CFBundleIconFile");
    name = file.isString() ? file.string() : defaultName;
  }
  return bundle.resourcePath() + "/" + name;
}

pf::Dictionary YWAppRegister::buildAppDictionary(const Text& appId,
                                                 const pf::Value& oldAppDictionary) {
  pf::Dictionary record;
  pf::Bundle& bundle = pf::Bundle::main();
  Bytes icon;
  if (Text path = getIconString()) icon = readFile(*path);
  // Covers both a nil path and a chosen file that could not be opened. If this fails too, the
  // record simply has no icon.
  if (!icon) icon = readFile(bundle.resourcePath() + "/Icon.png");
  if (icon) record.set("appIcon", pf::Value(*icon));
  pf::Value identifier = bundle.objectForInfoDictionaryKey("CFBundleIdentifier");
  if (identifier.isString()) record.set("appIdentifier", identifier);
  pf::Value display = bundle.objectForInfoDictionaryKey("CFBundleDisplayName");
  pf::Value name = bundle.objectForInfoDictionaryKey("CFBundleName");
  // An empty display name is passed over in favour of the bundle name; with neither, the record
  // has no name.
  if (display.isString() && !display.string().empty()) {
    record.set("appName", display);
  } else if (name.isString()) {
    record.set("appName", name);
  }
  // Whole seconds as decimal text: 1700000000.9 becomes "1700000000". Going through 64 bits first
  // keeps the narrowing to 32 bits well defined.
  std::string now = pf::text::format(
      "%u", static_cast<std::uint32_t>(static_cast<std::int64_t>(pf::Clock::now())));
  pf::Value first =
      oldAppDictionary.isDictionary() ? oldAppDictionary.get("firstLaunchTime") : pf::Value();
  // An earlier value is kept as it was found; on the first registration both times are the same.
  record.set("firstLaunchTime", first.isNil() ? pf::Value(now) : first);
  record.set("laststLaunchTime", pf::Value(now));
  if (appId) record.set("appID", pf::Value(*appId));
  return record;
}

// The id "demo" gives "IYWOPdemo"; nil gives a warning in the log and nil, which the callers pass
// on.
Text YWStatLink::ConvertYWappkey(const Text& appId) {
  if (!appId) {
    pf::log("[WARN]appkey is nil");
    return std::nullopt;
  }
  Text key = "IYWOP" + *appId;
  if (debugEnable()) pf::logf("YWappkey:%s", key->c_str());
  return key;
}

void YWStatLink::startWithAppkey(const Text& appId) {
  Runtime& rt = runtime();
  // Stored as well as passed on, because onBackground and appkey() read it from the runtime later.
  rt.statAppkey = ConvertYWappkey(appId);
  if (debugEnable()) pf::logf("YWStatLink appkey :%s", rt.statAppkey.value_or("(null)").c_str());
  YWStat::current()->startWithAppkey(rt.statAppkey);
}

void YWStatLink::onBackground() {
  // A reference into the runtime object, so that object must not be reset before this method
  // returns.
  const Text& key = runtime().statAppkey;
  if (debugEnable()) pf::logf("onBackground appkey :%s", key.value_or("(null)").c_str());
  YWStat::current()->trackCustomKeyValueEvent(std::string(kBackgroundEvent), pf::Value(), key,
                                              true);
}

Text YWStatLink::appkey() { return runtime().statAppkey; }

}  // namespace yoowa

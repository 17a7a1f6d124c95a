/*
 * Passes the game layer's calls on to the crash reporter and to UnityCrashSwitch, and keeps a
 * dictionary of callbacks by key. addCallback writes the entries and callbackForKey reads them
 * back, both under mutex_. trimStackTrace uses no instance state; it formats frames that
 * UnityUncaughtException has matched.
 */
#include "Zod/crashhandler/Unity.h"

#include <exception>

#include "Zod/crashhandler/CrashReporter.h"
#include "Zod/crash/UnityUncaughtException.h"
#include "platform/foundation/Log.h"
#include "Zod/ZodRuntime.h"

namespace zod {

Unity& Unity::sharedInstance() {
  // The shared_ptr is a temporary, so the returned reference relies on the runtime holding the
  // instance.
  return *ZodRuntime::current().shared<Unity>([] { return std::shared_ptr<Unity>(new Unity()); });
}

bool Unity::isCrashAutoThrow() const { return UnityCrashSwitch::current().autoThrow.load(); }
void Unity::setCrashAutoThrow(bool on) { UnityCrashSwitch::current().autoThrow.store(on); }

void Unity::initSDK(const std::string& appId) { CrashReporter::sharedInstance().installWithAppId(appId); }

void Unity::addCallback(const std::optional<std::string>& function, const std::optional<std::string>& object,
                        const std::optional<std::string>& key) {
  try {
    pf::MutexLock lock(mutex_);
    if (!dictCallback_.isDictionary()) dictCallback_ = pf::Value::dictionary();
    if (!function || !object || !key) return;
    dictCallback_.set(*key, pf::Value::dictionary({{"gameObject", *object}, {"callbackFunction", *function}}));
  } catch (const std::exception& e) {
    // The error ends here as a log line; the caller is not told that the key was not stored.
    pf::log(std::string("Fail to add callback.\n") + e.what());
  }
}

std::optional<std::vector<std::string>> Unity::callbackForKey(const std::optional<std::string>& key) const {
  try {
    pf::MutexLock lock(mutex_);
    if (!key || !dictCallback_.isDictionary()) return std::nullopt;
    const pf::Value entry = dictCallback_.get(*key);
    if (!entry.isDictionary()) return std::nullopt;
    const pf::Value object = entry.get("gameObject");
    const pf::Value function = entry.get("callbackFunction");
    // Object first, the reverse of addCallback's parameters. A part that is not text becomes "",
    // so a found entry has two elements.
    return std::vector<std::string>{object.isString() ? object.string() : std::string(),
                                    function.isString() ? function.string() : std::string()};
  } catch (const std::exception& e) {
    pf::log(std::string("Fail to get callback.\n") + e.what());
    return std::nullopt;
  }
}

pf::Value Unity::dictCallback() const {
  pf::MutexLock lock(mutex_);
  return dictCallback_;
}

void Unity::reportExceptionWithName(const std::string&, const std::string&, const std::string&) {
  pf::log("This methos not impl");
}

std::vector<std::string> Unity::trimStackTrace(const std::optional<std::string>& stackTrace) {
  std::vector<std::string> lines;
  for (const auto& match : UnityUncaughtException::matchStackTrace(stackTrace)) {
    std::string line = match.method.value_or("");
    // "Run ()" with file "a.cs" and line "12" gives "Run () a.cs:12"; for an unknown file the line
    // number still follows, as "Run ():12".
    if (match.file && *match.file != "<filename unknown>") line += " " + *match.file;
    if (match.line) line += ":" + *match.line;
    lines.push_back(line + "\n");
  }
  return lines;
}

}  // namespace zod

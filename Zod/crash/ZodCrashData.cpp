/*
 * Keeps the crash record's session events, user values, scene values, exception and thread stacks
 * under one lock, and mirrors the first four of these into a crash slot as ready-made bytes. The
 * methods here that change events, user values or scene values create a Republish guard before
 * they lock; on return the lock is released first and the guard then publishes the new state. The
 * exception is published only if it is a game-engine one. crashStack picks the stack text to
 * report from whichever source fits the exception.
 */
#include "Zod/crash/ZodCrashData.h"

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <mutex>
#include <typeinfo>

#include "Zod/ZodRuntime.h"
#include "Zod/ZodConsoleLog.h"
#include "Zod/crash/UnityUncaughtException.h"
#include "Zod/crash/internal/ZodCrashCapture.h"
#include "Zod/crash/internal/ZodCrashSlots.h"
#include "Zod/crash/ZodCustomizedException.h"
#include "platform/foundation/Text.h"

namespace zod {
namespace {

// Room a game-engine exception takes in the record values' slot.
constexpr std::size_t kMaxGameTextBytes = 8u << 10;
constexpr std::size_t kMaxGameStackBytes = 128u << 10;

// True when the text holds nothing but white space and line ends.
bool isBlankText(const std::string& text) {
  // U16_NEXT reads a surrogate pair as one character and moves the index by one or two units.
  // Empty text counts as blank, as the loop never runs.
  const std::u16string units = pf::text::toUtf16(text);
  for (std::size_t i = 0; i < units.size();) {
    UChar32 c;
    U16_NEXT(units.data(), i, units.size(), c);
    if (!u_isUWhiteSpace(c)) return false;
  }
  return true;
}

// Scene keys: letters and digits only, the whole key.
bool isSceneKey(const std::string& key) {
  static const icu::RegexPattern* pattern = [] {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    icu::RegexPattern* p =
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8("[A-Z0-9a-z]+"), 0, parseError, status);
    return U_SUCCESS(status) ? p : nullptr;
  }();
  if (pattern == nullptr) return false;
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString input = icu::UnicodeString::fromUTF8(key);
  std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(input, status));
  if (U_FAILURE(status)) return false;
  // matches() requires the pattern to cover the entire key: "level2" passes, "level_2" and "" do
  // not.
  const bool whole = matcher->matches(status);
  return U_SUCCESS(status) && whole;
}

// Lengths are counted in UTF-16 units, and a text of exactly the limit is still accepted.
bool outOfLength(const std::string& key, const std::string& value) {
  return pf::text::utf16Length(key) > ZodCrashData::kMaxKeyLength ||
         pf::text::utf16Length(value) > ZodCrashData::kMaxValueLength;
}

}  // namespace

// Re-publishes the shared record's values once the change is done (after
// the lock of the changing operation is released).
struct ZodCrashData::Republish {
  // Has to be declared before the MutexLock: locals are destroyed in reverse order, so publishing
  // starts only after the unlock. Early returns publish as well, with unchanged values.
  ZodCrashData* record;
  ~Republish() {
    // Only the shared record may write the slot; a separate record would otherwise overwrite its
    // values.
    if (record == &expData()) record->publishValues();
  }
};

void ZodCrashData::publishValues() const {
  const std::vector<std::string> events = sessionEvents();
  const StringMap users = userMaps();
  const StringMap scenes = sceneData();
  // A game-engine exception rides along, so that a SIGABRT it raises saves
  // it (printed once, here, outside the crash).
  const auto game = std::dynamic_pointer_cast<UnityUncaughtException>(exp());
  const CrashException* gameException = game.get();
  // The exact type is compared, so a class derived from UnityUncaughtException does not count as
  // one.
  const bool isGame = gameException && typeid(*gameException) == typeid(UnityUncaughtException);
  const std::string gameStack = isGame ? game->printCallStack() : std::string();
  ZodCrashSlots::shared().publish(ZodCrashSlots::kRecordValues, [&](raw::RawWriter& out) {
    if (isGame) {
      out.text(raw::kGameExceptionName, game->name, kMaxGameTextBytes);
      out.text(raw::kGameExceptionReason, game->reason, kMaxGameTextBytes);
      out.text(raw::kGameExceptionStack, gameStack, kMaxGameStackBytes);
    }
    // The limit is in bytes here. One UTF-16 unit takes at most 3 bytes in UTF-8, so a text that
    // passed the length check fits in three times its limit.
    for (const std::string& event : events) out.text(raw::kSessionEvent, event, kMaxSessionEventLength * 3);
    for (const auto& [key, value] : users) {
      // Each key is followed at once by its value; this order is what ties the two together.
      out.text(raw::kUserKey, key, kMaxKeyLength * 3);
      out.text(raw::kUserValue, value, kMaxValueLength * 3);
    }
    for (const auto& [key, value] : scenes) {
      out.text(raw::kSceneKey, key, 1024);
      out.text(raw::kSceneValue, value, kMaxValueLength * 3);
    }
  });
}

ZodCrashData& ZodCrashData::expData() {
  return *ZodRuntime::current().shared<ZodCrashData>([] { return std::make_shared<ZodCrashData>(); });
}

void ZodCrashData::appendSessionEvent(const std::optional<std::string>& text) {
  const Republish republish{this};
  // Text that is too long is dropped whole, not cut.
  if (!text || isBlankText(*text) || pf::text::utf16Length(*text) > kMaxSessionEventLength) return;
  pf::MutexLock lock(mutex_);
  if (sessionEvents_.size() >= kMaxSessionEvents) {
    // Removes the oldest events to leave room for one more. Were the limit 10, with 10 stored, 10
    // - 10 + 1 = 1 event would go and the new one would bring the count back to 10.
    sessionEvents_.erase(sessionEvents_.begin(),
                         sessionEvents_.begin() + static_cast<std::ptrdiff_t>(
                                                      sessionEvents_.size() - kMaxSessionEvents + 1));
  }
  sessionEvents_.push_back(*text);
}

void ZodCrashData::addUserMapData(const std::optional<std::string>& key,
                                  const std::optional<std::string>& val) {
  const Republish republish{this};
  if (!key || !val) return;
  if (outOfLength(*key, *val)) {
    consoleLog(kConsoleWarn, "<WARN> Ruzar: string out of limit length for [%s: %s]", key->c_str(),
               val->c_str());
    return;
  }
  pf::MutexLock lock(mutex_);
  // The count is tested before the key is looked up, so in a full map an existing key keeps its
  // old value too.
  if (userMaps_.size() >= kMaxUserMaps) {
    consoleLog(kConsoleWarn, "<WARN> Ruzar: key-value data size[%lu] out of limit count [20]",
               static_cast<unsigned long>(userMaps_.size()));
    return;
  }
  userMaps_[*key] = *val;
}

void ZodCrashData::setScene(std::uint64_t scene) {
  const Republish republish{this};
  pf::MutexLock lock(mutex_);
  // Stored as decimal text: scene 7 becomes "7". A later call replaces it.
  sceneData_["C01"] = std::to_string(scene);
}

void ZodCrashData::setSdkScene(std::uint64_t scene) {
  const Republish republish{this};
  pf::MutexLock lock(mutex_);
  sceneData_["C02"] = std::to_string(scene);
}

void ZodCrashData::addSceneValue(const std::optional<std::string>& value,
                                 const std::optional<std::string>& key) {
  const Republish republish{this};
  if (!key || !value) return;
  if (outOfLength(*key, *value)) {
    consoleLog(kConsoleWarn, "<WARN> Ruzar: string out of limit length for [%s: %s]", key->c_str(),
               value->c_str());
    return;
  }
  // A key with other characters is dropped without a log line.
  if (!isSceneKey(*key)) return;
  pf::MutexLock lock(mutex_);
  // The count covers the whole map, including "C01", "C02" and the "C04_" entries.
  if (sceneData_.size() >= kMaxSceneValues) {
    consoleLog(kConsoleWarn, "<WARN> Ruzar: scene key-value data size[%lu] out of limit count [15]",
               static_cast<unsigned long>(sceneData_.size()));
    return;
  }
  // The prefix keeps the two sources apart: key "level" is stored here as "C03_level" and by
  // addSdkSceneValue as "C04_level".
  sceneData_["C03_" + *key] = *value;
}

void ZodCrashData::addSdkSceneValue(const std::optional<std::string>& value,
                                    const std::optional<std::string>& key) {
  const Republish republish{this};
  // Only the form of the key is checked; the length and count limits of addSceneValue do not
  // apply.
  if (!key || !value || !isSceneKey(*key)) return;
  pf::MutexLock lock(mutex_);
  sceneData_["C04_" + *key] = *value;
}

void ZodCrashData::removeSceneValueForKey(const std::string& key) {
  const Republish republish{this};
  pf::MutexLock lock(mutex_);
  // Takes the key as stored, prefix included: "C03_level", not "level". The same holds for
  // sceneValueForKey.
  sceneData_.erase(key);
}

void ZodCrashData::removeAllSceneValues() {
  const Republish republish{this};
  pf::MutexLock lock(mutex_);
  // Also drops the scene numbers "C01" and "C02".
  sceneData_.clear();
}

std::optional<std::string> ZodCrashData::sceneValueForKey(const std::string& key) const {
  pf::MutexLock lock(mutex_);
  const auto it = sceneData_.find(key);
  if (it == sceneData_.end()) return std::nullopt;
  return it->second;
}

void ZodCrashData::addLastExceptionInfo(const std::string& text) {
  if (text.empty()) return;
  pf::MutexLock lock(mutex_);
  // Once the flag is set, the collected text stays as it is. No guard is needed in this method,
  // since publishValues does not write this text.
  if (crashOnceMore_) return;
  lastExceptionInfo_ += text;
  lastExceptionInfo_ += '\n';
}

bool ZodCrashData::isUnityException() const {
  pf::MutexLock lock(mutex_);
  if (!exp_) return false;
  // typeid on a reference gives the dynamic type; the null check has to come first, because there
  // must be an object to refer to.
  const CrashException& exception = *exp_;
  return typeid(exception) == typeid(UnityUncaughtException);
}

bool ZodCrashData::needCheckFirstLineOcMsg() const {
  pf::MutexLock lock(mutex_);
  if (!crashThreadInfo_ || crashThreadInfo_->threadStacks.empty()) return false;
  const ZodCrashAddrInfo& first = *crashThreadInfo_->threadStacks.front();
  // True when the innermost frame lies in the Objective-C runtime, either by module
  // ("libobjc.A.dylib") or by symbol.
  return first.index == 0 && (pf::text::startsWith(first.moduleName, "libobjc.") ||
                              pf::text::startsWith(first.lineStr, "objc_msgSend"));
}

std::string ZodCrashData::crashStack() const {
  pf::MutexLock lock(mutex_);
  const CrashException* exception = exp_.get();
  if (exception && typeid(*exception) == typeid(UnityUncaughtException)) {
    // Takes the exception's lock while the record's lock is held. Code that holds the exception's
    // lock must therefore not call into the record, or the two could deadlock.
    return static_cast<const UnityUncaughtException&>(*exp_).printCallStack();
  }
  // Both the flag and the exact type are needed; otherwise the thread stacks below are used.
  if (isCustomizedException_ && exception && typeid(*exception) == typeid(ZodCustomizedException)) {
    const auto& symbols = static_cast<const ZodCustomizedException&>(*exp_).callStackReturnSymbols;
    std::string text;
    for (std::size_t i = 0; i < symbols.size(); ++i) {
      if (i > 0) text += '\n';
      text += symbols[i];
    }
    return text;
  }
  // The first thread info that is present wins, even if its stack has no lines; the fixed text
  // appears only when both are missing.
  if (ocThreadInfo_) return ocThreadInfo_->getCurrThreadStackLines();
  if (crashThreadInfo_) return crashThreadInfo_->getCurrThreadStackLines();
  return "empty stack";
}

}  // namespace zod

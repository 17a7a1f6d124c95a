// The saving path of ZodCrashHandler: from a filled crash record to a stored
// (or merged) exception upload record.
#include <memory>
#include <typeinfo>
#include <string>

#include "Zod/ZodConsoleLog.h"
#include "Zod/ZodDeviceUtil.h"
#include "Zod/ZodEncryptUtil.h"
#include "Zod/crash/ZodCrashData.h"
#include "Zod/crash/ZodCustomizedException.h"
#include "Zod/crash/ZodCrashHandler.h"
#include "Zod/crash/ZodFilePersistHandler.h"
#include "Zod/protocol/ZodExpObj.h"
#include "platform/foundation/Text.h"

namespace zod {
namespace {

// persistCrashToFile finds the list of repeat times in a stored record by this file name. With
// another name, records already stored would get a second list on their next merge.
constexpr const char* kCrashTimesFile = "crash_times.log";
constexpr const char* kLogFile = "rarodire.vov";
constexpr std::int32_t kAttachmentType = 11;

// The crash type of a record: "104" for a game-engine exception, by
// category for a reported one (exactly a ZodCustomizedException), else
// "100".
const char* crashTypeCode(const ZodCrashData& record) {
  // This base code stands when the record is not a customized one, when it holds no exception
  // object, and when that object is of another class.
  const char* code = record.isUnityException() ? "104" : "100";
  if (!record.isCustomizedException()) return code;
  const auto exp = record.exp();
  if (!exp) return code;
  const CrashException& exception = *exp;
  // Compares the exact dynamic type, so a class derived from ZodCustomizedException keeps the base
  // code. The match also makes the static_cast below valid.
  if (typeid(exception) != typeid(ZodCustomizedException)) return code;
  switch (static_cast<const ZodCustomizedException&>(exception).category()) {
    case ZodCustomizedException::kCategoryCSharp: return "104";
    case ZodCustomizedException::kCategoryJS: return "107";
    case ZodCustomizedException::kCategoryLua: return "106";
    default: return "102";
  }
}
// Both limits count UTF-16 units, not bytes. A log of 20000 ASCII characters is kept whole on
// Wi-Fi and cut to its first 10240 otherwise.
constexpr std::size_t kAttachLogWifiUnits = 204800;
constexpr std::size_t kAttachLogOtherUnits = 10240;

// The fallback replaces only a missing text; one that is present but empty stays empty.
pf::Value textOr(const std::optional<std::string>& text, const char* fallback) {
  return pf::Value(text ? *text : std::string(fallback));
}

bool hasText(const std::optional<std::string>& text) { return text && !text->empty(); }

pf::Data utf8(const std::string& text) { return pf::Data(text.begin(), text.end()); }

// The log and the list of crash times carry the same type number, so only the file name tells them
// apart.
std::shared_ptr<ZodExpAttachment> attachment(const char* name, const std::string& text) {
  auto a = std::make_shared<ZodExpAttachment>();
  a->type = kAttachmentType;
  a->fileName = pf::Value(name);
  a->data = pf::Value(utf8(text));
  return a;
}

// "objc_msgSend" -> "objc_msgSend (<selector>)" throughout.
std::string rewriteMessageSend(std::string stack, const std::string& selector) {
  // Allocated once and never freed, so no destructor runs at process exit while another thread may
  // still be saving.
  static const std::string& kName = *new std::string("objc_msgSend");
  const std::string replacement = kName + " (" + selector + ")";
  // The replacement itself begins with the searched name, so the search goes on behind it.
  // Starting again at the same position would match the inserted text for ever.
  for (std::size_t at = stack.find(kName); at != std::string::npos; at = stack.find(kName, at + replacement.size())) {
    stack.replace(at, kName.size(), replacement);
  }
  return stack;
}

// Text of nothing but blanks gives an empty string, since find_first_not_of then has no position
// to cut from.
std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// The record's identity: MD5 of app id, version, type and stack fingerprint.
std::string recordHash(const ZodCrashData& record, const ZodCrashEnvironment& env) {
  // The exception's own frames come before the crashed thread's. With neither, "err" is used, so
  // such records share a hash whenever app id, version and type agree.
  std::string fingerprint = "err";
  if (const auto oc = record.ocThreadInfo()) {
    fingerprint = oc->getCurrThreadUUID();
  } else if (const auto crashed = record.crashThreadInfo()) {
    fingerprint = crashed->getCurrThreadUUID();
  }
  // Time and reason are left out on purpose of matching: a repeat of the same crash gets the same
  // hash, by which persistCrashToFile finds the stored record. Changing the parts or their order
  // separates new crashes from stored ones.
  return ZodEncryptUtil::MD5(env.appId.value_or("") + env.appVersion.value_or("") + record.type() + fingerprint);
}

}  // namespace

// Saves first, then tells the listeners, and writes the user info in either case. The result is
// true when saveCrashData returned a record; its stored flag is not asked for here.
bool ZodCrashHandler::crashHapped(ZodCrashData& record) {
  const std::shared_ptr<ZodExpObj> saved = saveCrashData(&record);
  if (saved) {
    std::vector<std::shared_ptr<ZodCrashListener>> listeners;
    {
      // The listeners are copied under the lock and called after it is released, so a listener may
      // call methods that take mutex_. One registered in between is not told of this record.
      pf::MutexLock lock(mutex_);
      listeners = listeners_;
    }
    for (const auto& listener : listeners) listener->onCrashHappened(saved);
  }
  store().persistAllUserInfoDatas();
  return saved != nullptr;
}

bool ZodCrashHandler::crashHapped() { return crashHapped(ZodCrashData::expData()); }

// A null pointer stands for the shared record. Environment and settings are read now, which suits
// a crash of this run; recovery calls the other overload with recorded values.
std::shared_ptr<ZodExpObj> ZodCrashHandler::saveCrashData(ZodCrashData* record) {
  ZodCrashData& r = record != nullptr ? *record : ZodCrashData::expData();
  return saveCrashData(r, ZodCrashEnvironment::live(), currentSettings(), nullptr);
}

std::shared_ptr<ZodExpObj> ZodCrashHandler::saveCrashData(ZodCrashData& record, const ZodCrashEnvironment& env,
                                                          const ZodCrashSettings& settings, bool* stored) {
  // Set before the first return, so a record without a type and one the filters drop both report
  // false.
  if (stored) *stored = false;
  const std::string type = record.type();
  if (type.empty()) return nullptr;
  // Written before the filters run: a crash they drop still counts as the last crash, in its time
  // and, if enabled, in its report flag.
  persistLastCrashTime(record.time());
  if (settings.enableLastCloseRecord) persistLastCrashNeedReport(true);

  // The short-name filters. An empty list stands for a missing one.
  const std::vector<std::string> stackNames = record.crashStackShortNames();
  // Without known names neither filter applies and the record is saved.
  const bool haveStackNames = record.hasCrashStackShortNames();
  if (settings.includeShortNames && !settings.includeShortNames->empty() && haveStackNames) {
    bool matched = false;
    // A filter matches as a case-sensitive part of a name: "Game" matches "GameCore" but not
    // "game". The break leaves the inner loop only, so each matching filter logs one line.
    for (const std::string& include : *settings.includeShortNames) {
      for (const std::string& name : stackNames) {
        if (name.find(include) != std::string::npos) {
          consoleLog(kConsoleInfo, "<INFO> Ruzar: crash stack contains include shortname %s, will log crash",
                     name.c_str());
          matched = true;
          break;
        }
      }
    }
    if (!matched) return nullptr;
  }
  // Runs after the include filter, so a stack that matches both lists is dropped.
  if (settings.excludeShortNames && !settings.excludeShortNames->empty() && haveStackNames) {
    for (const std::string& exclude : *settings.excludeShortNames) {
      for (const std::string& name : stackNames) {
        if (name.find(exclude) != std::string::npos) {
          consoleLog(kConsoleWarn, "<WARN> Ruzar: crash stack contains exclude shortname %s, will not log crash",
                     name.c_str());
          return nullptr;
        }
      }
    }
  }

  std::shared_ptr<ZodExpObj> upload = generateExpUploadObj(record, env);
  {
    // Set before storing, so getCurrExpObj gives the record built here even when a merge below
    // continues with a stored one.
    pf::MutexLock lock(mutex_);
    current_ = upload;
  }
  pf::Value users = pf::Value::dictionary();
  for (const auto& [key, value] : record.userMaps()) users.set(key, pf::Value(value));
  upload->userMap = users;

  pf::Value values = upload->valueMap;
  if (settings.attachLog) {
    // The network state comes from the settings passed in, so for a recovered crash it is the
    // recorded one that picks the limit.
    const std::size_t limit = settings.wifi ? kAttachLogWifiUnits : kAttachLogOtherUnits;
    const std::string& text = *settings.attachLog;
    values.set("attachDatas",
               pf::Value(pf::text::utf16Length(text) > limit ? pf::text::utf16SubstringTo(text, limit) : text));
  }
  // Later writes win on equal keys: scene data replaces the attached log or a device value, and
  // the environment's extras replace scene data.
  for (const auto& [key, value] : record.sceneData()) values.set(key, pf::Value(value));
  for (const auto& [key, value] : env.extras) values.set(key, pf::Value(value));

  // A merge swaps this pointer for the older stored record, so the update, the return value and
  // thus the listeners all get the merged record rather than the new upload.
  std::shared_ptr<ZodExpObj> kept = upload;
  const bool persisted = persistCrashToFile(kept, settings.mergeUpload);
  const bool updated = store().updateOneCrash(kept);
  // Both store calls must succeed. Recovery deletes its raw file on this flag, so a true value
  // must mean that the store holds the crash.
  if (stored) *stored = persisted && updated;
  consoleLog(kConsoleInfo, "<INFO> Ruzar: save crash data SUCCESS");
  return kept;
}

std::shared_ptr<ZodExpObj> ZodCrashHandler::generateExpUploadObj(const ZodCrashData& record) {
  return generateExpUploadObj(record, ZodCrashEnvironment::live());
}

std::shared_ptr<ZodExpObj> ZodCrashHandler::generateExpUploadObj(const ZodCrashData& record,
                                                                 const ZodCrashEnvironment& env) {
  auto exp = ZodExpObj::make();
  exp->time = record.time();
  // A recorded offset may be anything: past the range the time stays as it is.
  std::int64_t corrected = 0;
  // time keeps the device clock while cashTime adds the server offset: 1000 with an offset of -200
  // gives 800. Merging lists repeats by cashTime.
  exp->cashTime = __builtin_add_overflow(record.time(), env.serverTimeDelta, &corrected) ? record.time() : corrected;
  exp->crashType = pf::Value(crashTypeCode(record));
  exp->exceptionType = pf::Value(record.type());
  exp->excepitonAddress = pf::Value(record.address());
  exp->hash = pf::Value(recordHash(record, env));
  exp->expUid = pf::Value(ZodDeviceUtil::generateUUID());
  const auto crashed = record.crashThreadInfo();
  if (crashed) exp->threadName = pf::Value(pf::text::format("%d", crashed->threadIndex));
  std::string stack = record.crashStack();
  const std::optional<std::string> selector = record.objcMsgData();
  // Rewriting needs both a selector and the name in the stack. The selector is trimmed here only;
  // the register text below takes it as recorded.
  if (selector && stack.find("objc_msgSend") != std::string::npos) {
    stack = rewriteMessageSend(stack, trimmed(*selector));
  }
  exp->callStack = pf::Value(stack);
  const std::string error = record.error();
  exp->causedBy = pf::Value(error.empty() ? std::string("nil") : error);

  auto app = std::make_shared<ZodAppInfo>();
  // For each of these process values a non-empty environment value wins, and the record's own
  // value fills the gap.
  app->processName = pf::Value(hasText(env.processName) ? *env.processName : record.processName());
  app->processUUID = pf::Value(hasText(env.executableUUID) ? *env.executableUUID : record.processUUID());
  app->cpuArchVersion = pf::Value(hasText(env.executableArch) ? *env.executableArch : record.processArch());
  app->processBaseAddr =
      pf::Value(hasText(env.executableBaseAddress) ? *env.executableBaseAddress : record.processAddr());
  app->version = textOr(env.appVersion, "");
  exp->appInfo = pf::Value(std::static_pointer_cast<pf::Object>(app));

  pf::Value stacks = pf::Value::dictionary();
  for (const auto& thread : record.allThreadInfos()) {
    // allStacks holds the other threads only; the crashed one is named by threadName above.
    if (thread->isCrashThread) continue;
    const std::string name = thread->threadName ? *thread->threadName : std::string("(null)");
    // The key joins index and name: thread 3 named "render" becomes "3render", and without a name
    // "3(null)". Threads of the same name therefore keep separate entries.
    stacks.set(pf::text::format("%d%s", thread->threadIndex, name.c_str()), pf::Value(thread->getCurrThreadStackLines()));
  }
  exp->allStacks = stacks;

  auto session = std::make_shared<ZodAppSession>();
  // A missing id becomes a nil value, which stays distinct from an empty text.
  session->sessionId = env.sessionId ? pf::Value(*env.sessionId) : pf::Value();
  pf::Value events = pf::Value::array();
  for (const std::string& event : record.sessionEvents()) events.push(pf::Value(event));
  session->events = events;
  exp->sessionInfo = pf::Value(std::static_pointer_cast<pf::Object>(session));

  if (!record.crashBinInfos().empty()) {
    pf::Value list = pf::Value::array();
    for (const auto& bin : record.crashBinInfos()) {
      auto info = std::make_shared<ZodAppInfo>();
      info->processName = pf::Value(bin->processName);
      info->processUUID = pf::Value(bin->processUUID);
      info->cpuArchVersion = pf::Value(bin->processArch);
      info->processBaseAddr = pf::Value(bin->processAddr);
      list.push(pf::Value(std::static_pointer_cast<pf::Object>(info)));
    }
    exp->appInfoList = list;
  }

  pf::Value values = pf::Value::dictionary();
  env.setDeviceValues(values);
  exp->userId = env.userid ? pf::Value(*env.userid) : pf::Value();
  exp->deviceId = env.sharedudid ? pf::Value(*env.sharedudid) : pf::Value();
  exp->gatewayIp = env.gatewayIP ? pf::Value(*env.gatewayIP) : pf::Value();
  // A missing country is written as empty text, whereas a missing idfv leaves its key out
  // altogether.
  values.set("A17", textOr(env.country, ""));
  if (env.idfv) values.set("A4", pf::Value(*env.idfv));
  if (!record.registerDatas().empty()) {
    std::string registers = record.registerDatas();
    // The selector goes behind the registers on a line of its own: "init" adds "x-detect: init". A
    // record without registers gets neither the line nor the key.
    if (selector) {
      registers += "\nx-detect: " + *selector + "\n";
      const_cast<ZodCrashData&>(record).setRegisterDatas(registers);
    }
    values.set("A35", pf::Value(registers));
  }
  values.set("A18", pf::Value(pf::text::format("%lli", static_cast<long long>(env.startTime))));
  values.set("A19", pf::Value(pf::text::format("%lli", static_cast<long long>(env.resumeTime))));
  values.set("A20", pf::Value(pf::text::format("%lli", static_cast<long long>(env.backGroundTime))));

  pf::Value attachments = pf::Value::array();
  // Without logs the list is still set, as an empty array.
  if (env.logs) attachments.push(pf::Value(std::static_pointer_cast<pf::Object>(attachment(kLogFile, *env.logs))));
  exp->attachmentList = attachments;
  exp->valueMap = values;
  return exp;
}

// Takes this run's merge setting. saveCrashData passes the one from its settings argument instead,
// so a recovered crash merges as the crashed run had chosen.
bool ZodCrashHandler::persistCrashToFile(std::shared_ptr<ZodExpObj>& exp) {
  return persistCrashToFile(exp, isExpMergeUpload());
}

// With merging off, or no stored record of the same hash, the record is saved as new. Otherwise
// the stored one is kept, takes over the new id, time and count, and exp is pointed at it.
bool ZodCrashHandler::persistCrashToFile(std::shared_ptr<ZodExpObj>& exp, bool merge) {
  ZodFilePersistHandler& files = store();
  if (!merge) return files.saveOneCrash(exp);
  const std::string hash = exp->hash.isString() ? exp->hash.string() : std::string();
  std::shared_ptr<ZodExpObj> stored = files.getCrashWithMd5(hash);
  if (!stored) return files.saveOneCrash(exp);

  stored->expUid = exp->expUid;
  // For crashes at 1000, 2000 and 3000 the list reads "2000" after the first merge and "2000;3000"
  // after the second. The first time is not in it; it stays in the stored record's own fields.
  const std::string time = pf::text::format("%lli", static_cast<long long>(exp->cashTime));
  std::shared_ptr<ZodExpAttachment> times;
  const pf::Value list = stored->attachmentList;
  for (std::size_t i = 0; i < list.count(); ++i) {
    auto a = list.at(i).objectAs<ZodExpAttachment>();
    if (a && a->fileName.isString() && a->fileName.string() == kCrashTimesFile) {
      times = a;
      break;
    }
  }
  if (times) {
    const pf::Data& old = times->data.data();
    times->data = pf::Value(utf8(std::string(old.begin(), old.end()) + ";" + time));
    consoleLog(kConsoleInfo, "<INFO> Ruzar: udpate creash times attch ");
  } else {
    pf::Value copy = pf::Value::array();
    for (std::size_t i = 0; i < list.count(); ++i) copy.push(list.at(i));
    // The old attachments keep their order and the new list of times goes last.
    copy.push(pf::Value(std::static_pointer_cast<pf::Object>(attachment(kCrashTimesFile, time))));
    stored->attachmentList = copy;
    consoleLog(kConsoleInfo, "<INFO> Ruzar: create creash times attch ");
  }
  const std::string newType = exp->crashType.isString() ? exp->crashType.string() : std::string();
  // The new crash decides the merged type: "104" gives "204", while "100", "102", "106" and "107"
  // all give "200".
  stored->crashType = pf::Value(newType == "104" || newType == "204" ? "204" : "200");
  stored->dcount = stored->dcount + 1;
  // From here the caller holds the stored record. Left on the new upload, saveCrashData would
  // update and return an object that the merge had not stored.
  exp = stored;
  consoleLog(kConsoleInfo, "<INFO> Ruzar: merge save one crash with %d attaches ",
             static_cast<int>(stored->attachmentList.count()));
  return files.updateOneCrash(stored);
}

}  // namespace zod

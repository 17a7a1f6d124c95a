/*
 * Builds a small crash record from an exception, turns it into a keyed archive and back, and
 * renders it as text. A record starts with what the exception and the loaded program image give;
 * some other fields are worked out on first read and then kept, and the rest stay unset until a
 * setter fills them. Encoding and description read through these getters, so both can change a
 * record they take as const. Fields are read and written under mutex_, one at a time, so a record
 * changed during encoding may be archived with a mix of old and new values.
 */
#include "Zod/upload/internal/ZodCrashReporterLiteException.h"

#include <pthread.h>

#include <cmath>
#include <utility>

#include "Zod/ZodBundleUtil.h"
#include "Zod/ZodDeviceUtil.h"
#include "Zod/crash/ZodBinaryImageCollector.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/Text.h"
#include "platform/system/Images.h"

namespace zod {
namespace {

// Pairs an extension point identifier from the bundle's Info dictionary with the type number
// stored in the record.
struct ExtensionPoint {
  const char* identifier;
  std::uint64_t type;
};
// Compared in this order.
constexpr ExtensionPoint kExtensionPoints[] = {
    {"com.apple.watchkit", ZodCrashReporterLiteException::kWatchExtension},
    {"com.apple.widget-extension", ZodCrashReporterLiteException::kTodayExtension},
    {"com.apple.ui-services", ZodCrashReporterLiteException::kActionExtension},
    {"com.apple.share-services", ZodCrashReporterLiteException::kShareExtension},
    {"com.apple.photo-editing", ZodCrashReporterLiteException::kPhotoEditingExtension},
    {"com.apple.keyboard-service", ZodCrashReporterLiteException::kCustomKeyboard},
    {"com.apple.fileprovider-nonui", ZodCrashReporterLiteException::kDocumentProviderNonUI},
    {"com.apple.fileprovider-ui", ZodCrashReporterLiteException::kDocumentProviderUI},
};

// Indexed by the type number, so the order must follow the type constants: entry 3 is
// "ShareExtension", for instance. Entry 0 doubles as the fallback in typeNameOf, and entries 7 and
// 8 share one text.
constexpr const char* kTypeNames[] = {"UnknownExtension", "WatchExtension",        "TodayExtension",
                                      "ShareExtension",   "ActionExtension",       "PhotoEditingExtension",
                                      "CustomKeyboard",   "DocumentProvider",      "DocumentProvider"};

// A text field of a decoded archive: only a string is taken.
ZodCrashReporterLiteException::OptString liteText(const pf::Value& coder, const char* key) {
  // The result goes straight to a setter, where nullopt means unset. For a lazily filled field
  // this has an effect: its first read computes the value in the process that decodes, not in the
  // one that wrote the archive.
  const pf::Value v = coder.get(key);
  if (!v.isString()) return std::nullopt;
  return v.string();
}

// Names the thread that calls it, which is whichever thread first reads threadName. On failure it
// gives an empty string, and that counts as a value: the field is then kept and not computed
// again.
std::string currentThreadName() {
  char name[64] = {};
  if (::pthread_getname_np(::pthread_self(), name, sizeof name) != 0) return "";
  return name;
}

}  // namespace

std::shared_ptr<ZodCrashReporterLiteException> ZodCrashReporterLiteException::initWithException(
    const pf::ExceptionRecord& exception) {
  auto record = std::make_shared<ZodCrashReporterLiteException>();
  record->setName(exception.name);
  record->setReason(exception.reason);
  std::string stack;
  for (std::size_t i = 0; i < exception.callStackSymbols.size(); ++i) {
    // The separator goes before each symbol except the first, so the text has no trailing newline.
    // With no symbols the call stack is set to an empty string rather than left unset.
    if (i > 0) stack += "\n";
    stack += exception.callStackSymbols[i];
  }
  record->setCallStack(stack);
  // Seconds become whole milliseconds, rounded down: 12.3456 gives 12345.
  record->setTime(std::floor(pf::Clock::now() * 1000.0));
  // Describes the running program, so it belongs here, where the exception is recorded;
  // initWithCoder takes these fields from the archive instead.
  record->fetchArchInfo();
  return record;
}

pf::Value ZodCrashReporterLiteException::encodeWithCoder() const {
  // Getters fill the lazy fields, so the archive carries their values; the
  // const_cast is the reading side of a lazily filled record.
  auto& self = const_cast<ZodCrashReporterLiteException&>(*this);
  pf::Value coder = pf::Value::dictionary();
  coder.set(kClassKey, pf::Value(kClassName));
  // Unset fields are left out rather than written as empty text, so decoding can tell the two
  // apart: a missing key comes back as nullopt, an empty string as an empty string.
  auto put = [&](const char* key, const OptString& v) {
    if (v) coder.set(key, pf::Value(*v));
  };
  put("name", name());
  put("reason", reason());
  // Calls through `self` go to getters that may fill their field and are therefore not const; the
  // plain calls only read.
  put("threadName", self.threadName());
  put("callStack", callStack());
  put("appId", appId());
  put("bundleId", self.bundleId());
  put("appVersion", self.appVersion());
  // Written without a check, as time is a plain number with no unset state.
  coder.set("time", pf::Value(time()));
  put("processName", self.processName());
  put("cpuArch", cpuArch());
  put("execUUID", execUUID());
  put("baseAddr", baseAddr());
  // Its first read asks extensionType as well, so encoding may look into the main bundle.
  put("typeString", self.typeString());
  put("screenBoundsString", screenBoundsString());
  put("systemVersion", systemVersion());
  put("deviceName", deviceName());
  put("model", model());
  put("systemName", systemName());
  return coder;
}

std::shared_ptr<ZodCrashReporterLiteException> ZodCrashReporterLiteException::initWithCoder(
    const pf::Value& coder) {
  // Returns null for anything that is not a dictionary carrying this class's name; unarchive
  // relies on that to tell records from other values. Past this check decoding is lenient: a
  // missing or wrongly typed field does not reject the record.
  if (!coder.isDictionary()) return nullptr;
  const pf::Value cls = coder.get(kClassKey);
  // The type is tested before the text is read, so a class entry that is not a string ends here
  // too.
  if (!cls.isString() || cls.string() != kClassName) return nullptr;
  auto record = std::make_shared<ZodCrashReporterLiteException>();
  record->setName(liteText(coder, "name"));
  record->setReason(liteText(coder, "reason"));
  record->setThreadName(liteText(coder, "threadName"));
  record->setCallStack(liteText(coder, "callStack"));
  record->setAppId(liteText(coder, "appId"));
  record->setBundleId(liteText(coder, "bundleId"));
  record->setAppVersion(liteText(coder, "appVersion"));
  const pf::Value time = coder.get("time");
  // Without a number the time keeps the value the new record was made with.
  if (time.isNumber()) record->setTime(time.doubleValue());
  record->setProcessName(liteText(coder, "processName"));
  record->setCpuArch(liteText(coder, "cpuArch"));
  record->setExecUUID(liteText(coder, "execUUID"));
  record->setBaseAddr(liteText(coder, "baseAddr"));
  record->setTypeString(liteText(coder, "typeString"));
  const pf::Value type = coder.get("extensionType");
  if (type.isNumber()) record->setExtensionType(type.unsignedLongLongValue());
  record->setScreenBoundsString(liteText(coder, "screenBoundsString"));
  record->setSystemVersion(liteText(coder, "systemVersion"));
  record->setDeviceName(liteText(coder, "deviceName"));
  record->setModel(liteText(coder, "model"));
  record->setSystemName(liteText(coder, "systemName"));
  return record;
}

pf::Data ZodCrashReporterLiteException::archivedData() const {
  pf::ErrorPtr error;
  pf::Data bytes = pf::KeyedArchiver::archive(encodeWithCoder(), &error);
  // Failure is reported as empty bytes, with the error itself dropped; callers have to check for
  // empty before storing or sending the result. Fed back to unarchive, empty bytes give a default
  // Value.
  if (error) return {};
  return bytes;
}

pf::Value ZodCrashReporterLiteException::unarchive(const pf::Data& data) {
  // The size is checked before any decoding, so an oversized archive costs no parsing. Empty
  // input, oversized input and a decoding error all give the same default Value.
  if (data.empty() || data.size() > kMaxArchiveBytes) return pf::Value();
  pf::ErrorPtr error;
  const pf::Value root = pf::KeyedArchiver::unarchive(data, &error);
  if (error) return pf::Value();
  // A value that is not a record passes through unchanged, so the result may hold plain values and
  // callers must check what they got.
  auto asRecord = [](const pf::Value& v) -> pf::Value {
    if (auto record = initWithCoder(v)) return pf::Value(std::static_pointer_cast<pf::Object>(record));
    return v;
  };
  if (root.isArray()) {
    pf::Value out = pf::Value::array();
    // Converts one level only: records in a nested array stay plain dictionaries. Count and order
    // match the archived array.
    for (std::size_t i = 0; i < root.count(); ++i) out.push(asRecord(root.at(i)));
    return out;
  }
  return asRecord(root);
}

void ZodCrashReporterLiteException::fetchArchInfo() {
  // The program is the loader's first image; on Linux it is usually a
  // position-independent executable, so its ELF type is not "executable".
  const std::vector<pf::system::LoadedImage> images = pf::system::loadedImages();
  // Base address, UUID and architecture all stay unset in this case.
  if (images.empty()) return;
  const pf::system::LoadedImage& program = images.front();
  // The width of 18 includes the "0x", leaving 16 zero-padded digits: 0x400000 is written as
  // 0x0000000000400000.
  setBaseAddr(pf::text::format("%#018llx", static_cast<unsigned long long>(program.header)));
  const pf::system::ElfImageFacts facts = pf::system::readElfImage(program.header);
  // A program linked without a build ID leaves the UUID unset, so the archive has no such key.
  if (!facts.buildId.empty()) {
    setExecUUID(zod_encode16(reinterpret_cast<const unsigned char*>(facts.buildId.data()), facts.buildId.size()));
  }
  // The machine number is used only if the ELF magic was found at the image's header; otherwise
  // the architecture stays unset.
  if (facts.elfMagic) setCpuArch(ZodBinaryImageCollector::cpuNameOfMachine(facts.machine));
}

std::string ZodCrashReporterLiteException::getcpu(std::int32_t type, std::int32_t subType) {
  // Forwarded, so that this record and the image collector name a CPU alike.
  return ZodBinaryImageCollector::getcpu(type, subType);
}

std::string ZodCrashReporterLiteException::zod_encode16(const unsigned char* bytes, std::size_t size) {
  // Shares the collector's encoder, so a build ID reads the same in both places.
  return ZodBinaryImageCollector::zod_encode16(bytes, size);
}

std::string ZodCrashReporterLiteException::typeNameOf(std::uint64_t type) {
  // The type may come from an archive or a setter and so can be any number. With nine names, 8 is
  // the last valid index, and 9 or more gives "UnknownExtension".
  if (type >= std::size(kTypeNames)) return kTypeNames[0];
  return kTypeNames[type];
}

std::uint64_t ZodCrashReporterLiteException::extensionTypeOfMainBundle() {
  const pf::Value extension = pf::Bundle::main().objectForInfoDictionaryKey("NSExtension");
  // A bundle without an NSExtension dictionary, such as an ordinary application, ends here as
  // unknown.
  if (!extension.isDictionary()) return kUnknownExtension;
  const pf::Value point = extension.get("NSExtensionPointIdentifier");
  if (!point.isString()) return kUnknownExtension;
  for (const ExtensionPoint& p : kExtensionPoints) {
    // The whole identifier must match; one that merely begins like an entry is unknown.
    if (point.string() == p.identifier) return p.type;
  }
  return kUnknownExtension;
}

std::string ZodCrashReporterLiteException::description() const {
  auto& self = const_cast<ZodCrashReporterLiteException&>(*this);
  // Shows an unset field as "(null)", which keeps it apart from one set to empty text.
  auto show = [](const OptString& v) { return v ? *v : std::string("(null)"); };
  std::string out = "CrashReporterLiteException\n";
  out += "name: " + show(name()) + "\n";
  out += "reason: " + show(reason()) + "\n";
  out += "uuid: " + show(execUUID()) + "\n";
  out += "arch: " + show(cpuArch()) + "\n";
  out += "processName: " + show(self.processName()) + "\n";
  out += "threadName: " + show(self.threadName()) + "\n";
  out += "baseAddress: " + show(baseAddr()) + "\n";
  // The call stack comes last because it can span many lines; no newline follows it.
  out += "callStack:\n" + show(callStack());
  return out;
}

// ---- fields ----

#define ZOD_LITE_PLAIN_FIELD(getter, setter, member)                                            \
  ZodCrashReporterLiteException::OptString ZodCrashReporterLiteException::getter() const {     \
    pf::MutexLock lock(mutex_);                                                                 \
    return member;                                                                              \
  }                                                                                             \
  void ZodCrashReporterLiteException::setter(OptString v) {                                     \
    pf::MutexLock lock(mutex_);                                                                 \
    member = std::move(v);                                                                      \
  }

// These getters hand out a copy made under the lock, so a caller's value is not affected by a
// later setter. Passing nullopt to a setter makes the field unset again.
ZOD_LITE_PLAIN_FIELD(name, setName, name_)
ZOD_LITE_PLAIN_FIELD(reason, setReason, reason_)
ZOD_LITE_PLAIN_FIELD(callStack, setCallStack, callStack_)
ZOD_LITE_PLAIN_FIELD(appId, setAppId, appId_)
ZOD_LITE_PLAIN_FIELD(cpuArch, setCpuArch, cpuArch_)
ZOD_LITE_PLAIN_FIELD(execUUID, setExecUUID, execUUID_)
ZOD_LITE_PLAIN_FIELD(baseAddr, setBaseAddr, baseAddr_)
ZOD_LITE_PLAIN_FIELD(screenBoundsString, setScreenBoundsString, screenBoundsString_)
ZOD_LITE_PLAIN_FIELD(systemVersion, setSystemVersion, systemVersion_)
ZOD_LITE_PLAIN_FIELD(deviceName, setDeviceName, deviceName_)
ZOD_LITE_PLAIN_FIELD(model, setModel, model_)
ZOD_LITE_PLAIN_FIELD(systemName, setSystemName, systemName_)
#undef ZOD_LITE_PLAIN_FIELD

// Lazily filled fields: computed outside the lock (the bundle may be read
// from disk), kept by the first reader that finds them still unset.
#define ZOD_LITE_LAZY_FIELD(getter, setter, member, compute)                                    \
  ZodCrashReporterLiteException::OptString ZodCrashReporterLiteException::getter() {           \
    {                                                                                           \
      pf::MutexLock lock(mutex_);                                                               \
      if (member) return member;                                                                \
    }                                                                                           \
    OptString computed = compute;                                                               \
    pf::MutexLock lock(mutex_);                                                                 \
    if (!member) member = std::move(computed);                                                  \
    return member;                                                                              \
  }                                                                                             \
  void ZodCrashReporterLiteException::setter(OptString v) {                                     \
    pf::MutexLock lock(mutex_);                                                                 \
    member = std::move(v);                                                                      \
  }

ZOD_LITE_LAZY_FIELD(threadName, setThreadName, threadName_, currentThreadName())
ZOD_LITE_LAZY_FIELD(bundleId, setBundleId, bundleId_, ZodBundleUtil::getBundleId())
ZOD_LITE_LAZY_FIELD(processName, setProcessName, processName_, ZodDeviceUtil::getProcessName())
ZOD_LITE_LAZY_FIELD(typeString, setTypeString, typeString_, typeNameOf(extensionType()))
#undef ZOD_LITE_LAZY_FIELD

ZodCrashReporterLiteException::OptString ZodCrashReporterLiteException::appVersion() {
  {
    pf::MutexLock lock(mutex_);
    // Tests for a value, not for text: an empty version counts as present. A reader arriving while
    // another is still asking the bundle gets the empty string, and a bundle with no version is
    // not asked again.
    if (appVersion_) return appVersion_;
    // Set before the bundle is asked.
    appVersion_ = std::string();
  }
  std::string version;
  // Short version "1.2" with build "34" gives "1.2(34)", and without a build just "1.2". With no
  // short version the result is empty, even if there is a build.
  if (const OptString shortVersion = ZodBundleUtil::getBundleShortVer()) {
    version = *shortVersion;
    if (const OptString build = ZodBundleUtil::getBundleVersion()) version += "(" + *build + ")";
  }
  pf::MutexLock lock(mutex_);
  // Fills the field only while it still holds the empty placeholder, so a version set by another
  // thread in the meantime is kept, and so is a reset to unset.
  if (appVersion_ && appVersion_->empty()) appVersion_ = version;
  return appVersion_;
}

void ZodCrashReporterLiteException::setAppVersion(OptString v) {
  pf::MutexLock lock(mutex_);
  // Setting nullopt makes the next read ask the bundle again, whereas an empty string is taken as
  // the answer.
  appVersion_ = std::move(v);
}

std::uint64_t ZodCrashReporterLiteException::extensionType() {
  {
    pf::MutexLock lock(mutex_);
    // 0 stands for both "not looked up yet" and "unknown", so it cannot end the lookup here. In a
    // process that is not a known extension, each read goes back to the bundle.
    if (extensionType_ != 0) return extensionType_;
  }
  // A derived 0 is not kept: the next read derives again.
  const std::uint64_t derived = extensionTypeOfMainBundle();
  // Locked a second time because the lookup ran unlocked; the test for 0 then lets a type set
  // meanwhile win over the derived one.
  pf::MutexLock lock(mutex_);
  if (extensionType_ == 0) extensionType_ = derived;
  return extensionType_;
}

void ZodCrashReporterLiteException::setExtensionType(std::uint64_t v) {
  pf::MutexLock lock(mutex_);
  // Does not refresh typeString: once that has been read or set it keeps its text, so the type has
  // to be set before. Setting 0 makes the next read derive the type again.
  extensionType_ = v;
}

double ZodCrashReporterLiteException::time() const {
  pf::MutexLock lock(mutex_);
  return time_;
}

void ZodCrashReporterLiteException::setTime(double ms) {
  pf::MutexLock lock(mutex_);
  // Stored as given; initWithException does its own rounding to whole milliseconds before calling
  // this.
  time_ = ms;
}

}  // namespace zod

// ZodCrashReporterLiteException — an uncaught exception of an app extension
// or of the Watch app, in the form both sides share: a keyed archive whose
// root is a dictionary naming the class under "$class" with the record's
// fields under their own names (the Watch sends an array of them).
//
// Some fields are filled on first read when unset (threadName, bundleId,
// appVersion, processName, typeString) from the reading process, and kept.
// The archive carries no "extensionType": a record read back derives its own
// from the reading process's Info.plist, while its typeString stays the
// writer's.
//
// Archives come from other programs: reading takes only values of each
// field's own kind and refuses archives over kMaxArchiveBytes.
//
// Any thread; the accessors lock the record.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Exception.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"

namespace zod {

class ZodCrashReporterLiteException : public pf::Object {
 public:
  using OptString = std::optional<std::string>;

  static constexpr const char* kClassName = "ZodCrashReporterLiteException";
  static constexpr const char* kClassKey = "$class";
  // An extension file or watch datum larger than this is refused unread.
  static constexpr std::size_t kMaxArchiveBytes = 4u << 20;

  // Extension types (extensionType).
  enum : std::uint64_t {
    kUnknownExtension = 0,
    kWatchExtension = 1,
    kTodayExtension = 2,
    kShareExtension = 3,
    kActionExtension = 4,
    kPhotoEditingExtension = 5,
    kCustomKeyboard = 6,
    kDocumentProviderUI = 7,
    kDocumentProviderNonUI = 8,
  };

  ZodCrashReporterLiteException() = default;

  // The extension side's constructor: name, reason, call stack (the symbol
  // lines joined by "\n"), now in ms, then the image facts (fetchArchInfo).
  static std::shared_ptr<ZodCrashReporterLiteException> initWithException(const pf::ExceptionRecord& exception);

  // The archive's root dictionary, in the writer's key order.
  pf::Value encodeWithCoder() const;
  // A record from such a dictionary; null unless it names this class.
  static std::shared_ptr<ZodCrashReporterLiteException> initWithCoder(const pf::Value& coder);

  // The keyed archive of this record; empty when it cannot be written.
  pf::Data archivedData() const;
  // Decodes a keyed archive of hostile origin: a root record dictionary
  // becomes a record object, a root array has each record dictionary
  // replaced by a record object (other elements stay as they are); nil for
  // data that is no archive or larger than kMaxArchiveBytes.
  static pf::Value unarchive(const pf::Data& data);

  // baseAddr, execUUID and cpuArch of the process's main program image.
  void fetchArchInfo();
  static std::string getcpu(std::int32_t type, std::int32_t subType);
  // Lower-case hexadecimal text of at most 16 bytes.
  static std::string zod_encode16(const unsigned char* bytes, std::size_t size);

  // The type name of an extension type number ("UnknownExtension" past the table).
  static std::string typeNameOf(std::uint64_t type);
  // The extension type of the running process, from its Info.plist's
  // "NSExtension" / "NSExtensionPointIdentifier".
  static std::uint64_t extensionTypeOfMainBundle();

  std::string className() const override { return kClassName; }
  std::string description() const override;

  // ---- fields (nil = unset) ----
  OptString name() const;
  void setName(OptString v);
  OptString reason() const;
  void setReason(OptString v);
  OptString threadName();  // lazily the reading thread's name
  void setThreadName(OptString v);
  OptString callStack() const;
  void setCallStack(OptString v);
  OptString appId() const;
  void setAppId(OptString v);
  OptString bundleId();  // lazily the main bundle's identifier
  void setBundleId(OptString v);
  OptString appVersion();  // lazily "short(version)" of the main bundle
  void setAppVersion(OptString v);
  OptString processName();  // lazily the process name
  void setProcessName(OptString v);
  OptString cpuArch() const;
  void setCpuArch(OptString v);
  OptString execUUID() const;
  void setExecUUID(OptString v);
  OptString baseAddr() const;
  void setBaseAddr(OptString v);
  OptString typeString();  // lazily the name of extensionType
  void setTypeString(OptString v);
  std::uint64_t extensionType();  // 0: derived from the main bundle, not kept while 0
  void setExtensionType(std::uint64_t v);
  double time() const;
  void setTime(double ms);
  OptString screenBoundsString() const;
  void setScreenBoundsString(OptString v);
  OptString systemVersion() const;
  void setSystemVersion(OptString v);
  OptString deviceName() const;
  void setDeviceName(OptString v);
  OptString model() const;
  void setModel(OptString v);
  OptString systemName() const;
  void setSystemName(OptString v);

 private:
  mutable pf::Mutex mutex_;
  OptString name_ PF_GUARDED_BY(mutex_);
  OptString reason_ PF_GUARDED_BY(mutex_);
  OptString threadName_ PF_GUARDED_BY(mutex_);
  OptString callStack_ PF_GUARDED_BY(mutex_);
  OptString appId_ PF_GUARDED_BY(mutex_);
  OptString bundleId_ PF_GUARDED_BY(mutex_);
  OptString appVersion_ PF_GUARDED_BY(mutex_);
  OptString processName_ PF_GUARDED_BY(mutex_);
  OptString cpuArch_ PF_GUARDED_BY(mutex_);
  OptString execUUID_ PF_GUARDED_BY(mutex_);
  OptString baseAddr_ PF_GUARDED_BY(mutex_);
  OptString typeString_ PF_GUARDED_BY(mutex_);
  std::uint64_t extensionType_ PF_GUARDED_BY(mutex_) = 0;
  double time_ PF_GUARDED_BY(mutex_) = 0;
  OptString screenBoundsString_ PF_GUARDED_BY(mutex_);
  OptString systemVersion_ PF_GUARDED_BY(mutex_);
  OptString deviceName_ PF_GUARDED_BY(mutex_);
  OptString model_ PF_GUARDED_BY(mutex_);
  OptString systemName_ PF_GUARDED_BY(mutex_);
};

}  // namespace zod

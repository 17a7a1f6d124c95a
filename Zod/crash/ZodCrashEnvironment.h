// ZodCrashEnvironment — the values a saved crash takes from outside its
// crash record: the environment record's fields and extras, the device
// figures, the network state and the log text, and the crash handler's
// settings (attach log, short-name filters, merge, last-close record).
//
// live() reads them from the running process; the crash path keeps them
// pre-serialised (write/read) so that a crash saved at the next start
// carries the crashing run's values. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Zod/crash/ZodRawRecordReader.h"
#include "platform/foundation/Value.h"

namespace zod {

struct ZodCrashEnvironment {
  using OptString = std::optional<std::string>;

  OptString appId, appVersion, sessionId, userid, sharedudid, gatewayIP, processName, executableUUID,
      executableArch, executableBaseAddress, cpuArch, osVer, parentProcName, pIdentity, zidev, country, idfv;
  std::int64_t serverTimeDelta = 0, diskSize = 0, memSize = 0, processId = 0, parentProcId = 0, resumeTime = 0,
               backGroundTime = 0, startTime = 0;
  float cpuUsage = 0, freeMemory = 0, freeSpace = 0, freeSDCard = 0;
  // The extras in their order.
  std::vector<std::pair<std::string, std::string>> extras;
  // The in-memory log's text (attachment "rarodire.vov"); none when empty.
  OptString logs;

  // The environment record, the device and the log as they are now.
  static ZodCrashEnvironment live();
  // The environment record's fields and extras alone (what write() keeps).
  static ZodCrashEnvironment fields();

  // The fields and extras (not the device figures and the log) as items.
  void write(raw::RawWriter& out) const;
  // What write() wrote; values that do not decode stay empty. Cut values
  // are named in `cut`.
  static ZodCrashEnvironment read(const std::vector<raw::Item>& items, std::vector<std::string>* cut);

  // Sets the device and process values every record's value map carries, in
  // the records' key order: A8, A9, A11, A10, A2, A1, A5, A24, A23, A33, A31,
  // A34, A32, A36, then productIdentify and zidev when known.
  void setDeviceValues(pf::Value& values) const;
};

struct ZodCrashSettings {
  std::optional<std::string> attachLog;
  std::optional<std::vector<std::string>> includeShortNames;
  std::optional<std::vector<std::string>> excludeShortNames;
  bool enableLastCloseRecord = true;
  bool mergeUpload = false;
  bool wifi = false;

  // The attach log goes in pre-cut to the Wi-Fi limit.
  void write(raw::RawWriter& out) const;
  static ZodCrashSettings read(const std::vector<raw::Item>& items, std::vector<std::string>* cut);
};

}  // namespace zod

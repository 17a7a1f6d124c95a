// The stall monitor's own files in the app's sandbox: the folder of stall
// dumps under Caches (".blockdumpdata"), the naming, writing, listing and
// ageing of dump files ("BlockDump_" + local time text), and the path of the
// daily stall configuration file under Documents/.vidize.
//
// Dumps carry user and device ids and stacks, so the folder is private to the
// user (0700) and each dump is written 0600. Writes and removals run on the
// default global queue; listings run on the caller's thread. Any thread may
// call any member.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Value.h"

namespace zod {

class ZodSandboxManager {
 public:
  // A dump older than this (seconds since its creation) is aged out.
  static constexpr double kBlockDumpMaxAge = 259200;

  static std::shared_ptr<ZodSandboxManager> sharedManager();

  // Builds the dump folder's path under the current home and creates the
  // folder when nothing is there.
  ZodSandboxManager();

  static std::string directoryDocument();
  static std::string directoryCaches();
  static std::string directoryLibrary();
  const std::string& directoryBlockData() const { return blockDataDirectory_; }

  // Writes one dump named after the current local time (pf::Clock), in the
  // background; nothing for no data. A dump of the same millisecond replaces
  // the earlier one.
  void saveBlockDumpData(const std::optional<pf::Data>& data);
  // The dumps no older than the age limit, newest name first; older dumps are
  // removed in the background. Other names in the folder are left alone.
  std::vector<std::string> searchBlockDumpDataFile();
  // Removes every entry of the folder older than the age limit; returns the
  // paths it removed.
  std::vector<std::string> deleteBlockData();
  // Removes each path in order, in the background.
  void removeFiles(const std::vector<std::string>& paths);
  // Documents/.vidize/.blocktodayconfig.plist, created empty when missing
  // (and when .vidize exists).
  std::string filePathOfTodayConfig();

  // Waits up to `timeoutSeconds` of real time for the background writes and
  // removals started so far; true when they all finished.
  bool waitForPendingWork(double timeoutSeconds);

  // "yyyy-MM-dd-HH-mm-ss.SSS" of `secondsSince1970` in local time: the dump's
  // time text.
  static std::string dumpTimeText(double secondsSince1970);

 private:
  std::string blockDataDirectory_;
  pf::dispatch::Group pending_;
};

}  // namespace zod

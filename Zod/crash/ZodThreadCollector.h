// ZodThreadCollector — the live-process side of thread collection for the
// stall monitor: places return addresses in the loaded images and turns them
// into frame records for a stall record, through a cache that keeps one
// lookup per distinct address for the life of the process; and converts image
// records into the records a stall upload carries.
//
// The stall monitor's thread is the one caller in the app; any thread may
// call: the image list, the process name and the cache sit behind the
// collector's lock.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Zod/crash/CrashBinInfo.h"
#include "Zod/crash/ZodCrashData.h"
#include "Zod/crash/ZodCrashEnvironment.h"
#include "Zod/crash/ZodCrashAddrInfo.h"
#include "Zod/crash/ZodMachImageInfo.h"
#include "Zod/crash/ZodStackCollector.h"
#include "Zod/protocol/ZodExpObj.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Mutex.h"

namespace zod {

class ZodThreadCollector {
 public:
  using Images = std::vector<std::shared_ptr<const ZodMachImageInfo>>;
  using Frame = std::shared_ptr<const ZodCrashAddrInfo>;

  // Fills buffer[0, 256) with the walk of `thread` (program counter first,
  // then return addresses) and returns how many entries it wrote.
  using StackWalker = std::function<int(pid_t thread, std::uint64_t* buffer)>;

  static ZodThreadCollector& sharedInstance();

  // Calls `fn` with each address of the main thread's walk, in order, up to
  // the first zero entry or the 256th. Meant for the stall monitor's thread:
  // called on the main thread it logs and samples nothing (the main thread
  // is the one whose id is the process id).
  static void dumpMainThreadStack(const std::function<void(std::uint64_t)>& fn);
  // Builds one stall record ("103", every thread's frames, the loaded images,
  // the environment values) and returns its archived bytes. Each thread is
  // stopped only while its own stack is walked.
  static pf::Data dumpLiveThreads();
  // Replaces the record's attachments by one "crash.log" text report: the
  // environment record's facts, every thread's stack in thread order and the
  // image list. Nothing for no record.
  static void addAttachment(const std::shared_ptr<ZodExpObj>& record);

  // A collector of its own (tests); symbols from symbolLineForAddress.
  ZodThreadCollector();
  ZodThreadCollector(const ZodThreadCollector&) = delete;
  ZodThreadCollector& operator=(const ZodThreadCollector&) = delete;

  // The environment values of a stall record ("A8" … "A20", the product
  // identity and zidev when set), then the scene values, which replace an
  // equal key: from the live environment and the crash record.
  static pf::Value packetExtraValues();
  static pf::Value packetExtraValues(const ZodCrashEnvironment& env, const ZodCrashData::StringMap& scene);

  static std::shared_ptr<ZodAppInfo> createAppInfoFromMachImage(const std::shared_ptr<const ZodMachImageInfo>& image);
  static std::shared_ptr<CrashBinInfo> createCrashBinInfoFromMachImage(
      const std::shared_ptr<const ZodMachImageInfo>& image);

  Images binaryImageArray() const PF_EXCLUDES(mutex_);
  void setBinaryImageArray(Images images) PF_EXCLUDES(mutex_);
  std::string processName() const PF_EXCLUDES(mutex_);
  void setProcessName(std::string name) PF_EXCLUDES(mutex_);
  void setSymbolResolver(ZodStackCollector::SymbolResolver resolver) PF_EXCLUDES(mutex_);
  // The walk used by the samples (ZodStackCollector's by default; tests).
  void setStackWalker(StackWalker walker) PF_EXCLUDES(mutex_);
  StackWalker stackWalker() const PF_EXCLUDES(mutex_);

  // Frame records of the addresses in order, numbered by position; addresses
  // no image holds are left out. None for no addresses.
  std::optional<std::vector<Frame>> convertSymbolAddress(const std::vector<std::uint64_t>& addresses)
      PF_EXCLUDES(mutex_);
  // One frame record: the cached one of the address renumbered, else placed
  // in its image (the first address as it is, the others, return addresses,
  // less one, inside their calls) and, for the app's own image, given its
  // symbol line unless the symbol is hidden; without a line
  // it reads "<image base> + <offset>". None when no image holds it.
  Frame searchStackForAddress(std::optional<std::uint64_t> address, std::int32_t index) PF_EXCLUDES(mutex_);
  // The text thread dump: every thread's description and the image list,
  // written in the background to tmp/block_2_<seconds since 1970>.txt.
  void dumpThreads();
  // Frame records of the text dump: as the stall dump's, from its own cache
  // and the image collector's list; symbols for other images' frames when
  // procName is set, and for every frame with needSymbol.
  std::optional<std::vector<Frame>> createAddrInfos(const std::vector<std::uint64_t>& addresses) PF_EXCLUDES(mutex_);
  Frame createAddrInfo(std::optional<std::uint64_t> address, std::int32_t index) PF_EXCLUDES(mutex_);
  std::optional<std::string> procName() const PF_EXCLUDES(mutex_);
  void setProcName(std::optional<std::string> name) PF_EXCLUDES(mutex_);
  bool needSymbol() const PF_EXCLUDES(mutex_);
  void setNeedSymbol(bool on) PF_EXCLUDES(mutex_);
  // Waits up to `timeoutSeconds` of real time for text dumps being written.
  bool waitForPendingWork(double timeoutSeconds);

  // The first image with base <= address <= base + size.
  std::shared_ptr<const ZodMachImageInfo> searchImageByAddress(std::uint64_t address) const PF_EXCLUDES(mutex_);

 private:
  enum class Cache { StallDump, TextDump };
  Frame frameFor(std::optional<std::uint64_t> address, std::int32_t index, Cache which) PF_EXCLUDES(mutex_);

  pf::dispatch::Group pending_;
  mutable pf::Mutex mutex_;
  std::unordered_map<std::uint64_t, Frame> allAdrMaps_ PF_GUARDED_BY(mutex_);
  std::optional<std::string> procName_ PF_GUARDED_BY(mutex_);
  bool needSymbol_ PF_GUARDED_BY(mutex_) = false;
  Images binaryImageArray_ PF_GUARDED_BY(mutex_);
  std::string processName_ PF_GUARDED_BY(mutex_);
  std::unordered_map<std::uint64_t, Frame> addressStackDict_ PF_GUARDED_BY(mutex_);
  ZodStackCollector::SymbolResolver resolver_ PF_GUARDED_BY(mutex_);
  StackWalker walker_ PF_GUARDED_BY(mutex_);
};

}  // namespace zod

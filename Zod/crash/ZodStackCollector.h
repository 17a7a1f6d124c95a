// ZodStackCollector — the threads and frames of a crash or a thread dump:
// every thread of the process with its name and its frame-pointer walk
// (the crashed one from the machine context of the crash), each frame
// placed in its image and given a symbol line, through a process-wide frame
// cache so that an address is looked up once per process.
//
// Threads are captured one at a time (pf::system::captureThread): each is
// stopped only while its own handler copies its registers and walks its
// frames, then it runs on. The walk and the capture use no allocation and
// no locks, so the crash handler may run them on preallocated buffers;
// building the frame records does allocate.
//
// Any thread: the frame cache, procName and the resolver sit behind the
// collector's lock, needSymbol is an atomic.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Zod/crash/ZodThreadInfo.h"
#include "platform/foundation/Mutex.h"
#include "platform/system/MachineContext.h"

namespace zod {

class ZodBinaryImageCollector;
class ZodCrashData;

// Entries of one walk's address buffer.
inline constexpr int kStackAddressCount = 256;
// Size of a symbol line buffer.
inline constexpr std::size_t kSymbolLineSize = 512;

class ZodStackCollector {
 public:
  using Frames = ZodThreadInfo::Frames;
  // Writes the symbol line of an address into a cleared 512-byte buffer and
  // returns its length (0 = none). symbolLineForAddress by default.
  using SymbolResolver = std::function<std::size_t(std::uint64_t address, char* buffer)>;

  static ZodStackCollector& sharedInstance();
  // A collector of its own over `images` (tests); installs the capture signal.
  explicit ZodStackCollector(ZodBinaryImageCollector& images);
  ZodStackCollector(const ZodStackCollector&) = delete;
  ZodStackCollector& operator=(const ZodStackCollector&) = delete;

  // Short name of the program's image; frames of other images get symbols.
  std::optional<std::string> procName() const PF_EXCLUDES(mutex_);
  void setProcName(std::optional<std::string> name) PF_EXCLUDES(mutex_);
  // Symbols for the program's own frames too (on at start).
  bool needSymbol() const { return needSymbol_.load(); }
  void setNeedSymbol(bool on) { needSymbol_.store(on); }
  void setSymbolResolver(SymbolResolver resolver) PF_EXCLUDES(mutex_);
  // How long one thread's capture is waited for.
  void setCaptureTimeout(std::chrono::milliseconds timeout) { captureTimeoutMs_.store(timeout.count()); }

  // Fills `record`'s thread list: every thread of the process in the
  // kernel's order; the thread whose id is `crashThread` is marked crashed,
  // becomes crashThreadInfo, is walked from `context` (when given) and adds
  // "Highlighted Thread: <i>" to lastExceptionInfo. The resumed list names
  // threads not to stop: on Linux a thread's registers can only be had from
  // its own handler, so those threads get no frames. A thread that is gone
  // or does not answer gets no frames.
  void collectThreads(const pf::system::MachineContext* context, std::int32_t crashThread,
                      const std::uint32_t* resumedThreads, std::int32_t resumedThreadCount,
                      ZodCrashData& record);
  void collectThreads(const pf::system::MachineContext* context, std::int32_t crashThread,
                      const std::uint32_t* resumedThreads, std::int32_t resumedThreadCount);
  // Every thread walked from its live state; only crashThreadInfo of the
  // record changes (the record always has a thread list of its own).
  void collectAllThreadsWithCrashThread(std::int32_t crashThread, ZodCrashData& record);
  void collectAllThreadsWithCrashThread(std::int32_t crashThread);

  // The frames of an address list; an address in no image is left out and
  // the next keeps its own position as index. With `firstIsPc` the first
  // address is an interrupted instruction; every other is a return address.
  Frames createAddrInfos(const std::vector<std::uint64_t>& addresses, bool firstIsPc = false);
  // One frame, or null when the address is missing or in no image. The
  // frame is placed and named at the address itself when `isPc`, else at
  // the address less one (inside the call a return address follows: a call
  // that ends its function returns past the function's last byte); its
  // offset is the address's own.
  std::shared_ptr<const ZodCrashAddrInfo> createAddrInfo(std::optional<std::uint64_t> address,
                                                         std::int32_t index, bool isPc = false) PF_EXCLUDES(mutex_);
  // The collector's own crashed thread is never filled: always false.
  bool needCheckFirstLineOcMsg() const { return false; }

  // The frames of `thread` into buffer[0, 256): the frame-pointer walk from
  // a copy of `context` when given (the thread is not stopped), else the
  // unwind its capture gives (the calling thread is read directly). Returns
  // the number of entries written; `firstIsPc` (when given) tells whether
  // the first is the interrupted instruction. `suspend` is kept for callers:
  // a capture always stops the thread for its handler only.
  int walkThreadStack(const pf::system::MachineContext* context, pid_t thread, std::uint64_t* buffer,
                      bool suspend, bool* firstIsPc = nullptr) const;

 private:
  struct CachedFrame {
    std::string moduleName;
    std::uint64_t offset = 0;
    std::string lineStr;
  };
  std::shared_ptr<ZodThreadInfo> threadInfo(pid_t tid, int index, const pf::system::MachineContext* context,
                                            bool stop);

  ZodBinaryImageCollector& images_;
  std::atomic<bool> needSymbol_{true};
  std::atomic<std::int64_t> captureTimeoutMs_{500};
  mutable pf::Mutex mutex_;
  std::optional<std::string> procName_ PF_GUARDED_BY(mutex_);
  SymbolResolver resolver_ PF_GUARDED_BY(mutex_);
  std::unordered_map<std::uint64_t, CachedFrame> frameCache_ PF_GUARDED_BY(mutex_);
};

// Reads the registers of `thread` (its capture; the calling thread
// directly, fp, sp and pc only). False when the thread did not answer.
bool readThreadState(pid_t thread, pf::system::MachineContext* out,
                     std::chrono::nanoseconds timeout = std::chrono::milliseconds(500));

// The nearest symbol of `address` into `buffer` (512 bytes, cleared first):
// "name + delta" with the symbol's address known, else "name"; at most 511
// characters. Returns the length, 0 when nothing was found.
std::size_t symbolLineForAddress(std::uint64_t address, char* buffer);

}  // namespace zod

/*
 * Lists the process's threads, walks their stacks and turns each address into a frame with image,
 * offset and symbol text for the crash record. collectThreads calls threadInfo for each thread,
 * which gets raw addresses from walkThreadStack and passes them to createAddrInfos. Finished
 * frames are cached by address; mutex_ guards that cache together with the program name and the
 * resolver. The free functions at the end read one thread's registers and build the default symbol
 * line.
 */
#include "Zod/crash/ZodStackCollector.h"

#include <cstdio>
#include <cstring>

#include "Zod/ZodRuntime.h"
#include "Zod/ZodConsoleLog.h"
#include "Zod/crash/ZodBinaryImageCollector.h"
#include "Zod/crash/ZodCrashData.h"
#include "platform/foundation/Text.h"
#include "platform/system/Images.h"
#include "platform/system/Threads.h"

namespace zod {
namespace {

// Threads listed at most per collection.
constexpr int kMaxThreads = 1024;

// "(\n    <frame>,\n    <frame>\n)": an array's text in the warning line.
std::string framesDescription(const ZodThreadInfo::Frames& frames) {
  std::string text = "(\n";
  for (std::size_t i = 0; i < frames.size(); ++i) {
    text += "    " + frames[i]->description();
    text += i + 1 < frames.size() ? ",\n" : "\n";
  }
  return text + ")";
}

// A null list or a count below 1 means that no thread is listed, so collectThreads then walks them
// all.
bool isListed(pid_t tid, const std::uint32_t* list, std::int32_t count) {
  if (list == nullptr || count < 1) return false;
  for (std::int32_t i = 0; i < count; ++i) {
    if (static_cast<pid_t>(list[i]) == tid) return true;
  }
  return false;
}

}  // namespace

ZodStackCollector& ZodStackCollector::sharedInstance() {
  // Made after the image list it reads, so a reset lets go of it first.
  ZodBinaryImageCollector& images = ZodBinaryImageCollector::sharedInstance();
  return *ZodRuntime::current().shared<ZodStackCollector>(
      [&images] { return std::make_shared<ZodStackCollector>(images); });
}

ZodStackCollector::ZodStackCollector(ZodBinaryImageCollector& images) : images_(images) {
  // Done in the constructor so that it comes before any captureThread call made through this
  // object.
  pf::system::installThreadCapture();
}

std::optional<std::string> ZodStackCollector::procName() const {
  pf::MutexLock lock(mutex_);
  return procName_;
}

void ZodStackCollector::setProcName(std::optional<std::string> name) {
  pf::MutexLock lock(mutex_);
  procName_ = std::move(name);
}

// Lines already in frameCache_ are not rebuilt here; the new resolver serves addresses that are
// not cached yet.
void ZodStackCollector::setSymbolResolver(SymbolResolver resolver) {
  pf::MutexLock lock(mutex_);
  resolver_ = std::move(resolver);
}

// Returns how many addresses it wrote to buffer, which must have room for kStackAddressCount. A
// given context is walked directly from its frame pointer and program counter; without one, a
// snapshot of the thread is taken. firstIsPc tells whether the first entry is an exact program
// counter rather than a return address.
int ZodStackCollector::walkThreadStack(const pf::system::MachineContext* context, pid_t thread,
                                       std::uint64_t* buffer, bool /*suspend*/, bool* firstIsPc) const {
  if (firstIsPc != nullptr) *firstIsPc = context != nullptr;
  if (context != nullptr) {
    const pf::system::MachineContext copy = *context;
    return pf::system::walkFramePointers(pf::system::framePointerOf(copy), pf::system::programCounterOf(copy),
                                         buffer, kStackAddressCount);
  }
  pf::system::ThreadSnapshot snapshot;
  // The calling thread snapshots itself; another one has to be captured, and after
  // captureTimeoutMs_ without success the result is 0 addresses.
  if (thread == pf::system::currentThreadTid()) {
    pf::system::captureCurrentThread(&snapshot);
  } else if (!pf::system::captureThread(thread, &snapshot,
                                        std::chrono::milliseconds(captureTimeoutMs_.load()))) {
    return 0;
  }
  // The snapshot may hold more frames than the buffer has room for; the excess at the end is
  // dropped.
  const int count = snapshot.frameCount < kStackAddressCount ? snapshot.frameCount : kStackAddressCount;
  std::memcpy(buffer, snapshot.frames, sizeof(std::uint64_t) * static_cast<std::size_t>(count));
  if (firstIsPc != nullptr) *firstIsPc = snapshot.firstFrameExact;
  return count;
}

// Without a context and with stop false, the stack is not walked and the info has only the index
// and, when it can be read, the name.
std::shared_ptr<ZodThreadInfo> ZodStackCollector::threadInfo(pid_t tid, int index,
                                                             const pf::system::MachineContext* context,
                                                             bool stop) {
  auto info = std::make_shared<ZodThreadInfo>();
  info->threadIndex = index;
  char name[256];
  if (pf::system::threadName(tid, name, sizeof name) >= 0) info->threadName = std::string(name);
  // Must start zeroed: the count from walkThreadStack is not used, and the loop below takes the
  // first zero as the end of the stack.
  std::uint64_t buffer[kStackAddressCount] = {};
  bool firstIsPc = false;
  if (context != nullptr || stop) walkThreadStack(context, tid, buffer, stop, &firstIsPc);
  std::vector<std::uint64_t> addresses;
  for (int i = 0; i < kStackAddressCount && buffer[i] != 0; ++i) addresses.push_back(buffer[i]);
  info->threadStacks = createAddrInfos(addresses, firstIsPc);
  return info;
}

void ZodStackCollector::collectThreads(const pf::system::MachineContext* context, std::int32_t crashThread,
                                       const std::uint32_t* resumedThreads, std::int32_t resumedThreadCount) {
  collectThreads(context, crashThread, resumedThreads, resumedThreadCount, ZodCrashData::expData());
}

void ZodStackCollector::collectThreads(const pf::system::MachineContext* context, std::int32_t crashThread,
                                       const std::uint32_t* resumedThreads, std::int32_t resumedThreadCount,
                                       ZodCrashData& record) {
  // Cleared first, so a failed thread listing leaves an empty list and not the threads of an
  // earlier collection.
  record.setAllThreadInfos({});
  const pid_t self = pf::system::currentThreadTid();
  pid_t tids[kMaxThreads];
  int count = pf::system::listThreads(tids, kMaxThreads);
  if (count < 0) return;
  // Keeps the loop inside tids, whatever count listThreads reports.
  if (count > kMaxThreads) count = kMaxThreads;
  std::vector<std::shared_ptr<ZodThreadInfo>> threads;
  for (int i = 0; i < count; ++i) {
    const pid_t tid = tids[i];
    const bool crashed = tid == static_cast<pid_t>(crashThread);
    // With threads 10, 11 and 12, self 10 and 12 in the resumed list, 10 and 11 are walked and 12
    // gets only its name and index. If 12 is the crashed thread and a context was given, it is
    // walked all the same, from that context.
    const bool stop = tid == self || !isListed(tid, resumedThreads, resumedThreadCount);
    // The context holds the registers of the crashed thread alone; for any other thread it would
    // yield the wrong stack.
    auto info = threadInfo(tid, i, crashed ? context : nullptr, stop);
    if (crashed) {
      info->isCrashThread = true;
      // The crash thread info and the entry in the thread list are the same object, so a change to
      // one shows in the other.
      record.setCrashThreadInfo(info);
      // The number is the position in this listing, the same as threadIndex, not the system's
      // thread id.
      record.addLastExceptionInfo(pf::text::format("Highlighted Thread: %d", i));
      consoleLog(kConsoleWarn, "<WARN> Ruzar: Crashed thread stacks:\n%s\n",
                 framesDescription(info->threadStacks).c_str());
    }
    threads.push_back(std::move(info));
  }
  record.setAllThreadInfos(std::move(threads));
}

void ZodStackCollector::collectAllThreadsWithCrashThread(std::int32_t crashThread) {
  collectAllThreadsWithCrashThread(crashThread, ZodCrashData::expData());
}

// Hands over only the crash thread's info. Unlike collectThreads it has no context to start from,
// captures every listed thread and does not set the record's thread list.
void ZodStackCollector::collectAllThreadsWithCrashThread(std::int32_t crashThread, ZodCrashData& record) {
  pid_t tids[kMaxThreads];
  int count = pf::system::listThreads(tids, kMaxThreads);
  if (count < 0) return;
  if (count > kMaxThreads) count = kMaxThreads;
  for (int i = 0; i < count; ++i) {
    auto info = threadInfo(tids[i], i, nullptr, true);
    if (tids[i] == static_cast<pid_t>(crashThread)) {
      info->isCrashThread = true;
      record.setCrashThreadInfo(info);
    }
  }
}

// Addresses that lie in no known image are left out, but the others keep their depth: if the
// second of three is dropped, the remaining frames have index 0 and 2. Only the first entry can be
// a program counter.
ZodStackCollector::Frames ZodStackCollector::createAddrInfos(const std::vector<std::uint64_t>& addresses,
                                                             bool firstIsPc) {
  Frames frames;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (auto frame = createAddrInfo(addresses[i], static_cast<std::int32_t>(i), firstIsPc && i == 0)) {
      frames.push_back(std::move(frame));
    }
  }
  return frames;
}

std::shared_ptr<const ZodCrashAddrInfo> ZodStackCollector::createAddrInfo(std::optional<std::uint64_t> address,
                                                                          std::int32_t index, bool isPc) {
  if (!address) return nullptr;
  auto frame = std::make_shared<ZodCrashAddrInfo>();
  frame->index = index;
  frame->addr = *address;
  std::optional<std::string> program;
  SymbolResolver resolver;
  // An address is cached as a pc and as a return address apart (user
  // addresses never use the top bit).
  const std::uint64_t key = *address | (isPc ? std::uint64_t{1} << 63 : 0);
  {
    pf::MutexLock lock(mutex_);
    const auto cached = frameCache_.find(key);
    // The index is not part of the cached data, because the same address can appear at different
    // depths; it was set from the argument above.
    if (cached != frameCache_.end()) {
      frame->moduleName = cached->second.moduleName;
      frame->offset = cached->second.offset;
      frame->lineStr = cached->second.lineStr;
      return frame;
    }
    // Copied under the lock and used after it is released, so a slow image or symbol lookup does
    // not hold up other threads.
    program = procName_;
    resolver = resolver_;
  }
  // A pc is looked up as it is; a return address inside its call.
  const std::uint64_t looked = isPc || *address == 0 ? *address : *address - 1;
  // The call may be the last instruction of its function, and then the return address already
  // belongs to whatever follows; one byte less stays inside the call. Zero is not lowered, as it
  // would wrap to the highest address.
  const auto image = images_.getImageByAddr(looked);
  if (!image) return nullptr;
  frame->moduleName = image->sname;
  // Measured from the real address, not the lowered one: with base 0x1000 and return address
  // 0x1500, 0x14ff is looked up but the offset is 0x500.
  frame->offset = *address - image->base;

  // Images other than the named program are always symbolized. For the program itself, or when no
  // name is set, needSymbol() decides.
  const bool lookUp = (program && *program != image->sname) ? true : needSymbol();
  if (lookUp) {
    char line[kSymbolLineSize];
    std::memset(line, 0, sizeof line);
    const std::size_t length = resolver ? resolver(looked, line) : symbolLineForAddress(looked, line);
    // A resolver may fill the whole buffer, so the last byte is forced to zero before the line is
    // read as a string.
    line[kSymbolLineSize - 1] = '\0';
    if (length > 0 && line[0] != '\0' && std::strncmp(line, "<redacted>", 10) != 0) frame->lineStr = line;
  }
  // No usable symbol, or none wanted: the line gives the image base in hex and the offset in
  // decimal. Base 0x1000 and offset 0x500 become "0x0000000000001000 + 1280".
  if (frame->lineStr.empty()) {
    frame->lineStr = pf::text::format("%#018llx + %lu", static_cast<unsigned long long>(image->base),
                                      static_cast<unsigned long>(frame->offset));
  }
  pf::MutexLock lock(mutex_);
  // The lock was released during the lookup, so another thread may have added the same key;
  // emplace then keeps the earlier entry and this call still returns its own frame.
  frameCache_.emplace(key, CachedFrame{frame->moduleName, frame->offset, frame->lineStr});
  return frame;
}

// Writes *out only on success. It installs the capture itself, so it also works before any
// ZodStackCollector exists.
bool readThreadState(pid_t thread, pf::system::MachineContext* out, std::chrono::nanoseconds timeout) {
  pf::system::ThreadSnapshot snapshot;
  if (thread == pf::system::currentThreadTid()) {
    pf::system::captureCurrentThread(&snapshot);
  } else if (!pf::system::installThreadCapture() || !pf::system::captureThread(thread, &snapshot, timeout)) {
    return false;
  }
  *out = snapshot.context;
  return true;
}

// The buffer must hold kSymbolLineSize bytes, since all of them are cleared. Address 0x1510 in a
// symbol at 0x1500 gives "<name> + 16"; a hit without a start address gives the name alone.
// Returns 0 when there is no name.
std::size_t symbolLineForAddress(std::uint64_t address, char* buffer) {
  std::memset(buffer, 0, kSymbolLineSize);
  const auto hit = pf::system::symbolAt(static_cast<std::uintptr_t>(address));
  if (!hit || hit->name.empty()) return 0;
  int n;
  if (hit->address) {
    n = std::snprintf(buffer, kSymbolLineSize, "%s + %d", hit->name.c_str(),
                      static_cast<std::int32_t>(address - *hit->address));
  } else {
    n = std::snprintf(buffer, kSymbolLineSize, "%s", hit->name.c_str());
  }
  if (n < 0) return 0;
  // snprintf returns the length the full text would have had; strlen gives what was really stored
  // when a long name was cut.
  return std::strlen(buffer);
}

}  // namespace zod

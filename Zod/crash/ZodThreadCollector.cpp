/*
 * Turns the stack walks of live threads into frame records and packs them as an encoded stall
 * record, a text report attached to a record, or a text dump in the temporary directory. Both
 * dumps list the threads, run the stack walker on each, cut its buffer at the first zero and pass
 * the addresses to frameFor, which keeps a separate cache for each dump. Stall frames are placed
 * in the image list stored on the collector, so that list and the process name must be set before
 * addresses are converted. mutex_ guards this state and is released before a walker or resolver
 * runs.
 */
#include "Zod/crash/ZodThreadCollector.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "Zod/ZodConsoleLog.h"
#include "Zod/ZodDeviceUtil.h"
#include "Zod/ZodModelBase.h"
#include "Zod/crash/ZodBinaryImageCollector.h"
#include "Zod/crash/ZodThreadInfo.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Text.h"
#include "platform/system/Threads.h"
#include "Zod/ZodRuntime.h"


namespace zod {
namespace {

// A walk's first address (a pc) is cached apart from the same number met as
// a return address (user addresses never use the top bit).
std::uint64_t cacheKey(std::uint64_t address, std::int32_t index) {
  // Address 0x1000 at index 0 gets key 0x8000000000001000, at index 3 plain 0x1000. The entries
  // must stay apart because frameFor looks up the first at 0x1000 and the second at 0xfff, which
  // may lie in another function.
  return address | (index == 0 ? std::uint64_t{1} << 63 : 0);
}

constexpr const char* kHiddenSymbol = "<redacted>";

std::string imageAddressText(std::uint64_t value) {
  char text[32] = {};
  // The width of 18 counts the "0x", leaving 16 zero-padded digits: 0x1000 reads
  // 0x0000000000001000. Zero gets no prefix from '#' and reads as 18 zeros.
  std::snprintf(text, sizeof text, "%#018llx", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

pf::Value ZodThreadCollector::packetExtraValues() {
  return packetExtraValues(ZodCrashEnvironment::live(), ZodCrashData::expData().sceneData());
}

pf::Value ZodThreadCollector::packetExtraValues(const ZodCrashEnvironment& env, const ZodCrashData::StringMap& scene) {
  using pf::text::format;
  pf::Value values = pf::Value::dictionary();
  env.setDeviceValues(values);
  values.set("A18", pf::Value(format("%lli", static_cast<long long>(env.startTime))));
  values.set("A19", pf::Value(format("%lli", static_cast<long long>(env.resumeTime))));
  values.set("A20", pf::Value(format("%lli", static_cast<long long>(env.backGroundTime))));
  // Must stay after the fixed keys: a scene entry named "A18" then overwrites the start time set
  // above.
  for (const auto& [key, value] : scene) values.set(key, pf::Value(value));
  return values;
}

ZodThreadCollector& ZodThreadCollector::sharedInstance() {
  // The instance is held through ZodRuntime::current() and not in a function static, so the
  // current runtime decides which collector callers share.
  return *ZodRuntime::current().shared<ZodThreadCollector>(
      [] { return std::shared_ptr<ZodThreadCollector>(new ZodThreadCollector()); });
}

ZodThreadCollector::ZodThreadCollector()
    : resolver_(symbolLineForAddress), walker_([](pid_t thread, std::uint64_t* buffer) {
        // The stack collector is fetched at each walk, so building this object does not create it.
        // The null context makes the walk use the thread's live state.
        return ZodStackCollector::sharedInstance().walkThreadStack(nullptr, thread, buffer, true);
      }) {}

void ZodThreadCollector::dumpMainThreadStack(const std::function<void(std::uint64_t)>& fn) {
  pid_t first = 0;
  // Only the sign of the result counts here: when threads cannot be listed, fn is never called.
  if (pf::system::listThreads(&first, 1) < 0) return;
  const pid_t mainThread = pf::system::processId();
  if (pf::system::currentThreadTid() == mainThread) {
    // Stopping the main thread from itself would sample nothing useful.
    consoleLog(kConsoleInfo, "<INFO> Ruzar: thread is not the main thread");
    return;
  }
  // The walker is copied so that the walk, which may wait for another thread to answer, runs
  // without mutex_. The copy also stays valid if setStackWalker replaces the original meanwhile.
  StackWalker walker;
  {
    ZodThreadCollector& self = sharedInstance();
    pf::MutexLock lock(self.mutex_);
    walker = self.walker_;
  }
  if (!walker) return;
  // The zero fill marks the end of the walk, since the walker's count is not used: after three
  // entries buffer[3] is still 0 and the loop below stops there. A full buffer is ended by the
  // index bound.
  std::uint64_t buffer[kStackAddressCount] = {};
  walker(mainThread, buffer);
  for (int i = 0; i < kStackAddressCount && buffer[i] != 0; ++i) fn(buffer[i]);
}

namespace {

constexpr std::int32_t kLogAttachmentType = 11;

// The process's thread ids in the kernel's order (the main thread first).
std::vector<pid_t> liveThreads() {
  // A count above the capacity means the list did not fit and is read again. With 100 threads the
  // first call has room for 64, the buffer grows to 116 and the second call fills it; the 16 spare
  // entries allow for threads started in between. A failed listing gives an empty list, so a dump
  // then holds no threads.
  std::vector<pid_t> threads(64);
  for (;;) {
    const int count = pf::system::listThreads(threads.data(), static_cast<int>(threads.size()));
    if (count < 0) return {};
    if (static_cast<std::size_t>(count) <= threads.size()) {
      threads.resize(static_cast<std::size_t>(count));
      return threads;
    }
    threads.resize(static_cast<std::size_t>(count) + 16);
  }
}

pf::Value objectValue(const std::shared_ptr<pf::Object>& object) { return pf::Value(object); }

}  // namespace

// Gathers the environment and images first, then walks the threads, then fills in the remaining
// record fields. The environment is read once, so the fields taken from it agree with each other.
// The shared collector's image list and process name are replaced on the way.
pf::Data ZodThreadCollector::dumpLiveThreads() {
  ZodThreadCollector& self = sharedInstance();
  const ZodCrashEnvironment env = ZodCrashEnvironment::live();
  auto exp = ZodExpObj::make();
  // Seconds scaled to milliseconds, the cast dropping the remaining fraction; cashTime below
  // reuses this value.
  exp->time = static_cast<std::int64_t>(pf::Clock::now() * 1000);

  pf::Value attachments = pf::Value::array();
  if (env.logs && !env.logs->empty()) {
    auto log = std::make_shared<ZodExpAttachment>();
    log->type = kLogAttachmentType;
    log->fileName = pf::Value("rarodire.vov");
    log->data = pf::Value(pf::Data(env.logs->begin(), env.logs->end()));
    attachments.push(objectValue(log));
  }
  exp->attachmentList = attachments;

  auto appInfo = std::make_shared<ZodAppInfo>();
  appInfo->processName = env.processName ? pf::Value(*env.processName) : pf::Value();
  appInfo->version = env.appVersion ? pf::Value(*env.appVersion) : pf::Value();
  const std::string processName = env.processName.value_or("");

  const auto images = ZodBinaryImageCollector::sharedInstance().collectBinaryImages();
  pf::Value imageList = pf::Value::array();
  for (const auto& image : images) {
    auto info = createAppInfoFromMachImage(image);
    if (!info) continue;
    imageList.push(objectValue(info));
    // The processName test keeps an image with an empty short name from matching when the process
    // name is unknown. The loop runs on to fill imageList, so with several matches the last one
    // supplies the values.
    if (env.processName && image->sname == processName) {
      appInfo->processUUID = info->processUUID;
      appInfo->cpuArchVersion = info->cpuArchVersion;
      appInfo->processBaseAddr = info->processBaseAddr;
    }
  }
  exp->appInfo = objectValue(appInfo);
  // Has to precede the walks: searchImageByAddress reads this list, and frameFor resolves stall
  // symbols only in the image whose short name equals the process name. With an empty list, an
  // address not yet cached would get no frame.
  self.setBinaryImageArray(images);
  self.setProcessName(processName);

  StackWalker walker;
  {
    pf::MutexLock lock(self.mutex_);
    walker = self.walker_;
  }
  std::string callStack;
  pf::Value allStacks = pf::Value::dictionary();
  // A snapshot: a thread may end before its turn comes. It keeps its index and its entry in
  // allStacks, whatever its name and walk then give.
  const std::vector<pid_t> threads = liveThreads();
  for (std::size_t i = 0; i < threads.size(); ++i) {
    ZodThreadInfo thread;
    thread.threadIndex = static_cast<std::int32_t>(i);
    char name[256] = {};
    // A failed read gives an empty name and not an unset one, because the key built below
    // dereferences threadName.
    thread.threadName = pf::system::threadName(threads[i], name, sizeof name) > 0 ? std::string(name) : "";
    // Cleared anew for each thread; otherwise the tail of a deeper walk would follow the entries
    // of a shorter one.
    std::uint64_t buffer[kStackAddressCount] = {};
    if (walker) walker(threads[i], buffer);
    std::vector<std::uint64_t> addresses;
    for (int k = 0; k < kStackAddressCount && buffer[k] != 0; ++k) addresses.push_back(buffer[k]);
    if (auto frames = self.convertSymbolAddress(addresses)) thread.threadStacks = std::move(*frames);
    const std::string text = thread.getCurrThreadStackLines();
    if (i == 0) callStack = text;
    // Thread 2 named "worker" is stored under "2|worker". The index keeps threads of equal name
    // apart, and addAttachment sorts by it.
    allStacks.set(pf::text::format("%d|%s", thread.threadIndex, thread.threadName->c_str()), pf::Value(text));
  }

  exp->callStack = pf::Value(callStack);
  exp->allStacks = allStacks.copy();
  exp->cashTime = exp->time;
  exp->causedBy = pf::Value("There are some notsmooth frames in the main thread");
  exp->appInfoList = imageList.copy();
  exp->crashType = pf::Value("103");
  exp->exceptionType = pf::Value("NotSmoothFrameException");
  exp->excepitonAddress = pf::Value("");
  exp->threadName = pf::Value("");
  exp->hash = pf::Value("");
  exp->expUid = pf::Value(ZodDeviceUtil::generateUUID());
  exp->userId = env.userid ? pf::Value(*env.userid) : pf::Value();
  exp->deviceId = env.sharedudid ? pf::Value(*env.sharedudid) : pf::Value();
  auto session = std::make_shared<ZodAppSession>();
  session->sessionId = env.sessionId ? pf::Value(*env.sessionId) : pf::Value();
  pf::Value events = pf::Value::array();
  for (const std::string& event : ZodCrashData::expData().sessionEvents()) events.push(pf::Value(event));
  session->events = events;
  exp->sessionInfo = objectValue(session);
  // The two-argument form reuses the environment read at the start; the other overload would read
  // the live one again.
  exp->valueMap = packetExtraValues(env, ZodCrashData::expData().sceneData());
  return exp->encodeData();
}

void ZodThreadCollector::addAttachment(const std::shared_ptr<ZodExpObj>& record) {
  if (!record) return;
  using pf::text::format;
  const ZodModelBase& model = ZodModelBase::getDefualtAnaModel();
  // Returns a string by value, and the temporary lives until the end of the full expression, so
  // the c_str() pointers below stay valid throughout each format call.
  const auto text = [](const std::optional<std::string>& value) { return value ? *value : std::string("(null)"); };
  std::string report = format("Handler: %s\n\n", "NotSmoothFrame Handler");
  report += format("Hardware Model: %s\n", text(model.hardwareModel()).c_str());
  report += format("Process: %s [%lu]\n", text(model.processName()).c_str(),
                   static_cast<unsigned long>(model.processId()));
  report += format("Identifier: %s\n", text(model.bundleId()).c_str());
  report += format("Version: %s\n", text(model.appVersion()).c_str());
  report += format("Parent Process: %s [%lu]\n\n", text(model.parentProcName()).c_str(),
                   static_cast<unsigned long>(model.parentProcId()));
  report += format("Date/Time: %s\n", ZodDeviceUtil::getFullTimeMsStr().c_str());
  report += format("OS Version: %s\n", text(model.osVer()).c_str());
  report += "Report Version: 105\n\n";
  report += format("SDK Version: %s\n", text(model.sdkVersion()).c_str());
  report += format("Shared UDID: %s\n", text(model.sharedudid()).c_str());
  report += "\n\n";

  if (record->allStacks.isDictionary() && record->allStacks.size() > 0) {
    std::vector<std::string> keys = record->allStacks.keys();
    // atoll stops at the '|', so "10|net" sorts as 10, after "9|io"; plain text order would put it
    // first. Keys with equal numbers keep the order keys() gave them.
    std::stable_sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) {
      return std::atoll(a.c_str()) < std::atoll(b.c_str());
    });
    for (const auto& key : keys) {
      report += key + "\n" + record->allStacks.get(key).stringValue() + "\n\n";
    }
  }
  if (record->appInfoList.isArray() && record->appInfoList.size() > 0) {
    report += "\nBinary Images:\n";
    for (std::size_t i = 0; i < record->appInfoList.size(); ++i) {
      const auto entry = record->appInfoList.at(i).object();
      report += (entry ? entry->description() : std::string("(null)")) + "\n";
    }
  }
  auto attachment = std::make_shared<ZodExpAttachment>();
  attachment->type = kLogAttachmentType;
  attachment->fileName = pf::Value("crash.log");
  attachment->data = pf::Value(pf::Data(report.begin(), report.end()));
  // A fresh array is assigned, so the log attachment that dumpLiveThreads may have put in the
  // record is dropped.
  pf::Value list = pf::Value::array();
  list.push(objectValue(attachment));
  record->attachmentList = list;
}

void ZodThreadCollector::setStackWalker(StackWalker walker) {
  pf::MutexLock lock(mutex_);
  walker_ = std::move(walker);
}

ZodThreadCollector::StackWalker ZodThreadCollector::stackWalker() const {
  pf::MutexLock lock(mutex_);
  return walker_;
}

std::shared_ptr<ZodAppInfo> ZodThreadCollector::createAppInfoFromMachImage(
    const std::shared_ptr<const ZodMachImageInfo>& image) {
  if (!image) return nullptr;
  auto info = std::make_shared<ZodAppInfo>();
  info->processName = pf::Value(image->sname);
  info->processUUID = pf::Value(image->uuid);
  info->cpuArchVersion = pf::Value(image->cpu);
  info->processBaseAddr = pf::Value(imageAddressText(image->base));
  info->endAddress = pf::Value(imageAddressText(image->base + image->size));
  info->path = pf::Value(image->name);
  return info;
}

std::shared_ptr<CrashBinInfo> ZodThreadCollector::createCrashBinInfoFromMachImage(
    const std::shared_ptr<const ZodMachImageInfo>& image) {
  if (!image) return nullptr;
  auto info = std::make_shared<CrashBinInfo>();
  info->processName = image->sname;
  info->processUUID = image->uuid;
  info->processArch = image->cpu;
  info->processAddr = imageAddressText(image->base);
  return info;
}

ZodThreadCollector::Images ZodThreadCollector::binaryImageArray() const {
  pf::MutexLock lock(mutex_);
  // The caller gets a copy taken under the lock and can walk it while setBinaryImageArray swaps
  // the list; the shared pointers keep its images alive.
  return binaryImageArray_;
}

void ZodThreadCollector::setBinaryImageArray(Images images) {
  pf::MutexLock lock(mutex_);
  binaryImageArray_ = std::move(images);
}

std::string ZodThreadCollector::processName() const {
  pf::MutexLock lock(mutex_);
  return processName_;
}

void ZodThreadCollector::setProcessName(std::string name) {
  pf::MutexLock lock(mutex_);
  processName_ = std::move(name);
}

void ZodThreadCollector::setSymbolResolver(ZodStackCollector::SymbolResolver resolver) {
  pf::MutexLock lock(mutex_);
  resolver_ = std::move(resolver);
}

std::optional<std::vector<ZodThreadCollector::Frame>> ZodThreadCollector::convertSymbolAddress(
    const std::vector<std::uint64_t>& addresses) {
  if (addresses.empty()) return std::nullopt;
  std::vector<Frame> frames;
  frames.reserve(addresses.size());
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    // The position is passed on even after a skipped address: if the second of three is in no
    // image, the frames are numbered 0 and 2.
    if (auto frame = searchStackForAddress(addresses[i], static_cast<std::int32_t>(i))) {
      frames.push_back(std::move(frame));
    }
  }
  // May be empty, which differs from nullopt: there were addresses, but no frame could be made for
  // any of them.
  return frames;
}

ZodThreadCollector::Frame ZodThreadCollector::searchStackForAddress(std::optional<std::uint64_t> address,
                                                                    std::int32_t index) {
  return frameFor(address, index, Cache::StallDump);
}

std::optional<std::vector<ZodThreadCollector::Frame>> ZodThreadCollector::createAddrInfos(
    const std::vector<std::uint64_t>& addresses) {
  if (addresses.empty()) return std::nullopt;
  std::vector<Frame> frames;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (auto frame = createAddrInfo(addresses[i], static_cast<std::int32_t>(i))) frames.push_back(std::move(frame));
  }
  return frames;
}

ZodThreadCollector::Frame ZodThreadCollector::createAddrInfo(std::optional<std::uint64_t> address,
                                                             std::int32_t index) {
  return frameFor(address, index, Cache::TextDump);
}

// Takes the lock twice, to read the cache and settings and later to store the result. Between the
// two it must be free, because searchImageByAddress locks it again and the resolver may be slow.
// Two threads can therefore miss on the same address and both look it up; emplace keeps the entry
// stored first, and each caller gets the record it built.
ZodThreadCollector::Frame ZodThreadCollector::frameFor(std::optional<std::uint64_t> address, std::int32_t index,
                                                       Cache which) {
  if (!address) return nullptr;
  Frame cached;
  ZodStackCollector::SymbolResolver resolver;
  std::string ownImage;
  std::optional<std::string> procName;
  bool needSymbol = false;
  {
    pf::MutexLock lock(mutex_);
    const auto& cache = which == Cache::StallDump ? addressStackDict_ : allAdrMaps_;
    const auto it = cache.find(cacheKey(*address, index));
    if (it != cache.end()) cached = it->second;
    resolver = resolver_;
    ownImage = processName_;
    procName = procName_;
    needSymbol = needSymbol_;
  }
  // A hit keeps the line and module from the first lookup; a resolver, procName or needSymbol set
  // later affects only addresses not yet cached.
  if (cached) {
    // Handed-out records are shared: the new number goes on a copy, so an
    // earlier record keeps its own frame numbers.
    auto renumbered = std::make_shared<ZodCrashAddrInfo>(*cached);
    renumbered->index = index;
    return renumbered;
  }
  // The first address of a walk is the thread's pc, looked up as it is;
  // the others are return addresses, looked up inside their calls.
  const std::uint64_t looked = index == 0 || *address == 0 ? *address : *address - 1;
  // Return address 0x2000 is looked up at 0x1fff, so a call that ends its function is not credited
  // to whatever starts at 0x2000. Address 0 is left alone, as subtracting would wrap to the
  // highest address.
  const auto image = which == Cache::StallDump ? searchImageByAddress(looked)
                                               : ZodBinaryImageCollector::sharedInstance().getImageByAddr(looked);
  // A miss is not cached, so the address is tried again next time and can succeed once its image
  // is listed.
  if (!image) return nullptr;
  auto frame = std::make_shared<ZodCrashAddrInfo>();
  frame->index = index;
  frame->addr = *address;
  frame->moduleName = image->sname;
  // Counted from the address itself, not from the looked-up one: 0x1040 in an image at 0x1000
  // gives 64, and without a symbol the line reads "0x0000000000001000 + 64".
  frame->offset = *address - image->base;
  // The stall dump names only the app's own frames; the text dump names
  // other images' frames, and the app's own only when asked to.
  const bool lookUp = which == Cache::StallDump ? image->sname == ownImage
                                                : needSymbol || (procName && *procName != image->sname);
  // For a text dump with procName "App" and needSymbol off, a frame in another image is looked up
  // and one in "App" is not; with procName unset, neither is. An empty resolver leads to the base
  // and offset line.
  if (lookUp && resolver) {
    char line[kSymbolLineSize] = {};
    const std::size_t length = resolver(looked, line);
    // The returned length is capped at 511, the buffer less its terminator, so a larger value
    // cannot make the string read past the end.
    const std::string text(line, std::min(length, kSymbolLineSize - 1));
    // rfind from position 0 is a prefix test: "<redacted> + 24" is rejected as well, and the frame
    // falls through to the base and offset line.
    if (!text.empty() && text.rfind(kHiddenSymbol, 0) != 0) frame->lineStr = text;
  }
  if (frame->lineStr.empty()) {
    frame->lineStr = imageAddressText(image->base) + " + " + std::to_string(frame->offset);
  }
  pf::MutexLock lock(mutex_);
  (which == Cache::StallDump ? addressStackDict_ : allAdrMaps_).emplace(cacheKey(*address, index), frame);
  return frame;
}

void ZodThreadCollector::dumpThreads() {
  ZodBinaryImageCollector& images = ZodBinaryImageCollector::sharedInstance();
  // Reloaded before any frame is built, because createAddrInfo places addresses through this same
  // collector and leaves out those in images it does not list.
  images.reloadBinarys();
  StackWalker walker;
  {
    pf::MutexLock lock(mutex_);
    walker = walker_;
  }
  std::string text;
  const std::vector<pid_t> threads = liveThreads();
  for (std::size_t i = 0; i < threads.size(); ++i) {
    ZodThreadInfo thread;
    thread.threadIndex = static_cast<std::int32_t>(i);
    char name[256] = {};
    // A thread that is gone by now has no name at all.
    if (pf::system::threadName(threads[i], name, sizeof name) >= 0) thread.threadName = std::string(name);
    std::uint64_t buffer[kStackAddressCount] = {};
    if (walker) walker(threads[i], buffer);
    std::vector<std::uint64_t> addresses;
    for (int k = 0; k < kStackAddressCount && buffer[k] != 0; ++k) addresses.push_back(buffer[k]);
    if (auto frames = createAddrInfos(addresses)) thread.threadStacks = std::move(*frames);
    text += thread.debugDescription() + "\n";
  }
  const auto all = images.getAllBinarys();
  if (!all.empty()) {
    text += "\n\nBinary Images:\n";
    for (const auto& image : all) text += image->description() + "\n";
  }
  const std::string path = pf::text::format("%s/block_2_%lu.txt", pf::sandbox::temporaryDirectory().c_str(),
                                            static_cast<unsigned long>(pf::Clock::now()));
  // Only the file write runs in the background; the walks and the text are finished by now. Path
  // and text are captured by value because the locals are gone when the block runs, and the group
  // lets waitForPendingWork see it.
  pending_.async(pf::dispatch::globalQueue(pf::dispatch::Priority::Default), [path, text] {
    pf::FileManager::writeFileAtomically(path, pf::Data(text.begin(), text.end()));
  });
}

// Covers only writes already queued, so call it after dumpThreads has returned.
bool ZodThreadCollector::waitForPendingWork(double timeoutSeconds) { return pending_.wait(timeoutSeconds); }

std::optional<std::string> ZodThreadCollector::procName() const {
  pf::MutexLock lock(mutex_);
  return procName_;
}

void ZodThreadCollector::setProcName(std::optional<std::string> name) {
  pf::MutexLock lock(mutex_);
  procName_ = std::move(name);
}

bool ZodThreadCollector::needSymbol() const {
  pf::MutexLock lock(mutex_);
  return needSymbol_;
}

void ZodThreadCollector::setNeedSymbol(bool on) {
  pf::MutexLock lock(mutex_);
  needSymbol_ = on;
}

std::shared_ptr<const ZodMachImageInfo> ZodThreadCollector::searchImageByAddress(std::uint64_t address) const {
  pf::MutexLock lock(mutex_);
  // Scans in list order under mutex_, so callers must not hold the lock. Null entries are skipped
  // because setBinaryImageArray stores the list unchecked.
  for (const auto& image : binaryImageArray_) {
    if (image && image->contains(address)) return image;
  }
  return nullptr;
}

}  // namespace zod

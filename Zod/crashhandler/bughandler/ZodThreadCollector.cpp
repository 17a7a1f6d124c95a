/*
 * Gathers environment, process and lifecycle values into a dictionary of texts, and turns raw
 * stack addresses into frame records. A replaceable walker samples the main thread and passes its
 * addresses one by one to a callback; convertSymbolAddress matches addresses against the binary
 * image list and caches each frame by address. The image list, process name, resolver, walker and
 * cache are shared behind mutex_. The image list and process name have to be set before a
 * conversion: an address outside the list gives no frame, and only the named image's addresses
 * reach the resolver.
 */
#include "Zod/crashhandler/bughandler/ZodThreadCollector.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "Zod/ZodConsoleLog.h"
#include "platform/foundation/Text.h"
#include "platform/system/Threads.h"


namespace zod {
namespace {

constexpr const char* kHiddenSymbol = "<redacted>";

// Width 18 counts the "0x", leaving sixteen zero-padded digits: 0x1000 becomes
// "0x0000000000001000". Zero gets no prefix from the # flag and prints as eighteen zeros.
std::string imageAddressText(std::uint64_t value) {
  char text[32] = {};
  std::snprintf(text, sizeof text, "%#018llx", static_cast<unsigned long long>(value));
  return text;
}

// An absent text becomes an empty one, so its key is still present in the dictionary.
pf::Value stallTextOrEmpty(const std::optional<std::string>& text) { return pf::Value(text.value_or("")); }

}  // namespace

pf::Value ZodThreadCollector::packetExtraValues() {
  return packetExtraValues(ZodCrashEnvironment::live(), ZodCrashData::expData().sceneData());
}

pf::Value ZodThreadCollector::packetExtraValues(const ZodCrashEnvironment& env, const ZodCrashData::StringMap& scene) {
  using pf::text::format;
  pf::Value values = pf::Value::dictionary();
  values.set("A8", pf::Value(format("%f", static_cast<double>(env.cpuUsage))));
  values.set("A9", pf::Value(format("%f", static_cast<double>(env.freeMemory))));
  values.set("A11", pf::Value(format("%f", static_cast<double>(env.freeSpace))));
  values.set("A10", pf::Value(format("%f", static_cast<double>(env.freeSDCard))));
  values.set("A2", pf::Value(format("%lli", static_cast<long long>(env.diskSize))));
  values.set("A1", pf::Value(format("%lli", static_cast<long long>(env.memSize))));
  values.set("A5", stallTextOrEmpty(env.cpuArch));
  values.set("A24", stallTextOrEmpty(env.osVer));
  values.set("A23", stallTextOrEmpty(env.appVersion));
  values.set("A33", pf::Value(format("%li", static_cast<long>(env.processId))));
  values.set("A31", pf::Value(format("%li", static_cast<long>(env.parentProcId))));
  values.set("A34", stallTextOrEmpty(env.processName));
  values.set("A32", stallTextOrEmpty(env.parentProcName));
  // A resume later than the last move to the background means foreground: resume 2000 and
  // background 1000 give "false", the reverse gives "true". With both times 0 the answer stays
  // "false"; equal non-zero times give "true".
  const char* background = "false";
  if (env.resumeTime > env.backGroundTime && env.resumeTime > 0) {
    background = "false";
  } else if (env.backGroundTime != 0) {
    background = "true";
  }
  values.set("A36", pf::Value(background));
  // Unlike the texts above, these two keys are left out when their value is absent.
  if (env.pIdentity) values.set("productIdentify", pf::Value(*env.pIdentity));
  if (env.zidev) values.set("zidev", pf::Value(*env.zidev));
  values.set("A18", pf::Value(format("%lli", static_cast<long long>(env.startTime))));
  values.set("A19", pf::Value(format("%lli", static_cast<long long>(env.resumeTime))));
  values.set("A20", pf::Value(format("%lli", static_cast<long long>(env.backGroundTime))));
  // Set last, so a scene entry with the same key replaces the value built above.
  for (const auto& [key, value] : scene) values.set(key, pf::Value(value));
  return values;
}

ZodThreadCollector& ZodThreadCollector::sharedInstance() {
  static std::once_flag once;
  static ZodThreadCollector* shared = nullptr;
  // The instance is never deleted, so references to it stay valid until the process ends.
  std::call_once(once, [] { shared = new ZodThreadCollector(); });
  return *shared;
}

ZodThreadCollector::ZodThreadCollector()
    : resolver_(symbolLineForAddress), walker_([](pid_t thread, std::uint64_t* buffer) {
        return ZodStackCollector::sharedInstance().walkThreadStack(nullptr, thread, buffer, true);
      }) {}

void ZodThreadCollector::dumpMainThreadStack(const std::function<void(std::uint64_t)>& fn) {
  pid_t first = 0;
  if (pf::system::listThreads(&first, 1) < 0) return;
  // The main thread's tid equals the process id, which is why the two can be compared and the id
  // passed to the walker.
  const pid_t mainThread = pf::system::processId();
  if (pf::system::currentThreadTid() == mainThread) {
    // Stopping the main thread from itself would sample nothing useful.
    consoleLog(kConsoleInfo, "<INFO> Ruzar: thread is not the main thread");
    return;
  }
  // The walker is copied under the lock and run without it, so setStackWalker may replace it
  // meanwhile and `fn` may call methods that take mutex_.
  StackWalker walker;
  {
    ZodThreadCollector& self = sharedInstance();
    pf::MutexLock lock(self.mutex_);
    walker = self.walker_;
  }
  if (!walker) return;
  std::uint64_t buffer[kStackAddressCount] = {};
  walker(mainThread, buffer);
  // The buffer starts zeroed, so the first 0 marks the end of a short stack; a full one ends at
  // kStackAddressCount.
  for (int i = 0; i < kStackAddressCount && buffer[i] != 0; ++i) fn(buffer[i]);
}

void ZodThreadCollector::setStackWalker(StackWalker walker) {
  pf::MutexLock lock(mutex_);
  walker_ = std::move(walker);
}

std::shared_ptr<ZodAppInfo> ZodThreadCollector::createAppInfoFromMachImage(
    const std::shared_ptr<const ZodMachImageInfo>& image) {
  if (!image) return nullptr;
  auto info = std::make_shared<ZodAppInfo>();
  info->processName = pf::Value(image->sname);
  info->processUUID = pf::Value(image->uuid);
  info->cpuArchVersion = pf::Value(image->cpu);
  info->processBaseAddr = pf::Value(imageAddressText(image->base));
  // One past the image's last byte: base 0x1000 with size 0x200 gives 0x1200.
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

// Nullopt only for empty input; when no address matches an image the result is an empty vector.
// Unmatched addresses are dropped but the others keep their input position as index, so three
// addresses with the second unmatched give frames 0 and 2.
std::optional<std::vector<ZodThreadCollector::Frame>> ZodThreadCollector::convertSymbolAddress(
    const std::vector<std::uint64_t>& addresses) {
  if (addresses.empty()) return std::nullopt;
  std::vector<Frame> frames;
  frames.reserve(addresses.size());
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (auto frame = searchStackForAddress(addresses[i], static_cast<std::int32_t>(i))) {
      frames.push_back(std::move(frame));
    }
  }
  return frames;
}

ZodThreadCollector::Frame ZodThreadCollector::searchStackForAddress(std::optional<std::uint64_t> address,
                                                                    std::int32_t index) {
  if (!address) return nullptr;
  Frame cached;
  ZodStackCollector::SymbolResolver resolver;
  std::string ownImage;
  {
    // One lock takes a consistent set of cached frame, resolver and process name. It ends before
    // the search below, because searchImageByAddress takes mutex_ itself, and the resolver then
    // runs unlocked.
    pf::MutexLock lock(mutex_);
    const auto it = addressStackDict_.find(*address);
    if (it != addressStackDict_.end()) cached = it->second;
    resolver = resolver_;
    ownImage = processName_;
  }
  if (cached) {
    // Handed-out records are shared: the new number goes on a copy, so an
    // earlier stall record keeps its own frame numbers.
    auto renumbered = std::make_shared<ZodCrashAddrInfo>(*cached);
    renumbered->index = index;
    return renumbered;
  }
  // Clears the low four bits: 0x100001237 becomes 0x100001230. Image search, offset and resolver
  // use the masked value, while the frame's addr and the cache key keep the full one.
  const std::uint64_t masked = *address & ~std::uint64_t{0xf};
  const auto image = searchImageByAddress(masked);
  // A miss is not cached, so the same address can still match after a new image list is set.
  if (!image) return nullptr;
  auto frame = std::make_shared<ZodCrashAddrInfo>();
  frame->index = index;
  frame->addr = *address;
  frame->moduleName = image->sname;
  frame->offset = masked - image->base;
  if (image->sname == ownImage && resolver) {
    char line[kSymbolLineSize] = {};
    const std::size_t length = resolver(masked, line);
    // Capped in case the resolver reports a length beyond the buffer, which would make the string
    // read past its end.
    const std::string text(line, std::min(length, kSymbolLineSize - 1));
    // A line starting with the hidden-symbol marker counts as unresolved and falls through to the
    // address text below.
    if (!text.empty() && text.rfind(kHiddenSymbol, 0) != 0) frame->lineStr = text;
  }
  if (frame->lineStr.empty()) {
    // The base is hexadecimal, the offset decimal: base 0x100000000 and masked address 0x100001230
    // give "0x0000000100000000 + 4656".
    frame->lineStr = imageAddressText(image->base) + " + " + std::to_string(frame->offset);
  }
  pf::MutexLock lock(mutex_);
  // If another thread cached this address meanwhile, emplace keeps that entry and this call still
  // returns its own frame.
  addressStackDict_.emplace(*address, frame);
  return frame;
}

// The first image in list order that contains the address wins, and null entries are skipped. The
// returned pointer keeps the image alive even if the list is replaced afterwards.
std::shared_ptr<const ZodMachImageInfo> ZodThreadCollector::searchImageByAddress(std::uint64_t address) const {
  pf::MutexLock lock(mutex_);
  for (const auto& image : binaryImageArray_) {
    if (image && image->contains(address)) return image;
  }
  return nullptr;
}

}  // namespace zod

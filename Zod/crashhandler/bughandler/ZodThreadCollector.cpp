#include "Zod/crashhandler/bughandler/ZodThreadCollector.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "Zod/ZodConsoleLog.h"
#include "platform/system/Threads.h"


namespace zod {
namespace {

constexpr const char* kHiddenSymbol = "<redacted>";

std::string hexAddress(std::uint64_t value) {
  char text[32] = {};
  std::snprintf(text, sizeof text, "%#018llx", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

ZodThreadCollector& ZodThreadCollector::sharedInstance() {
  static std::once_flag once;
  static ZodThreadCollector* shared = nullptr;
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
  const pid_t mainThread = pf::system::processId();
  if (pf::system::currentThreadTid() == mainThread) {
    // Stopping the main thread from itself would sample nothing useful.
    consoleLog(kConsoleInfo, "<INFO> Ruzar: thread is not the main thread");
    return;
  }
  StackWalker walker;
  {
    ZodThreadCollector& self = sharedInstance();
    pf::MutexLock lock(self.mutex_);
    walker = self.walker_;
  }
  if (!walker) return;
  std::uint64_t buffer[kStackAddressCount] = {};
  walker(mainThread, buffer);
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
  info->processBaseAddr = pf::Value(hexAddress(image->base));
  info->endAddress = pf::Value(hexAddress(image->base + image->size));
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
  info->processAddr = hexAddress(image->base);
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
  const std::uint64_t masked = *address & ~std::uint64_t{0xf};
  const auto image = searchImageByAddress(masked);
  if (!image) return nullptr;
  auto frame = std::make_shared<ZodCrashAddrInfo>();
  frame->index = index;
  frame->addr = *address;
  frame->moduleName = image->sname;
  frame->offset = masked - image->base;
  if (image->sname == ownImage && resolver) {
    char line[kSymbolLineSize] = {};
    const std::size_t length = resolver(masked, line);
    const std::string text(line, std::min(length, kSymbolLineSize - 1));
    if (!text.empty() && text.rfind(kHiddenSymbol, 0) != 0) frame->lineStr = text;
  }
  if (frame->lineStr.empty()) {
    frame->lineStr = hexAddress(image->base) + " + " + std::to_string(frame->offset);
  }
  pf::MutexLock lock(mutex_);
  addressStackDict_.emplace(*address, frame);
  return frame;
}

std::shared_ptr<const ZodMachImageInfo> ZodThreadCollector::searchImageByAddress(std::uint64_t address) const {
  pf::MutexLock lock(mutex_);
  for (const auto& image : binaryImageArray_) {
    if (image && image->contains(address)) return image;
  }
  return nullptr;
}

}  // namespace zod

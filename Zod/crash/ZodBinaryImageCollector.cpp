/*
 * Reads the header of each loaded ELF image into a ZodMachImageInfo and keeps the results as one
 * list, which is replaced as a whole under the lock. Building runs outside the lock, and lookups
 * work on a copy of the list, so neither holds up other threads for long. At crash time the list
 * is matched by short name against the names in the record's stacks to fill in the program's facts
 * and those of the other images involved. Architecture names come from ELF machine numbers in two
 * steps, through a CPU type and subtype.
 */
#include "Zod/crash/ZodBinaryImageCollector.h"

#include <elf.h>

#include <algorithm>

#include "Zod/ZodRuntime.h"
#include "Zod/ZodConsoleLog.h"
#include "Zod/crash/ZodCrashData.h"
#include "platform/foundation/Text.h"
#include "platform/system/Images.h"

namespace zod {
namespace {

constexpr std::int32_t kCpuX86 = 7;
constexpr std::int32_t kCpuArm = 12;
// Flag added to the family number for 64-bit types: x86_64 is 0x01000007 and arm64 is 0x0100000C.
constexpr std::int32_t kCpuAbi64 = 0x01000000;

// The CPU type and subtype an ELF machine stands for in image names.
std::pair<std::int32_t, std::int32_t> cpuTypeOfMachine(std::uint16_t machine) {
  switch (machine) {
    case EM_X86_64: return {kCpuAbi64 | kCpuX86, 0};
    case EM_AARCH64: return {kCpuAbi64 | kCpuArm, 0};
    case EM_386: return {kCpuX86, 0};
    case EM_ARM: return {kCpuArm, 0};
    // An unlisted machine keeps its ELF number as type, so that getcpu can still print it: 243
    // ends up as "cpu_243.0".
    default: return {machine, 0};
  }
}

std::string shortNameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  // "/usr/lib/libc.so.6" gives "libc.so.6"; a path without a slash is returned whole.
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string hexAddress(std::uint64_t address) {
  // The width of 18 includes the "0x": 0x7f0000001000 prints as "0x00007f0000001000".
  return pf::text::format("%#018llx", static_cast<unsigned long long>(address));
}

}  // namespace

ZodBinaryImageCollector& ZodBinaryImageCollector::sharedInstance() {
  return *ZodRuntime::current().shared<ZodBinaryImageCollector>(
      [] { return std::shared_ptr<ZodBinaryImageCollector>(new ZodBinaryImageCollector()); });
}

ZodBinaryImageCollector::ImageList ZodBinaryImageCollector::zodBinaryInfos() const {
  pf::MutexLock lock(mutex_);
  // Copies only the pointers; the entries are const and stay alive as long as any copy of the list
  // does.
  return zodBinaryInfos_;
}

void ZodBinaryImageCollector::setZodBinaryInfos(ImageList list) {
  pf::MutexLock lock(mutex_);
  zodBinaryInfos_ = std::move(list);
}

ZodBinaryImageCollector::ImageList ZodBinaryImageCollector::build(bool warn) const {
  ImageList list;
  for (const pf::system::LoadedImage& loaded : pf::system::loadedImages()) {
    auto info = std::make_shared<ZodMachImageInfo>();
    // The loader's own number, not the position in this list; the two differ once an image has
    // been left out.
    info->index = loaded.index;
    if (GetImageInfo(loaded.header, loaded.path.c_str(), *info)) {
      list.push_back(std::move(info));
    } else if (warn) {
      consoleLog(kConsoleWarn, "<WARN> Ruzar: GetImageInfo failed with name %s", loaded.path.c_str());
    }
  }
  return list;
}

void ZodBinaryImageCollector::loadBinarys() {
  {
    pf::MutexLock lock(mutex_);
    // The lock is given up before the build, as reading all headers takes time; that is why the
    // list is checked a second time before it is stored.
    if (!zodBinaryInfos_.empty()) return;
  }
  ImageList list = build(true);
  pf::MutexLock lock(mutex_);
  // Another caller may have stored a list meanwhile; a filled list stays.
  if (zodBinaryInfos_.empty()) zodBinaryInfos_ = std::move(list);
}

void ZodBinaryImageCollector::reloadBinarys() {
  {
    pf::MutexLock lock(mutex_);
    // Until the new list is stored, readers see an empty one and getImageByAddr finds nothing.
    zodBinaryInfos_.clear();
  }
  ImageList list = build(true);
  pf::MutexLock lock(mutex_);
  zodBinaryInfos_ = std::move(list);
}

ZodBinaryImageCollector::ImageList ZodBinaryImageCollector::collectBinaryImages() const {
  return build(false);
}

ZodBinaryImageCollector::ImagePtr ZodBinaryImageCollector::getImageByAddr(std::uint64_t address) const {
  // The returned image stays valid after a reload, because the pointer shares ownership with the
  // list.
  const ImageList list = zodBinaryInfos();
  for (const ImagePtr& image : list) {
    if (image->contains(address)) return image;
  }
  return nullptr;
}

void ZodBinaryImageCollector::collectBinaryInfos(const std::optional<std::string>& mainShortName) const {
  collectBinaryInfos(mainShortName, ZodCrashData::expData());
}

void ZodBinaryImageCollector::collectBinaryInfos(const std::optional<std::string>& mainShortName,
                                                 ZodCrashData& record) const {
  // On these early returns the record keeps whatever image facts it had.
  if (!mainShortName || mainShortName->empty()) return;
  const ImageList list = zodBinaryInfos();
  if (list.empty()) return;
  const std::vector<std::string> stackNames = record.allStackShortNames();
  std::vector<std::shared_ptr<CrashBinInfo>> entries;
  for (const ImagePtr& image : list) {
    // The program goes into the process fields and never into the entries. If several images bear
    // its short name, the last in the list sets the fields.
    if (image->sname == *mainShortName) {
      record.setProcessName(image->sname);
      record.setProcessUUID(image->uuid);
      record.setProcessArch(image->cpu);
      record.setProcessAddr(hexAddress(image->base));
    } else if (std::find(stackNames.begin(), stackNames.end(), image->sname) != stackNames.end()) {
      auto entry = std::make_shared<CrashBinInfo>();
      entry->processName = image->sname;
      entry->processUUID = image->uuid;
      entry->processArch = image->cpu;
      entry->processAddr = hexAddress(image->base);
      entries.push_back(std::move(entry));
    }
  }
  // Replaces the earlier entries, even when no image matched.
  record.setCrashBinInfos(std::move(entries));
}

bool ZodBinaryImageCollector::GetImageInfo(std::uintptr_t header, const char* name, ZodMachImageInfo& info) {
  info.base = header;
  info.name = name != nullptr ? name : "";
  // These fields are filled before the header is checked, so `info` is partly set even when false
  // is returned; build drops such an entry.
  info.sname = shortNameOf(info.name);
  const pf::system::ElfImageFacts facts = pf::system::readElfImage(header);
  if (!facts.elfMagic) {
    consoleLog(kConsoleError, "<ERROR> Ruzar: error mach iamge header magic %d", facts.magic);
    return false;
  }
  // codeEnd is an absolute address. Comparing first keeps the unsigned subtraction from wrapping:
  // header 0x400000 and codeEnd 0x452000 give size 0x52000.
  const bool haveCode = facts.codeEnd > header;
  if (haveCode) info.size = facts.codeEnd - header;
  if (!facts.buildId.empty()) {
    // A build id is often 20 bytes long; the first 16 give the 32 hex digits that reports use. A
    // shorter id gives a shorter text.
    info.uuid = zod_encode16(reinterpret_cast<const unsigned char*>(facts.buildId.data()),
                             std::min<std::size_t>(facts.buildId.size(), 16));
  }
  const auto [type, subType] = cpuTypeOfMachine(facts.machine);
  info.cpu = getcpu(type, subType);
  return haveCode && !facts.buildId.empty();
}

std::string ZodBinaryImageCollector::zod_encode16(const unsigned char* bytes, std::size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  if (bytes == nullptr) return text;
  size = std::min<std::size_t>(size, 16);
  text.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    // Byte 0xA7 becomes "a7": 0xA7 >> 4 is 10, digit 'a', and 0xA7 & 0xf is 7.
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0xf];
  }
  return text;
}

std::string ZodBinaryImageCollector::cpuNameOfMachine(std::uint16_t machine) {
  const auto [type, subType] = cpuTypeOfMachine(machine);
  return getcpu(type, subType);
}

std::string ZodBinaryImageCollector::getcpu(std::int32_t type, std::int32_t subType) {
  if (type == kCpuX86) return "x86";
  if (type == (kCpuAbi64 | kCpuX86)) return "x86_64";
  if (type == (kCpuAbi64 | kCpuArm)) {
    if (subType == 0) return "arm64";
    // The number in the middle is the family without the 64-bit flag: subtype 2 gives
    // "arm64_12_2".
    return pf::text::format("arm64_%d_%d", kCpuArm, subType & 0xff);
  }
  // 32-bit ARM has no name of its own and comes out here as "cpu_12.0".
  return pf::text::format("cpu_%d.%d", type & 0xff, subType & 0xff);
}

}  // namespace zod

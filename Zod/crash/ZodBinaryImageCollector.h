// ZodBinaryImageCollector — the list of ELF images loaded into the process
// (the program, its shared libraries, the vdso) with each one's path, short
// name, header address, code size, build id and architecture name. Crash
// collection places frame addresses in it and fills the record's image
// facts; thread dumps reload it.
//
// Any thread: the list is replaced and read as a whole under the
// collector's lock; readers work on the snapshot they took.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Zod/crash/ZodMachImageInfo.h"
#include "platform/foundation/Mutex.h"

namespace zod {

class ZodCrashData;

class ZodBinaryImageCollector {
 public:
  using ImagePtr = std::shared_ptr<const ZodMachImageInfo>;
  using ImageList = std::vector<ImagePtr>;

  static ZodBinaryImageCollector& sharedInstance();
  // A collector of its own (tests).
  ZodBinaryImageCollector() = default;
  ZodBinaryImageCollector(const ZodBinaryImageCollector&) = delete;
  ZodBinaryImageCollector& operator=(const ZodBinaryImageCollector&) = delete;

  ImageList zodBinaryInfos() const PF_EXCLUDES(mutex_);
  void setZodBinaryInfos(ImageList list) PF_EXCLUDES(mutex_);
  // A snapshot of the list.
  ImageList getAllBinarys() const PF_EXCLUDES(mutex_) { return zodBinaryInfos(); }

  // Builds the list when it is empty; a filled list stays as it is.
  void loadBinarys() PF_EXCLUDES(mutex_);
  // Builds the list anew and replaces the present one.
  void reloadBinarys() PF_EXCLUDES(mutex_);
  // A freshly built list, not stored (no warnings for left-out images).
  ImageList collectBinaryImages() const;

  // The first image, in list order, with base <= address <= base + size.
  ImagePtr getImageByAddr(std::uint64_t address) const PF_EXCLUDES(mutex_);

  // Fills `record`'s image facts: the program's (the image whose short name
  // is `mainShortName`) into processName/UUID/Arch/Addr, and an entry in
  // crashBinInfos for every other image whose short name is among the
  // record's allStackShortNames. Nothing without a name or a list.
  void collectBinaryInfos(const std::optional<std::string>& mainShortName, ZodCrashData& record) const
      PF_EXCLUDES(mutex_);
  void collectBinaryInfos(const std::optional<std::string>& mainShortName) const;

  // Reads the ELF image whose header lies at `header` into `info`: base,
  // name and short name always; size (to the end of its last executable
  // segment), uuid (the first 16 bytes of the GNU build id) and cpu when
  // they are there. True when both the code and the build id were found.
  // A header that is not ELF gives the magic error line and false.
  static bool GetImageInfo(std::uintptr_t header, const char* name, ZodMachImageInfo& info);
  // Lower-case hex, two digits per byte, high half first; at most 16 bytes
  // are encoded.
  static std::string zod_encode16(const unsigned char* bytes, std::size_t size);
  // The architecture name of a CPU type and subtype ("x86", "x86_64",
  // "arm64", "arm64_12_<sub>", "cpu_<type>.<sub>").
  static std::string getcpu(std::int32_t type, std::int32_t subType);
  // The architecture name of an ELF machine number.
  static std::string cpuNameOfMachine(std::uint16_t machine);

 private:
  ImageList build(bool warn) const;

  mutable pf::Mutex mutex_;
  ImageList zodBinaryInfos_ PF_GUARDED_BY(mutex_);
};

}  // namespace zod

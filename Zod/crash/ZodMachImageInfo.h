// ZodMachImageInfo — one image loaded into the process (the program, a
// shared library, the vdso): its path and short name, where its ELF header
// lies, how far its code reaches, its build id and architecture name, and
// its position in the loader's list. Filled by ZodBinaryImageCollector and
// not changed afterwards.
#pragma once

#include <cstdint>
#include <string>

namespace zod {

class ZodMachImageInfo {
 public:
  std::string name;          // the full path
  std::string sname;         // the text after the last "/" (the whole path without one)
  std::uint64_t base = 0;    // address of the image's header
  std::uint64_t size = 0;    // from base to the end of its code
  std::string uuid;          // 32 lower-case hex digits
  std::string cpu;           // architecture name
  std::int32_t index = 0;    // position in the loader's list

  // base <= address <= base + size (both ends belong to the image).
  bool contains(std::uint64_t address) const { return base <= address && address - base <= size; }
  // "%llu - %llu %s %s <%s> %s": base, base + size, sname, cpu, uuid, name.
  std::string description() const;
  // "Image Info: [<description>]".
  std::string debugDescription() const;
};

}  // namespace zod

// pf::system images — the ELF images loaded into the process as the dynamic
// loader lists them (dl_iterate_phdr: the program, its shared libraries,
// the vdso), the facts an ELF header in memory gives, and symbol lookup
// (dladdr; a program's own functions are found when it is linked with
// -rdynamic). Not async-signal-safe: the loader's lock is taken. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pf::system {

struct LoadedImage {
  int index = 0;                // position in the loader's list
  std::uintptr_t header = 0;    // address of the ELF header in memory
  // The loader's path; the program's own is the file of /proc/self/exe;
  // the vdso's is the loader's name for it ("linux-vdso.so.1").
  std::string path;
};
// In the loader's order. An entry whose header cannot be placed (no
// loadable segment at file offset 0) is left out.
std::vector<LoadedImage> loadedImages();

struct ElfImageFacts {
  bool elfMagic = false;       // begins with 7F 45 4C 46
  std::int32_t magic = 0;      // the first four bytes as a native 32-bit number
  bool is64Bit = false;
  std::uint16_t machine = 0;   // e_machine
  // End of the last executable loadable segment, as an address; 0 when the
  // image has none.
  std::uintptr_t codeEnd = 0;
  // The GNU build id's bytes; empty without one.
  std::string buildId;
};
// Reads the ELF image whose header is mapped at `header` (an image the
// loader lists, or any complete ELF image in memory).
ElfImageFacts readElfImage(std::uintptr_t header);

struct SymbolHit {
  std::string name;                 // the nearest symbol's name
  std::optional<std::uintptr_t> address;  // its address, when the loader knows it
};
// The nearest symbol at or below `address`; nothing without one.
std::optional<SymbolHit> symbolAt(std::uintptr_t address);

}  // namespace pf::system

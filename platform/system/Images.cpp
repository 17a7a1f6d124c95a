/*
 * Lists the images mapped into the process and reads facts from an ELF header in memory.
 * loadedImages() collects the loader's entries through a callback and then drops those without a
 * header address. Such an address can be handed to readElfImage(), which checks the magic, picks
 * the 32- or 64-bit layout and lets readSegments() walk the program headers. It reads mapped
 * memory rather than files, so an image must stay loaded while it is read.
 */
#include "platform/system/Images.h"

#include <dlfcn.h>
#include <elf.h>
#include <limits.h>
#include <link.h>
#include <unistd.h>

#include <cstring>

namespace pf::system {
namespace {

// Copies the bytes out, so the address need not be aligned for T.
template <class T>
T readAt(std::uintptr_t address) {
  T value;
  std::memcpy(&value, reinterpret_cast<const void*>(address), sizeof value);
  return value;
}

// The GNU build id among the notes of one note segment.
std::string gnuBuildIdInNotes(std::uintptr_t at, std::size_t size, std::size_t align) {
  const std::size_t pad = align == 8 ? 7 : 3;
  std::size_t offset = 0;
  while (offset + sizeof(ElfW(Nhdr)) <= size) {
    const auto note = readAt<ElfW(Nhdr)>(at + offset);
    const std::size_t nameAt = offset + sizeof note;
    const std::size_t descAt = nameAt + ((note.n_namesz + pad) & ~pad);
    if (descAt + note.n_descsz > size) break;
    if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 &&
        std::memcmp(reinterpret_cast<const void*>(at + nameAt), "GNU", 4) == 0) {
      return std::string(reinterpret_cast<const char*>(at + descAt), note.n_descsz);
    }
    offset = descAt + ((note.n_descsz + pad) & ~pad);
  }
  return {};
}

// The program headers of the image, as the class's own type.
template <class Ehdr, class Phdr>
void readSegments(std::uintptr_t header, ElfImageFacts& facts) {
  const auto eh = readAt<Ehdr>(header);
  facts.machine = eh.e_machine;
  // Entries of another size cannot be stepped over as Phdr; the machine is already set by then,
  // while codeEnd stays 0 and buildId empty.
  if (eh.e_phentsize != sizeof(Phdr)) return;
  // The load bias: the header lies where the segment at file offset 0 starts.
  bool haveBias = false;
  std::uintptr_t bias = 0;
  for (unsigned i = 0; i < eh.e_phnum; ++i) {
    const auto ph = readAt<Phdr>(header + eh.e_phoff + i * sizeof(Phdr));
    if (ph.p_type == PT_LOAD && ph.p_offset == 0) {
      // The bias is what must be added to a linked address: a header at 0x7000 whose segment is
      // linked at 0x1000 gives 0x6000, so code linked at 0x2000 with size 0x500 ends at 0x8500.
      bias = header - ph.p_vaddr;
      haveBias = true;
      break;
    }
  }
  if (!haveBias) return;
  // This is a second pass because a note segment may be listed before the segment that gives the
  // bias.
  for (unsigned i = 0; i < eh.e_phnum; ++i) {
    const auto ph = readAt<Phdr>(header + eh.e_phoff + i * sizeof(Phdr));
    if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X) != 0) {
      const std::uintptr_t end = bias + ph.p_vaddr + ph.p_memsz;
      if (end > facts.codeEnd) facts.codeEnd = end;
    } else if (ph.p_type == PT_NOTE && facts.buildId.empty()) {
      facts.buildId = gnuBuildIdInNotes(bias + ph.p_vaddr, ph.p_memsz, ph.p_align);
    }
  }
}

std::string mainProgramPath() {
  char path[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "/proc/self/exe";
  return std::string(path, static_cast<std::size_t>(n));
}

int onImage(dl_phdr_info* info, std::size_t, void* out) {
  auto* images = static_cast<std::vector<LoadedImage>*>(out);
  // The index counts entries before any are dropped, so the list from loadedImages() may have gaps
  // in it, such as 0, 2.
  const int index = static_cast<int>(images->size());
  LoadedImage image;
  image.index = index;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type == PT_LOAD && ph.p_offset == 0) {
      image.header = info->dlpi_addr + ph.p_vaddr;
      break;
    }
  }
  const char* name = info->dlpi_name;
  image.path = (name == nullptr || *name == '\0') ? (index == 0 ? mainProgramPath() : std::string())
                                                  : std::string(name);
  images->push_back(std::move(image));
  return 0;
}

}  // namespace

std::vector<LoadedImage> loadedImages() {
  std::vector<LoadedImage> images;
  ::dl_iterate_phdr(onImage, &images);
  std::vector<LoadedImage> placed;
  for (LoadedImage& image : images) {
    if (image.header != 0) placed.push_back(std::move(image));
  }
  return placed;
}

ElfImageFacts readElfImage(std::uintptr_t header) {
  ElfImageFacts facts;
  unsigned char ident[EI_NIDENT];
  std::memcpy(ident, reinterpret_cast<const void*>(header), sizeof ident);
  // The magic is kept even when it does not match; a true ELF image gives 0x464C457F on a
  // little-endian machine.
  std::memcpy(&facts.magic, ident, sizeof facts.magic);
  facts.elfMagic = std::memcmp(ident, ELFMAG, SELFMAG) == 0;
  if (!facts.elfMagic) return facts;
  facts.is64Bit = ident[EI_CLASS] == ELFCLASS64;
  if (facts.is64Bit) {
    readSegments<Elf64_Ehdr, Elf64_Phdr>(header, facts);
  } else if (ident[EI_CLASS] == ELFCLASS32) {
    readSegments<Elf32_Ehdr, Elf32_Phdr>(header, facts);
  }
  return facts;
}

std::optional<SymbolHit> symbolAt(std::uintptr_t address) {
  Dl_info info{};
  // dladdr can succeed for an address inside an image and still find no symbol, hence the second
  // test.
  if (::dladdr(reinterpret_cast<void*>(address), &info) == 0 || info.dli_sname == nullptr) {
    return std::nullopt;
  }
  SymbolHit hit;
  hit.name = info.dli_sname;
  if (info.dli_saddr != nullptr) hit.address = reinterpret_cast<std::uintptr_t>(info.dli_saddr);
  return hit;
}

}  // namespace pf::system

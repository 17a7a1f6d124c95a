/*
 * Sets up, while the process is still healthy, what the crash handler will need: mapped memory for
 * its state and two record buffers, the target folder, a base reading of the CPU ticks and a
 * serialised list of the loaded images. prepare maps the memory once and reuses it on later calls.
 * Log lines go to the installed sink in normal running and to the stage's own output once a crash
 * is in progress or while no sink is set.
 */
#include "Zod/crash/internal/ZodCrashCapture.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "Zod/crash/internal/ZodCrashSlots.h"
#include "platform/foundation/Mutex.h"
#include "platform/system/Images.h"
#include "platform/system/Threads.h"

namespace zod::capture {
namespace {

std::atomic<LineSink> gSink{nullptr};
// Orders prepare() calls; guards no data the crash handler reads (it reads
// the stage's memory without locks).
pf::Mutex gPrepareMutex;

void* mapBytes(std::size_t size) {
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

}  // namespace

void setLineSink(LineSink sink) { gSink.store(sink); }

void line(int level, const char* text) {
  // Loaded once, so that the pointer tested is the pointer called.
  const LineSink sink = gSink.load();
  if (sink != nullptr && !stage::crashInProgress()) {
    sink(level, text);
    return;
  }
  stage::line(level, text);
}

bool prepare(const std::string& folder) {
  pf::MutexLock lock(gPrepareMutex);
  // Non-null after an earlier successful call; then only the folder, the tick base and the ready
  // flag are written again.
  stage::StageMemory* memory = stage::armedMemory();
  if (memory == nullptr) {
    void* state = mapBytes(sizeof(stage::StageMemory));
    char* first = static_cast<char*>(mapBytes(stage::kRecordCapacity));
    char* second = static_cast<char*>(mapBytes(stage::kRecordCapacity));
    if (state == nullptr || first == nullptr || second == nullptr) return false;
    memory = new (state) stage::StageMemory();
    memory->record[0] = first;
    memory->record[1] = second;
    // Armed only after both record buffers are in place, since the memory can be reached from the
    // handler from here on.
    stage::arm(memory);
  }
  pf::system::installThreadCapture();
  // Leaves one byte for the terminator; a longer folder path is cut.
  const std::size_t n = folder.size() < stage::kFolderSize - 1 ? folder.size() : stage::kFolderSize - 1;
  std::memcpy(memory->folder, folder.data(), n);
  memory->folder[n] = '\0';
  stage::readCpuTicks(memory->baseTicks);
  // Stored last with release order, so a reader that loads the flag with acquire order and finds
  // it set also sees the folder and the ticks.
  memory->ready.store(true, std::memory_order_release);
  return true;
}

void publishImages() {
  const std::vector<pf::system::LoadedImage> images = pf::system::loadedImages();
  struct Entry {
    std::int64_t numbers[4];
    std::string buildId;
    std::string path;
  };
  // All facts are gathered before publishing, which leaves the callback nothing to do but write.
  std::vector<Entry> entries;
  entries.reserve(images.size());
  for (const pf::system::LoadedImage& image : images) {
    const pf::system::ElfImageFacts facts = pf::system::readElfImage(image.header);
    // Only images that are not ELF are left out; unlike in the collector's list, one without a
    // build id or code stays.
    if (!facts.elfMagic) continue;
    // The order of the numbers is part of the format: header address, end of code as an address
    // (not a size), index, machine.
    entries.push_back(Entry{{static_cast<std::int64_t>(image.header), static_cast<std::int64_t>(facts.codeEnd),
                             image.index, facts.machine},
                            facts.buildId, image.path});
  }
  ZodCrashSlots::shared().publish(ZodCrashSlots::kImages, [&entries](raw::RawWriter& out) {
    for (const Entry& e : entries) {
      const std::size_t opened = out.open(raw::kImage);
      out.numbers(raw::kImageNumbers, e.numbers, 4);
      out.item(raw::kImageUuid, e.buildId.data(), e.buildId.size());
      out.text(raw::kImagePath, e.path, 4096);
      out.close(opened);
    }
  });
}

}  // namespace zod::capture

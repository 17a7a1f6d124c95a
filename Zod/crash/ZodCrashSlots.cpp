/*
 * Holds crash data in process-wide slots, each backed by two anonymous mappings of equal size. A
 * publish locks that slot's own mutex, maps the pair on first use and lets the caller's function
 * write between beginSlotWrite and endSlotWrite.
 */
#include "Zod/crash/internal/ZodCrashSlots.h"

#include <sys/mman.h>

namespace zod {
namespace {

void* mapBytes(std::size_t size) {
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

}  // namespace

ZodCrashSlots& ZodCrashSlots::shared() {
  // Never deleted, so the slots outlive static destructors.
  static ZodCrashSlots* slots = new ZodCrashSlots();
  return *slots;
}

std::size_t ZodCrashSlots::capacity(Slot slot) { return stage::slotCapacity(static_cast<stage::Slot>(slot)); }

bool ZodCrashSlots::mapLocked(Slot slot) {
  const auto id = static_cast<stage::Slot>(slot);
  if (stage::slotMapped(id)) return true;
  char* first = static_cast<char*>(mapBytes(capacity(slot)));
  char* second = static_cast<char*>(mapBytes(capacity(slot)));
  // Both buffers or neither: a lone mapping is released, the slot stays unmapped and the next
  // publish tries again.
  if (first == nullptr || second == nullptr) {
    if (first) ::munmap(first, capacity(slot));
    if (second) ::munmap(second, capacity(slot));
    return false;
  }
  stage::setSlotBuffers(id, first, second);
  return true;
}

void ZodCrashSlots::publish(Slot slot, const std::function<void(raw::RawWriter&)>& fill) {
  pf::MutexLock lock(mutex_[slot]);
  // If mapping fails, fill is not called and nothing is reported.
  if (!mapLocked(slot)) return;
  const auto id = static_cast<stage::Slot>(slot);
  raw::RawWriter writer = stage::beginSlotWrite(id);
  fill(writer);
  stage::endSlotWrite(id, writer);
}

std::string ZodCrashSlots::published(Slot slot) const {
  pf::MutexLock lock(mutex_[slot]);
  std::size_t size = 0;
  const char* bytes = stage::publishedSlot(static_cast<stage::Slot>(slot), &size);
  return bytes == nullptr ? std::string() : std::string(bytes, size);
}

}  // namespace zod

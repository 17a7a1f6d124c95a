// ZodCrashSlots — the owners' side of the signal stage's slots: what the
// saving step needs of the live process (images, environment, handler
// settings, record values), kept pre-serialised so that the handler only
// copies it. A change rewrites the spare of the slot's two buffers under the
// slot's lock and publishes it (the protocol is the stage's: ZodSignalStage.h).
// Buffers are sized once; a value that does not fit is cut at a character
// boundary and marked.
//
// Not async-signal-safe (it maps, locks and calls out); any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "Zod/signal/ZodSignalStage.h"
#include "platform/foundation/Mutex.h"

namespace zod {

class ZodCrashSlots {
 public:
  enum Slot : int {
    kImages = stage::kSlotImages,
    kEnvironment = stage::kSlotEnvironment,
    kHandlerSettings = stage::kSlotHandlerSettings,
    kRecordValues = stage::kSlotRecordValues,
    kSlotCount = stage::kSlotCount
  };

  static ZodCrashSlots& shared();

  // Fixed size of a slot's buffers.
  static std::size_t capacity(Slot slot);

  // Rewrites the spare buffer of `slot` with what `fill` writes and
  // publishes it. Maps the buffers on first use.
  void publish(Slot slot, const std::function<void(raw::RawWriter&)>& fill);

  // The published bytes (tests).
  std::string published(Slot slot) const;

 private:
  bool mapLocked(Slot slot);

  // One per slot: orders that slot's writers. The crash handler reads the
  // buffers without it (through their atomics), so it guards no member.
  mutable pf::Mutex mutex_[kSlotCount];
};

}  // namespace zod

/*
 * Keeps the current runtime in one process-wide slot, made on first use; clearing drops shared
 * parts, not levels or flags.
 */
#include "Zod/ZodRuntime.h"

namespace zod {
namespace {

pf::RuntimeSlot<ZodRuntime>& slot() {
  // Never destroyed (see RuntimeSlot).
  static auto* s = new pf::RuntimeSlot<ZodRuntime>;
  return *s;
}

}  // namespace

ZodRuntime& ZodRuntime::current() { return slot().current(); }

void ZodRuntime::reset() { slot().reset(); }

void ZodRuntime::clear() {
  pf::SharedParts::clear();
}

}  // namespace zod

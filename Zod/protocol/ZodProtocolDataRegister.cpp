/*
 * Keeps a table from command number to the class that decodes that reply's body. Classes are
 * registered first; a lookup by an unknown number gives nullopt, which the caller has to handle.
 */
#include "Zod/protocol/ZodProtocolDataRegister.h"

#include "Zod/ZodConsoleLog.h"
#include "Zod/ZodRuntime.h"

namespace zod {

ZodProtocolDataRegister& ZodProtocolDataRegister::sharedInstance() {
  return *ZodRuntime::current().shared<ZodProtocolDataRegister>(
      [] { return std::shared_ptr<ZodProtocolDataRegister>(new ZodProtocolDataRegister()); });
}

void ZodProtocolDataRegister::registResponseObjectType(const ZodResponseObjectType& clazz,
                                                       std::int32_t key) {
  // A refused class leaves any earlier entry for `key` in place.
  if (!clazz.conformsToInitWithPkg || !clazz.create) {
    consoleLog(kConsoleError,
               "<ERROR> Ruzar: ZodProtocolDataRegister::: clazz %s did not implemnt protocol "
               "ZodLocalObjInitWithPkgProtocol",
               clazz.name.c_str());
    return;
  }
  pf::MutexLock lock(mutex_);
  types_.insert_or_assign(key, clazz);
}

std::optional<ZodResponseObjectType> ZodProtocolDataRegister::getResponseObjectType(
    std::int32_t key) const {
  pf::MutexLock lock(mutex_);
  auto it = types_.find(key);
  if (it == types_.end()) return std::nullopt;
  // A copy, so the caller can run `create` without the lock.
  return it->second;
}

}  // namespace zod

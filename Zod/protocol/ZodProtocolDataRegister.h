// Which class decodes the body of a reply with a given command number. One
// process-wide instance; registration and lookup are thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>

#include "Zod/protocol/ZodLocalObjInitWithPkgProtocol.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/Object.h"

namespace zod {

// A class as the registry knows it: its name, how to make an instance, and
// whether its instances can fill themselves from a TLV reader.
struct ZodResponseObjectType {
  std::string name;
  std::function<std::shared_ptr<pf::Object>()> create;
  bool conformsToInitWithPkg = false;

  template <class T>
  static ZodResponseObjectType of(std::string name) {
    static_assert(std::is_base_of_v<pf::Object, T>);
    return {std::move(name), [] { return std::static_pointer_cast<pf::Object>(std::make_shared<T>()); },
            std::is_base_of_v<ZodLocalObjInitWithPkgProtocol, T>};
  }
};

class ZodProtocolDataRegister {
 public:
  static ZodProtocolDataRegister& sharedInstance();
  ZodProtocolDataRegister() = default;
  ZodProtocolDataRegister(const ZodProtocolDataRegister&) = delete;
  ZodProtocolDataRegister& operator=(const ZodProtocolDataRegister&) = delete;

  // Registers `clazz` for `key`, replacing an earlier one; a class that cannot
  // fill itself from a reader is refused with an error line.
  void registResponseObjectType(const ZodResponseObjectType& clazz, std::int32_t key);
  std::optional<ZodResponseObjectType> getResponseObjectType(std::int32_t key) const;

 private:
  mutable pf::Mutex mutex_;
  std::map<std::int32_t, ZodResponseObjectType> types_ PF_GUARDED_BY(mutex_);
};

}  // namespace zod

// Serialisation hook of the crash reporter's objects: an object that can
// fill itself from a TLV reader. Callers check for it with dynamic_cast
// before calling. It may throw the TLV streams' exceptions; the codec's
// guards catch them.
#pragma once

namespace analyticstaf {
class TlvInputStream;
}

namespace zod {

class ZodLocalObjInitWithPkgProtocol {
 public:
  virtual ~ZodLocalObjInitWithPkgProtocol() = default;
  virtual void initLocalObjWithPkgBuffer(analyticstaf::TlvInputStream* jin) = 0;
};

}  // namespace zod

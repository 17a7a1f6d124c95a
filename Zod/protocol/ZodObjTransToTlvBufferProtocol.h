// Serialisation hook of the crash reporter's objects: an object that can
// write itself into a TLV writer. Callers check for it with dynamic_cast
// before calling. It may throw the TLV streams' exceptions; the codec's
// guards catch them.
#pragma once

namespace analyticstaf {
class TlvOutputStream;
}  // namespace analyticstaf

namespace zod {

class ZodObjTransToTlvBufferProtocol {
 public:
  virtual ~ZodObjTransToTlvBufferProtocol() = default;
  // `jout` may be null.
  virtual void setDataToBuffer(analyticstaf::TlvOutputStream* jout) = 0;
};

}  // namespace zod

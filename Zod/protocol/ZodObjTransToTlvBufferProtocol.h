// Serialisation hooks of the crash reporter's objects: an object that can
// write itself into a TLV writer, and one that can fill itself from a TLV
// reader. Callers check for them with dynamic_cast before calling. Both may
// throw the TLV streams' exceptions; the codec's guards catch them.
#pragma once

namespace analyticstaf {
class TlvOutputStream;
class TlvInputStream;
}  // namespace analyticstaf

namespace zod {

class ZodObjTransToTlvBufferProtocol {
 public:
  virtual ~ZodObjTransToTlvBufferProtocol() = default;
  // `jout` may be null.
  virtual void setDataToBuffer(analyticstaf::TlvOutputStream* jout) = 0;
};

class ZodLocalObjInitWithPkgProtocol {
 public:
  virtual ~ZodLocalObjInitWithPkgProtocol() = default;
  virtual void initLocalObjWithPkgBuffer(analyticstaf::TlvInputStream* jin) = 0;
};

}  // namespace zod

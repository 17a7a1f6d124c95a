// A container of serialised objects keyed by command number: written as a
// TLV map from 32-bit integer to bytes, read back through the classes
// registered for each command. One thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "Zod/protocol/ZodLocalObjInitWithPkgProtocol.h"
#include "Zod/protocol/ZodObjTransToTlvBufferProtocol.h"
#include "platform/foundation/Object.h"

namespace zod {

class ZodMixPackage : public pf::Object,
                      public ZodObjTransToTlvBufferProtocol,
                      public ZodLocalObjInitWithPkgProtocol {
 public:
  using MixMap = std::map<std::int32_t, std::shared_ptr<pf::Object>>;
  using PkgModel = std::map<std::int32_t, std::vector<std::uint8_t>>;

  std::string className() const override { return "ZodMixPackage"; }

  const MixMap& mixMap() const { return mixMap_; }
  MixMap& mixMap() { return mixMap_; }
  void setMixMap(MixMap m) { mixMap_ = std::move(m); }

  // Writes the map built by createPKGModle with tag 0; a null writer logs an
  // error and writes nothing.
  void setDataToBuffer(analyticstaf::TlvOutputStream* jout) override;
  // Reads that map; on a decoding fault logs it and leaves the package as it
  // was, else replaces mixMap through initWithMXPKGModel.
  void initLocalObjWithPkgBuffer(analyticstaf::TlvInputStream* jin) override;

  // Every element that can write itself, serialised under its key; the others
  // are logged and left out.
  void createPKGModle(PkgModel* model) const;
  // A new mixMap: each entry decoded by the class registered for its key;
  // keys without a class are skipped. The element readers may throw.
  void initWithMXPKGModel(const PkgModel& model);

 private:
  MixMap mixMap_;
};

}  // namespace zod

// PGSBCDataMask — the eight QR data-mask conditions as shared objects, used to
// unmask a sampled symbol. Subclasses BCDataMask000 ... BCDataMask111.
#pragma once

#include <memory>

#include "VsecSecurity/barcode/PGSBCBitMatrix.h"

namespace vsec {

class PGSBCDataMask {
 public:
  virtual ~PGSBCDataMask() = default;
  // The shared mask for 0 to 7; raises "Invalid reference value" otherwise.
  static std::shared_ptr<const PGSBCDataMask> forReference(int reference);
  // i the row, j the column. The base raises.
  virtual bool isMasked(int i, int j) const;
  // Inverts every masked module of the dimension x dimension square.
  void unmaskBitMatrix(PGSBCBitMatrix& bits, int dimension) const;
};

#define VSEC_DATA_MASK(name)                          \
  class name : public PGSBCDataMask {                 \
   public:                                            \
    bool isMasked(int i, int j) const override;       \
  };
VSEC_DATA_MASK(BCDataMask000)
VSEC_DATA_MASK(BCDataMask001)
VSEC_DATA_MASK(BCDataMask010)
VSEC_DATA_MASK(BCDataMask011)
VSEC_DATA_MASK(BCDataMask100)
VSEC_DATA_MASK(BCDataMask101)
VSEC_DATA_MASK(BCDataMask110)
VSEC_DATA_MASK(BCDataMask111)
#undef VSEC_DATA_MASK

}  // namespace vsec

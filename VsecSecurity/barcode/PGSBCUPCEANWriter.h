// PGSBCUPCEANWriter — a one-dimensional writer whose default margin is 6.
#pragma once

#include "VsecSecurity/barcode/PGSBCOneDimensionalCodeWriter.h"

namespace vsec {

class PGSBCUPCEANWriter : public PGSBCOneDimensionalCodeWriter {
 public:
  PGSBCUPCEANWriter() : PGSBCOneDimensionalCodeWriter(6) {}
  explicit PGSBCUPCEANWriter(int sidesMargin) : PGSBCOneDimensionalCodeWriter(sidesMargin) {}
};

}  // namespace vsec

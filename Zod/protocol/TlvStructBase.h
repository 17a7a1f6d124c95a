// Base of every structure written and read with the TLV streams. writeTo and
// readFrom handle the fields in ascending tag order; readFrom resets what the
// structure says it resets. The system's own structures get both from a
// table of their fields (TlvFieldStruct.h).
#pragma once

#include <string>

namespace analyticstaf {

class TlvOutputStream;
class TlvInputStream;

// Type codes of the field heads.
enum TlvType : unsigned char {
  kTlvInt8 = 0,
  kTlvInt16 = 1,
  kTlvInt32 = 2,
  kTlvInt64 = 3,
  kTlvFloat = 4,
  kTlvDouble = 5,
  kTlvString1 = 6,
  kTlvString4 = 7,
  kTlvMap = 8,
  kTlvList = 9,
  kTlvStructBegin = 10,
  kTlvStructEnd = 11,
  kTlvZero = 12,
  kTlvSimpleList = 13,
};

// The longest string that may be written or read: 100 MiB.
inline constexpr unsigned kTlvMaxStringLength = 104857600;

class TlvStructBase {
 public:
  virtual ~TlvStructBase() = default;
  // The type name under which envelopes carry the structure ("zod.RequestPkg").
  virtual std::string className() const = 0;
  virtual void writeTo(TlvOutputStream& os) const = 0;
  virtual void readFrom(TlvInputStream& is) = 0;
};

}  // namespace analyticstaf

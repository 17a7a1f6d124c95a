// The attribute map of an envelope: attribute name -> type name -> the bytes
// of one structure written with tag 0.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Zod/protocol/TlvStructBase.h"

namespace analyticspkg {

class UniAttribute {
 public:
  using Data = std::map<std::string, std::map<std::string, std::vector<std::uint8_t>>>;

  // Stores `st` under `name` and the structure's type name (className()).
  void put(const std::string& name, const analyticstaf::TlvStructBase& st);
  // Decodes the structure stored under `name` into `dest`. Throws
  // std::runtime_error when the name or a matching type is missing, and
  // TlvDecodeException when the bytes do not decode.
  void get(const std::string& name, analyticstaf::TlvStructBase& dest) const;

  const Data& data() const { return data_; }
  Data& data() { return data_; }

  // The map written / read as a TLV map with tag 0 (reading clears it first).
  void encodeAttributes(analyticstaf::TlvOutputStream& os) const;
  void decodeAttributes(analyticstaf::TlvInputStream& is);

 private:
  Data data_;
};

}  // namespace analyticspkg

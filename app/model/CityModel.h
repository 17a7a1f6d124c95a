// CityModel — one row of the region database's city table.
#pragma once

#include <cstdint>
#include <string>

#include "platform/foundation/Object.h"

namespace app {

class CityModel : public pf::Object {
 public:
  std::string className() const override { return "CityModel"; }

  const std::string& CityName() const { return CityName_; }
  void setCityName(std::string v) { CityName_ = std::move(v); }
  // The owning province's ProSort.
  std::uint64_t ProID() const { return ProID_; }
  void setProID(std::uint64_t v) { ProID_ = v; }
  // The city's number: its place among its province's cities and the key of
  // its districts (unique across the whole table).
  std::uint64_t CitySort() const { return CitySort_; }
  void setCitySort(std::uint64_t v) { CitySort_ = v; }

 private:
  std::string CityName_;
  std::uint64_t ProID_ = 0;
  std::uint64_t CitySort_ = 0;
};

}  // namespace app

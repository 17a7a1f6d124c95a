// ZoneModel — one row of the region database's district table.
#pragma once

#include <cstdint>
#include <string>

#include "platform/foundation/Object.h"

namespace app {

class ZoneModel : public pf::Object {
 public:
  std::string className() const override { return "ZoneModel"; }

  // The district's number: its place among its city's districts.
  std::uint64_t ZoneID() const { return ZoneID_; }
  void setZoneID(std::uint64_t v) { ZoneID_ = v; }
  const std::string& ZoneName() const { return ZoneName_; }
  void setZoneName(std::string v) { ZoneName_ = std::move(v); }
  // The owning city's CitySort.
  std::uint64_t CityID() const { return CityID_; }
  void setCityID(std::uint64_t v) { CityID_ = v; }

 private:
  std::uint64_t ZoneID_ = 0;
  std::string ZoneName_;
  std::uint64_t CityID_ = 0;
};

}  // namespace app

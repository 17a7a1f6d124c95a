// ProvinceModel — one row of the region database's province table.
#pragma once

#include <cstdint>
#include <string>

#include "platform/foundation/Object.h"

namespace app {

class ProvinceModel : public pf::Object {
 public:
  std::string className() const override { return "ProvinceModel"; }

  const std::string& ProName() const { return ProName_; }
  void setProName(std::string v) { ProName_ = std::move(v); }
  // The province's number: its place in the picker and the key of its cities.
  std::uint64_t ProSort() const { return ProSort_; }
  void setProSort(std::uint64_t v) { ProSort_ = v; }
  const std::string& ProRemark() const { return ProRemark_; }
  void setProRemark(std::string v) { ProRemark_ = std::move(v); }

 private:
  std::string ProName_;
  std::uint64_t ProSort_ = 0;
  std::string ProRemark_;
};

}  // namespace app

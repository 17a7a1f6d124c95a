// PGSBCECI — an Extended Channel Interpretation assignment number.
#pragma once

#include <memory>

namespace vsec {

class PGSBCECI {
 public:
  explicit PGSBCECI(int value) : value_(value) {}
  virtual ~PGSBCECI() = default;
  int value() const { return value_; }
  // Raises "Bad ECI value: %d" from 1,000,000 on (negatives too); null from
  // 900 on; below 900 the character-set assignment, or null.
  static std::shared_ptr<const PGSBCECI> eciByValue(int value);

 private:
  int value_;
};

}  // namespace vsec

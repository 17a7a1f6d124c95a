// PGSBCResultPoint — a point in image coordinates (y grows downwards), with
// the geometry that puts three finder points in order.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vsec {

class PGSBCResultPoint {
 public:
  PGSBCResultPoint(float x, float y) : x_(x), y_(y) {}
  virtual ~PGSBCResultPoint() = default;
  static std::shared_ptr<PGSBCResultPoint> resultPointWithX(float x, float y) {
    return std::make_shared<PGSBCResultPoint>(x, y);
  }

  float x() const { return x_; }
  float y() const { return y_; }
  std::shared_ptr<PGSBCResultPoint> copy() const { return std::make_shared<PGSBCResultPoint>(x_, y_); }
  bool isEqual(const PGSBCResultPoint& other) const { return x_ == other.x_ && y_ == other.y_; }
  std::uint64_t hash() const;
  // "(%f,%f)"
  std::string description() const;

  // Reorders three points to (bottom-left, corner, top-right) around a right angle.
  static void orderBestPatterns(std::vector<std::shared_ptr<PGSBCResultPoint>>& patterns);
  static float distance(const PGSBCResultPoint& a, const PGSBCResultPoint& b);
  static float crossProductZ(const PGSBCResultPoint& a, const PGSBCResultPoint& b,
                             const PGSBCResultPoint& c);

 private:
  float x_;
  float y_;
};

}  // namespace vsec

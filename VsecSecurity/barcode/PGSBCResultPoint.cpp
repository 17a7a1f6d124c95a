/*
 * Provides the value operations of a point and sorts three finder points by shape:
 * orderBestPatterns finds the corner with distance and settles the other two with crossProductZ.
 */
#include "VsecSecurity/barcode/PGSBCResultPoint.h"

#include <bit>
#include <utility>

#include "VsecSecurity/barcode/PGSBCMathUtils.h"
#include "platform/foundation/Text.h"

namespace vsec {

std::uint64_t PGSBCResultPoint::hash() const {
  // Unsigned arithmetic lets the product wrap without undefined behaviour; the 32-bit result is
  // then sign-extended.
  std::uint32_t h = 31u * std::bit_cast<std::uint32_t>(x_) + std::bit_cast<std::uint32_t>(y_);
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(h)));
}

std::string PGSBCResultPoint::description() const {
  return pf::text::format("(%f,%f)", static_cast<double>(x_), static_cast<double>(y_));
}

float PGSBCResultPoint::distance(const PGSBCResultPoint& a, const PGSBCResultPoint& b) {
  return PGSBCMathUtils::distance(a.x_, a.y_, b.x_, b.y_);
}

float PGSBCResultPoint::crossProductZ(const PGSBCResultPoint& a, const PGSBCResultPoint& b,
                                      const PGSBCResultPoint& c) {
  return (c.x_ - b.x_) * (a.y_ - b.y_) - (c.y_ - b.y_) * (a.x_ - b.x_);
}

void PGSBCResultPoint::orderBestPatterns(std::vector<std::shared_ptr<PGSBCResultPoint>>& p) {
  if (p.size() != 3) return;
  float zeroOneDistance = distance(*p[0], *p[1]);
  float oneTwoDistance = distance(*p[1], *p[2]);
  float zeroTwoDistance = distance(*p[0], *p[2]);
  std::shared_ptr<PGSBCResultPoint> a, b, c;
  // The longest side is the hypotenuse, so the point not on it is the corner b.
  if (oneTwoDistance >= zeroOneDistance && oneTwoDistance >= zeroTwoDistance) {
    b = p[0]; a = p[1]; c = p[2];
  } else if (zeroTwoDistance >= oneTwoDistance && zeroTwoDistance >= zeroOneDistance) {
    b = p[1]; a = p[0]; c = p[2];
  } else {
    b = p[2]; a = p[0]; c = p[1];
  }
  // With b (0,0), a (10,0) and c (0,10) the product is -100, so a and c swap and a becomes the
  // lower point, as y grows downwards.
  if (crossProductZ(*a, *b, *c) < 0.0f) std::swap(a, c);
  p = {a, b, c};
}

}  // namespace vsec

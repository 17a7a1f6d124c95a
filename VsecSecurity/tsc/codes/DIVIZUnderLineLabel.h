// DIVIZUnderLineLabel — a label that underlines its text: a 1-point line in
// the text colour (opaque) half the text height below the middle of the
// label, as wide as the measured text, placed by the alignment (centre,
// left from x 1, right up to the edge; other alignments draw none).
// Main thread only.
#pragma once

#include <string>

#include "platform/graphics/Geometry.h"
#include "platform/uikit/Label.h"

namespace vsec {

class DIVIZUnderLineLabel : public pf::Label {
 public:
  explicit DIVIZUnderLineLabel(const pf::Rect& frame = pf::Rect()) : pf::Label(frame) {}
  std::string className() const override { return "DIVIZUnderLineLabel"; }

  // The underline's two ends in the label's space (equal for an alignment
  // that draws none).
  std::pair<pf::Point, pf::Point> underline() const;
  void drawRect(pf::BitmapContext& ctx, const pf::Rect& rect) override;
};

}  // namespace vsec

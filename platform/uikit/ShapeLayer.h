// pf::ShapeLayer — a layer that strokes and fills a path (CAShapeLayer),
// drawn at render time: the part of the path between strokeStart and
// strokeEnd (fractions of its length) is stroked.
#pragma once

#include <optional>
#include <string>

#include "platform/graphics/Path.h"
#include "platform/uikit/Layer.h"

namespace pf {

inline constexpr const char* kLineCapButt = "butt";
inline constexpr const char* kLineCapRound = "round";
inline constexpr const char* kLineCapSquare = "square";
inline constexpr const char* kLineJoinMiter = "miter";
inline constexpr const char* kLineJoinRound = "round";
inline constexpr const char* kLineJoinBevel = "bevel";

class ShapeLayer : public Layer {
 public:
  static std::shared_ptr<ShapeLayer> create() { return std::make_shared<ShapeLayer>(); }
  std::string className() const override { return "CAShapeLayer"; }

  const Path& path() const { return path_; }
  void setPath(Path p) { path_ = std::move(p); }
  // Default black; nullopt draws no fill.
  std::optional<Color> fillColor() const { return fillColor_; }
  void setFillColor(std::optional<Color> c) { fillColor_ = c; }
  // Default none.
  std::optional<Color> strokeColor() const { return strokeColor_; }
  void setStrokeColor(std::optional<Color> c) { strokeColor_ = c; }
  double lineWidth() const { return lineWidth_; }
  void setLineWidth(double w) { lineWidth_ = w; }
  const std::string& lineCap() const { return lineCap_; }
  void setLineCap(std::string cap) { lineCap_ = std::move(cap); }
  const std::string& lineJoin() const { return lineJoin_; }
  void setLineJoin(std::string join) { lineJoin_ = std::move(join); }
  double strokeStart() const { return strokeStart_; }
  void setStrokeStart(double v);
  double strokeEnd() const { return strokeEnd_; }
  void setStrokeEnd(double v);

  void renderOwnContent(BitmapContext& ctx) const override;

 private:
  Path path_;
  std::optional<Color> fillColor_ = Color::black();
  std::optional<Color> strokeColor_;
  double lineWidth_ = 1.0;
  std::string lineCap_ = kLineCapButt;
  std::string lineJoin_ = kLineJoinMiter;
  double strokeStart_ = 0.0;
  double strokeEnd_ = 1.0;
};

}  // namespace pf

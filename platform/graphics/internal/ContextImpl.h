// Internal to pf_graphics: what a BitmapContext holds, shared by the files
// that implement its parts (shapes and state, images, text).
#pragma once

#include <cairo.h>

#include <vector>

#include "platform/graphics/BitmapContext.h"
#include "platform/graphics/internal/Pixels.h"

namespace pf {

struct BitmapContext::Impl {
  // One level of saveGState. Colours and the global alpha are ours (cairo
  // has a single source); the transform, clip and line settings are
  // cairo's, saved with cairo_save alongside.
  struct State {
    Color fill = Color::black();
    Color stroke = Color::black();
    double alpha = 1.0;
    BlendMode blend = BlendMode::Normal;
    bool antialias = true;
    InterpolationQuality interpolation = InterpolationQuality::Default;
    // Masks set by clipToMask at this level, innermost last: drawing goes
    // into one group per mask, each masked when the level is restored.
    struct Mask {
      BitmapRef bitmap;
      Rect rect;
    };
    std::vector<Mask> masks;
    // The level opened by beginTransparencyLayer (its drawing is a group).
    bool transparencyLayer = false;
  };

  // The pixels of an RGBA pixel context (its surface draws into them), so
  // that takeBitmap can hand them over without a copy; empty otherwise.
  std::vector<std::uint8_t> storage;
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  double scale = 1.0;
  BitmapKind kind = BitmapKind::RGBA;
  bool imageContext = false;
  bool pathEmpty = true;
  std::vector<State> states{State{}};

  ~Impl() {
    if (cr) cairo_destroy(cr);
    if (surface) cairo_surface_destroy(surface);
  }
  State& st() { return states.back(); }
  const State& st() const { return states.back(); }

  cairo_operator_t op() const;
  // Whether the operator reaches outside what is drawn (cairo's unbounded
  // operators); those are clipped to the shape so that, as on the platform,
  // only the shape's area is affected.
  bool unbounded() const;
  void setSource(Color c) const;
  cairo_filter_t filter() const;
  // Paints the current cairo path with the fill rule already set.
  void fillCurrentPath(bool keepPath);
  void strokeCurrentPath(bool keepPath);
  // Pops the top state: composites its mask groups, then restores cairo.
  void popState();
};

// Draws `surface` (w x h pixels) into the unit-less rect of user space with
// row 0 at the top of the rect when `topDown`, else at the bottom.
void paintSurface(BitmapContext::Impl& ctx, cairo_surface_t* surface, int w, int h, const Rect& rect,
                  bool topDown, double alpha, BlendMode mode);

struct BitmapContextAccess {
  static BitmapContext::Impl& impl(BitmapContext& c) { return *c.impl_; }
};

}  // namespace pf

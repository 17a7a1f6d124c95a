// pf::CaptureVideoPreviewLayer — the layer that shows a session's camera
// picture (AVCaptureVideoPreviewLayer). Headless: it records its session and
// video gravity and otherwise behaves as a plain layer.
#pragma once

#include <memory>
#include <string>

#include "platform/capture/CaptureSession.h"
#include "platform/capture/PixelBuffer.h"
#include "platform/graphics/BitmapContext.h"
#include "platform/graphics/Image.h"
#include "platform/uikit/Layer.h"

namespace pf {

inline constexpr const char* kLayerVideoGravityResizeAspect = "AVLayerVideoGravityResizeAspect";
inline constexpr const char* kLayerVideoGravityResizeAspectFill =
    "AVLayerVideoGravityResizeAspectFill";

class CaptureVideoPreviewLayer : public Layer {
 public:
  explicit CaptureVideoPreviewLayer(CaptureSessionPtr session) : session_(std::move(session)) {}
  static std::shared_ptr<CaptureVideoPreviewLayer> create(CaptureSessionPtr session) {
    return std::make_shared<CaptureVideoPreviewLayer>(std::move(session));
  }
  std::string className() const override { return "AVCaptureVideoPreviewLayer"; }

  CaptureSessionPtr session() const { return session_.lock(); }
  const std::string& videoGravity() const { return videoGravity_; }
  void setVideoGravity(std::string gravity) { videoGravity_ = std::move(gravity); }

  void renderOwnContent(BitmapContext& ctx) const override;

 private:
  // Not owned: the session's owner keeps it.
  std::weak_ptr<CaptureSession> session_;
  std::string videoGravity_ = kLayerVideoGravityResizeAspect;
  // The last frame drawn and its picture (a frame is converted once).
  mutable PixelBufferRef shownFrame_;
  mutable ImagePtr shownPicture_;
};

}  // namespace pf

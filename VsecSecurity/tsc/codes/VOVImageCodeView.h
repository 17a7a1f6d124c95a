// VOVImageCodeView — a view showing one code image with its text below, and
// the factory of code images of the view's size: QR images of its frame
// size, bar images of its width and a third of its height, both on a clear
// background.
//
// Layout for frame (x, y, W, H) and image size (w, h): the image is centred
// across, (H - 60 - h) / 2 from the top (a bar code falls back to H / 4 - 30,
// a QR code to 0, when that is not positive), optionally on a white card 10
// points wider on every side; the label is the band (0, H - 60, W, 40).
//
// Main thread only, like every view.
#pragma once

#include <memory>
#include <string>

#include "platform/graphics/Geometry.h"
#include "platform/graphics/Image.h"
#include "platform/uikit/ImageView.h"
#include "platform/uikit/Label.h"
#include "platform/uikit/View.h"

namespace vsec {

class VOVImageCodeView : public pf::View {
 public:
  // `codeBgView` (optional) goes in first, behind everything.
  VOVImageCodeView(const pf::Rect& frame, const pf::ViewPtr& codeBgView, pf::Size imageSize, bool isBarCode,
                   bool isCodeBackgroudClear);
  std::string className() const override { return "VOVImageCodeView"; }

  pf::ImagePtr qrCodeImage(const std::string& text) const;
  pf::ImagePtr barCodeImage(const std::string& text) const;
  void fillQRImage(const std::string& text);
  void fillBarImage(const std::string& text);
  void fillContentLbl(const std::string& text);
  bool contentLabelHidden() const;
  void setContentLabelHidden(bool hidden);

  const std::shared_ptr<pf::ImageView>& imgvCode() const { return imgvCode_; }
  const std::shared_ptr<pf::Label>& codeContentLbl() const { return codeContentLbl_; }
  pf::Size imageSize() const { return imageSize_; }
  // The white card behind the image; null with a clear code background.
  const pf::ViewPtr& codeBackgroundView() const { return whiteView_; }

 private:
  std::shared_ptr<pf::ImageView> imgvCode_;
  pf::Size imageSize_;
  std::shared_ptr<pf::Label> codeContentLbl_;
  pf::ViewPtr whiteView_;
};

}  // namespace vsec

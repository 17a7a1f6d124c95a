/*
 * Stacks the subviews once, in the constructor, and afterwards only changes their contents. The
 * constructor places everything from the frame it is given, whereas the image factories read
 * frame() again at each call. Filling a code runs its factory and hands the result to the image
 * view; the text below is set separately, so a caller that changes the code must also change the
 * text.
 */
#include "VsecSecurity/tsc/codes/VOVImageCodeView.h"

#include "VsecSecurity/tsc/codes/SGDTSCCodeGenerate.h"
#include "platform/foundation/SequenceChecker.h"

namespace vsec {

VOVImageCodeView::VOVImageCodeView(const pf::Rect& frame, const pf::ViewPtr& codeBgView, pf::Size imageSize,
                                   bool isBarCode, bool isCodeBackgroudClear)
    : pf::View(frame), imageSize_(imageSize) {
  setBackgroundColor(pf::Color::clear());
  if (codeBgView) addSubview(codeBgView);
  const double W = frame.size.width;
  const double H = frame.size.height;
  const double w = imageSize.width;
  const double h = imageSize.height;
  const double left = (W - w) / 2;
  // The 60 points at the bottom are kept for the label: H = 300 and h = 100 give (300 - 60 - 100)
  // / 2 = 70.
  double top = (H - 60 - h) / 2;
  if (isBarCode) {
    // For H = 160 and h = 120 the centred top is -10, so the bar code starts at 160 / 4 - 30 = 10.
    if (!(top > 0)) top = H / 4 - 30;
    if (!isCodeBackgroudClear) {
      whiteView_ = pf::View::make(pf::Rect(left - 10, top - 10, w + 20, h + 20));
    }
  } else {
    if (!(top > 0)) top = 0;
    if (!isCodeBackgroudClear) {
      whiteView_ = pf::View::make(pf::Rect(0, 0, w + 20, h + 20));
      // Centring the larger card on the image's middle leaves the same 10 point margin as the bar
      // branch computes directly.
      whiteView_->setCenter(pf::Point(left + w / 2, top + h / 2));
    }
  }
  if (whiteView_) whiteView_->setBackgroundColor(pf::Color::white());
  imgvCode_ = pf::View::make<pf::ImageView>(pf::Rect(left, top, w, h));
  // The card has to go in before the image view, or it would cover the code.
  if (whiteView_) addSubview(whiteView_);
  addSubview(imgvCode_);
  codeContentLbl_ = pf::View::make<pf::Label>(pf::Rect(0, H - 60, W, 40));
  codeContentLbl_->setNumberOfLines(0);
  codeContentLbl_->setBackgroundColor(pf::Color::clear());
  codeContentLbl_->setTextAlignment(pf::TextAlignment::Center);
  insertSubviewAbove(codeContentLbl_, imgvCode_.get());
}

pf::ImagePtr VOVImageCodeView::qrCodeImage(const std::string& text) const {
  return SGDTSCCodeGenerate::qrCodeImage(text, frame().size, pf::Color::clear());
}

pf::ImagePtr VOVImageCodeView::barCodeImage(const std::string& text) const {
  const pf::Size size = frame().size;
  // The cast drops the fraction of the height: 200 / 3 becomes 66.
  return SGDTSCCodeGenerate::barCodeImage(text, pf::Size(size.width, static_cast<int>(size.height / 3)),
                                          pf::Color::clear());
}

void VOVImageCodeView::fillQRImage(const std::string& text) {
  PF_DCHECK_ON_MAIN_THREAD();
  imgvCode_->setImage(qrCodeImage(text));
}

void VOVImageCodeView::fillBarImage(const std::string& text) {
  PF_DCHECK_ON_MAIN_THREAD();
  imgvCode_->setImage(barCodeImage(text));
}

void VOVImageCodeView::fillContentLbl(const std::string& text) {
  PF_DCHECK_ON_MAIN_THREAD();
  codeContentLbl_->setText(text);
}

bool VOVImageCodeView::contentLabelHidden() const { return codeContentLbl_->isHidden(); }

void VOVImageCodeView::setContentLabelHidden(bool hidden) {
  PF_DCHECK_ON_MAIN_THREAD();
  codeContentLbl_->setHidden(hidden);
}

}  // namespace vsec

/*
 * Turns a two-finger long press on the reader view into a picture scan. The press opens a picker,
 * the picker reports back through the delegate methods, and the chosen picture goes to the reader
 * view a moment later from the main run loop. The press handler, the picker's delegate link and
 * the delayed scan refer to the simulator weakly, so it may be destroyed between these steps; it
 * must be owned by a shared pointer for them to reach it.
 */
#include "VsecSecurity/barcode/PGSScanCameraSimulator.h"

#include "VsecSecurity/barcode/PGSScanReaderViewImpl.h"
#include "platform/capture/CaptureDevice.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/SequenceChecker.h"
#include "platform/uikit/Device.h"

namespace vsec {

namespace {

constexpr int kIdiomPad = 2;               // pf::Device's numbering
constexpr std::uint32_t kArrowsAny = 15;

}  // namespace

std::shared_ptr<PGSScanCameraSimulator> PGSScanCameraSimulator::create(
    const std::shared_ptr<pf::ViewController>& viewController) {
  if (pf::CaptureDevice::defaultDevice()) return nullptr;
  return std::make_shared<PGSScanCameraSimulator>(viewController);
}

PGSScanCameraSimulator::~PGSScanCameraSimulator() {
  // The view is shared and may outlive the simulator, so the recogniser is taken off it here.
  if (readerView_ && press_) readerView_->removeGestureRecognizer(press_.get());
}

void PGSScanCameraSimulator::setReaderView(const PGSScanReaderViewPtr& view) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (readerView_ && press_) readerView_->removeGestureRecognizer(press_.get());
  readerView_ = view;
  press_.reset();
  if (!view) return;
  // The view keeps the recogniser and this object keeps the view; a strong capture would close the
  // ring and nothing in it would be freed.
  std::weak_ptr<PGSScanCameraSimulator> weak = weak_from_this();
  press_ = std::make_shared<pf::LongPressGestureRecognizer>([weak](pf::GestureRecognizer& r) {
    if (auto self = weak.lock()) self->didLongPress(r);
  });
  press_->setNumberOfTouchesRequired(2);
  view->addGestureRecognizer(press_);
}

void PGSScanCameraSimulator::didLongPress(pf::GestureRecognizer& recognizer) {
  PF_DCHECK_ON_MAIN_THREAD();
  // A held press passes through several states; acting on Began alone opens one picker per press.
  if (recognizer.state() == pf::GestureState::Began) takePicture();
}

void PGSScanCameraSimulator::takePicture() {
  PF_DCHECK_ON_MAIN_THREAD();
  if (!picker_) {
    picker_ = pf::ViewController::make<pf::ImagePickerController>();
    picker_->setPickerDelegate(weak_from_this());
  }
  if (pf::Device::current().userInterfaceIdiom() == kIdiomPad) {
    if (!popover_) popover_ = std::make_shared<pf::PopoverController>(picker_);
    popover_->presentFromRect(pf::Rect(), readerView_.get(), kArrowsAny, true);
  } else if (auto vc = viewController_.lock()) {
    vc->presentViewController(picker_, true);
  }
}

void PGSScanCameraSimulator::imagePickerControllerDidFinishPickingMediaWithInfo(
    pf::ImagePickerController& picker, const pf::ImagePickerInfo& info) {
  pf::ImagePtr image = info.originalImage;
  if (popover_ && popover_->isPopoverVisible()) {
    popover_->dismissPopoverAnimated(true);
  } else {
    picker.dismissViewController(true);
  }
  // The scan waits 0.1 s, so this callback returns first. The image is captured by value because
  // info is only a reference.
  std::weak_ptr<PGSScanCameraSimulator> weak = weak_from_this();
  pf::RunLoop::main().perform(
      [weak, image] {
        auto self = weak.lock();
        if (!self) return;
        if (auto live = std::dynamic_pointer_cast<PGSScanReaderViewImpl>(self->readerView_)) {
          live->scanImage(image);
        }
      },
      0.1);
}

void PGSScanCameraSimulator::imagePickerControllerDidCancel(pf::ImagePickerController& picker) {
  picker.dismissViewController(true);
}

}  // namespace vsec

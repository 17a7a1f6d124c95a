// PGSScanCameraSimulator — the substitute camera where there is none: a
// two-finger long press on the reader view opens the picture picker (in a
// popover on a pad, modally otherwise) and the chosen picture is handed to
// the reader view to scan. Where a camera exists no simulator is made.
// Main thread only.
#pragma once

#include <memory>

#include "VsecSecurity/barcode/PGSScanReaderView.h"
#include "platform/uikit/GestureRecognizer.h"
#include "platform/uikit/ImagePickerController.h"
#include "platform/uikit/ViewController.h"

namespace vsec {

class PGSScanCameraSimulator : public pf::ImagePickerControllerDelegate,
                               public std::enable_shared_from_this<PGSScanCameraSimulator> {
 public:
  // Null when the capture facility reports a camera.
  static std::shared_ptr<PGSScanCameraSimulator> create(
      const std::shared_ptr<pf::ViewController>& viewController);
  explicit PGSScanCameraSimulator(std::weak_ptr<pf::ViewController> viewController)
      : viewController_(std::move(viewController)) {}
  ~PGSScanCameraSimulator() override;

  const PGSScanReaderViewPtr& readerView() const { return readerView_; }
  // Attaches a two-touch long press to the view that opens the picker.
  void setReaderView(const PGSScanReaderViewPtr& view);
  void takePicture();
  void didLongPress(pf::GestureRecognizer& recognizer);

  const std::shared_ptr<pf::ImagePickerController>& picker() const { return picker_; }
  const std::shared_ptr<pf::PopoverController>& pickerPopover() const { return popover_; }

  void imagePickerControllerDidFinishPickingMediaWithInfo(pf::ImagePickerController& picker,
                                                          const pf::ImagePickerInfo& info) override;
  void imagePickerControllerDidCancel(pf::ImagePickerController& picker) override;

 private:
  std::weak_ptr<pf::ViewController> viewController_;
  PGSScanReaderViewPtr readerView_;
  std::shared_ptr<pf::LongPressGestureRecognizer> press_;
  std::shared_ptr<pf::ImagePickerController> picker_;
  std::shared_ptr<pf::PopoverController> popover_;
};

}  // namespace vsec

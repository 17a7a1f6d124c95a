// pf::ImagePickerController — the picker of pictures (UIImagePickerController)
// and pf::PopoverController (UIPopoverController), headless.
//
// Which sources exist is a switch tests and the demo driver set (the photo
// library and saved album by default; the camera only when switched on).
// There is no user: a test or the demo driver "chooses" a picture — an image
// or an image file — or cancels, and the picker's delegate hears of it as it
// would on the phone. takePicture() is recorded; a test answers it with a
// picture. A popover only records how it was shown. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/foundation/Value.h"
#include "platform/graphics/Geometry.h"
#include "platform/graphics/Image.h"
#include "platform/uikit/View.h"
#include "platform/uikit/ViewController.h"

namespace pf {

class ImagePickerController;

inline constexpr const char* kImagePickerControllerOriginalImage =
    "UIImagePickerControllerOriginalImage";
inline constexpr const char* kImagePickerControllerMediaType = "UIImagePickerControllerMediaType";

// UIImagePickerControllerSourceType values.
enum class ImagePickerSourceType : std::int64_t { PhotoLibrary = 0, Camera = 1, SavedPhotosAlbum = 2 };

// What the picker hands its delegate: the picture and the rest of the info
// dictionary (media type, ...).
struct ImagePickerInfo {
  ImagePtr originalImage;
  Value info = Value::dictionary();
};

class ImagePickerControllerDelegate {
 public:
  virtual ~ImagePickerControllerDelegate() = default;
  virtual void imagePickerControllerDidFinishPickingMediaWithInfo(ImagePickerController&,
                                                                  const ImagePickerInfo&) {}
  virtual void imagePickerControllerDidCancel(ImagePickerController&) {}
};

class ImagePickerController : public ViewController {
 public:
  std::string className() const override { return "UIImagePickerController"; }

  static bool isSourceTypeAvailable(ImagePickerSourceType type);
  // The switch: which sources this machine offers.
  static void setSourceTypeAvailable(ImagePickerSourceType type, bool available);

  ImagePickerSourceType sourceType() const { return sourceType_; }
  void setSourceType(ImagePickerSourceType type) { sourceType_ = type; }
  std::shared_ptr<ImagePickerControllerDelegate> pickerDelegate() const { return delegate_.lock(); }
  void setPickerDelegate(std::weak_ptr<ImagePickerControllerDelegate> d) { delegate_ = std::move(d); }
  // Camera overlay (the platform has one on every supported version).
  virtual bool respondsToCameraOverlayView() const { return true; }
  ViewPtr cameraOverlayView() const { return cameraOverlayView_; }
  void setCameraOverlayView(ViewPtr view) { cameraOverlayView_ = std::move(view); }
  bool showsCameraControls() const { return showsCameraControls_; }
  void setShowsCameraControls(bool on) { showsCameraControls_ = on; }
  // Asks the camera for a picture; counted, answered by choosePicture().
  void takePicture() { ++picturesRequested_; }
  int picturesRequested() const { return picturesRequested_; }

  // -- the user (tests, demo driver) --
  // Hands `image` to the delegate as the chosen picture; false without an
  // image or a delegate.
  bool choosePicture(const ImagePtr& image);
  // The same for a PNG or JPEG file; false when it cannot be read.
  bool choosePictureFromFile(const std::string& path);
  void cancel();

 private:
  std::weak_ptr<ImagePickerControllerDelegate> delegate_;
  ImagePickerSourceType sourceType_ = ImagePickerSourceType::PhotoLibrary;
  ViewPtr cameraOverlayView_;
  bool showsCameraControls_ = true;
  int picturesRequested_ = 0;
};

class PopoverController {
 public:
  explicit PopoverController(std::shared_ptr<ViewController> content)
      : content_(std::move(content)) {}
  const std::shared_ptr<ViewController>& contentViewController() const { return content_; }
  // Recorded: where it was shown from.
  void presentFromRect(const Rect& rect, View* inView, std::uint32_t arrowDirections, bool animated);
  void dismissPopoverAnimated(bool animated);
  bool isPopoverVisible() const { return visible_; }
  Rect presentedFromRect() const { return rect_; }
  View* presentedInView() const { return view_; }
  std::uint32_t arrowDirections() const { return arrows_; }
  int presentations() const { return presentations_; }

 private:
  std::shared_ptr<ViewController> content_;
  bool visible_ = false;
  Rect rect_;
  View* view_ = nullptr;
  std::uint32_t arrows_ = 0;
  int presentations_ = 0;
};

}  // namespace pf

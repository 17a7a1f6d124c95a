/*
 * Plays the user's part for the image picker and records how a popover was presented. The
 * available sources are bits of one process-wide atomic shared by all pickers; choosing or
 * cancelling reaches the delegate within the same call.
 */
#include "platform/uikit/ImagePickerController.h"

#include <atomic>

#include "platform/foundation/SequenceChecker.h"

namespace pf {

namespace {

// Bit n set: source type n is available. Library and saved album by default.
std::atomic<std::uint32_t> gSources{(1u << 0) | (1u << 2)};

}  // namespace

bool ImagePickerController::isSourceTypeAvailable(ImagePickerSourceType type) {
  const auto bit = static_cast<std::int64_t>(type);
  // The range is checked before the shift, as shifting a 32-bit value by a negative count or by 32
  // or more is undefined.
  return bit >= 0 && bit < 32 && (gSources.load() & (1u << bit)) != 0;
}

void ImagePickerController::setSourceTypeAvailable(ImagePickerSourceType type, bool available) {
  const auto bit = static_cast<std::int64_t>(type);
  if (bit < 0 || bit >= 32) return;
  if (available) {
    // Switching on the camera (1) turns the default 0b101 into 0b111; the atomic update keeps
    // changes other threads make to other bits.
    gSources.fetch_or(1u << bit);
  } else {
    gSources.fetch_and(~(1u << bit));
  }
}

bool ImagePickerController::choosePicture(const ImagePtr& image) {
  PF_DCHECK_ON_MAIN_THREAD();
  auto d = pickerDelegate();
  if (!image || !d) return false;
  ImagePickerInfo info;
  info.originalImage = image;
  info.info.set(kImagePickerControllerMediaType, Value("public.image"));
  d->imagePickerControllerDidFinishPickingMediaWithInfo(*this, info);
  return true;
}

bool ImagePickerController::choosePictureFromFile(const std::string& path) {
  ImagePtr image = Image::withContentsOfFile(path);
  return image && choosePicture(image);
}

void ImagePickerController::cancel() {
  PF_DCHECK_ON_MAIN_THREAD();
  if (auto d = pickerDelegate()) d->imagePickerControllerDidCancel(*this);
}

void PopoverController::presentFromRect(const Rect& rect, View* inView, std::uint32_t arrowDirections,
                                        bool) {
  visible_ = true;
  rect_ = rect;
  view_ = inView;
  arrows_ = arrowDirections;
  ++presentations_;
}

void PopoverController::dismissPopoverAnimated(bool) {
  visible_ = false;
  // The view is not owned, so its pointer is not kept past dismissal; the rect, arrows and count
  // stay readable.
  view_ = nullptr;
}

}  // namespace pf

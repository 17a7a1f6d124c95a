/*
 * Encodes an image into a message's thumbnail bytes, replacing earlier ones.
 */
#include "yoowa/YWMediaMessage.h"

namespace yoowa {

void YWMediaMessage::setThumbImage(const pf::ImagePtr& image) {
  if (!image) return;
  thumbData_ = image->jpegData(0.6);
}

}  // namespace yoowa

// VsecCodeImage — a code image inside a pf::Value, as the QR view's code
// array carries it under "QRImage" and "BarImage".
#pragma once

#include <memory>
#include <string>

#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"
#include "platform/graphics/Image.h"

namespace vsec {

class VsecCodeImage : public pf::Object {
 public:
  explicit VsecCodeImage(pf::ImagePtr image) : image_(std::move(image)) {}
  std::string className() const override { return "UIImage"; }
  const pf::ImagePtr& image() const { return image_; }

  static pf::Value wrap(pf::ImagePtr image) {
    return pf::Value(std::static_pointer_cast<pf::Object>(std::make_shared<VsecCodeImage>(std::move(image))));
  }
  // The image inside `value`; null when it holds none.
  static pf::ImagePtr unwrap(const pf::Value& value) {
    auto box = value.objectAs<VsecCodeImage>();
    return box ? box->image() : nullptr;
  }

 private:
  pf::ImagePtr image_;
};

}  // namespace vsec

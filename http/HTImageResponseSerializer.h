// HTImageResponseSerializer — validates (the common image types) and
// decodes the body as an image at `imageScale`; by default it also redraws
// ("inflates") PNG and JPEG images up to 1024 x 1024 pixels and 8 bits per
// component, so the image leaves the processing queue holding decoded pixels.
#pragma once

#include "http/HTHTTPResponseSerializer.h"

namespace http {

class HTImageResponseSerializer : public HTHTTPResponseSerializer {
 public:
  static std::shared_ptr<HTImageResponseSerializer> serializer() {
    return std::make_shared<HTImageResponseSerializer>();
  }
  // The scale starts at the main screen's.
  HTImageResponseSerializer();

  double imageScale() const { return imageScale_; }
  void setImageScale(double s) { imageScale_ = s; }
  bool automaticallyInflatesResponseImage() const { return inflates_; }
  void setAutomaticallyInflatesResponseImage(bool on) { inflates_ = on; }

  // The image, or nil when the body is none; never a decoding error.
  HTResponseObject responseObjectForResponse(const pf::net::URLResponse* response,
                                             const std::optional<std::string>& data,
                                             pf::ErrorPtr* error) const override;
  std::shared_ptr<HTHTTPResponseSerializer> copy() const override;
  pf::Value encodeWithCoder() const override;
  static std::shared_ptr<HTImageResponseSerializer> initWithCoder(const pf::Value& archive);

 protected:
  const char* codedClassName() const override { return "HTImageResponseSerializer"; }

 private:
  double imageScale_;
  bool inflates_ = true;
};

// The image in `data` at `scale`, or null.
pf::ImagePtr HTImageFromDataAtScale(const std::string& data, double scale);
// The image in `data` at `scale`, redrawn into a bitmap when within limits.
pf::ImagePtr HTInflatedImageFromResponse(const pf::net::URLResponse* response, const std::optional<std::string>& data,
                                         double scale);

}  // namespace http

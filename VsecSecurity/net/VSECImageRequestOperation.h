// vsec::VSECImageRequestOperation — an HTTP operation whose reply is decoded
// into an image at imageScale (the main screen's scale by default), drawn
// once into a fresh bitmap ("inflated") so that showing it costs nothing
// more. Decoding runs on "com.htnetworking.networking.image-request.processing";
// an undecodable body gives a nil image and still reaches the success block.
#pragma once

#include "VsecSecurity/net/SGDHTTPRequestOperation.h"
#include "platform/graphics/Image.h"

namespace vsec {

class VSECImageRequestOperation : public SGDHTTPRequestOperation {
 public:
  using UserSuccess = std::function<void(const pf::net::URLRequest&, const std::optional<pf::net::URLResponse>&,
                                         const pf::ImagePtr&)>;
  using UserFailure = std::function<void(const pf::net::URLRequest&, const std::optional<pf::net::URLResponse>&,
                                         const pf::ErrorPtr&)>;
  using ImageProcessingBlock = std::function<pf::ImagePtr(const pf::ImagePtr&)>;

  static std::shared_ptr<VSECImageRequestOperation> create(pf::net::URLRequest request);
  static std::shared_ptr<VSECImageRequestOperation> imageRequestOperationWithRequest(
      pf::net::URLRequest request, ImageProcessingBlock imageProcessingBlock, UserSuccess success,
      UserFailure failure);
  static std::shared_ptr<VSECImageRequestOperation> imageRequestOperationWithRequest(
      pf::net::URLRequest request, std::function<void(const pf::ImagePtr&)> success);
  explicit VSECImageRequestOperation(pf::net::URLRequest request);

  static const SGDOperationClass& operationClass();
  const SGDOperationClass& classObject() const override { return operationClass(); }

  // Decoded on first call once the operation finished with a body.
  pf::ImagePtr responseImage();
  double imageScale() const;
  // A different scale drops the decoded image (the next call decodes again).
  void setImageScale(double scale);
  bool automaticallyInflatesResponseImage() const { return inflates_.load(); }
  void setAutomaticallyInflatesResponseImage(bool on) { inflates_ = on; }

  // The success block's response object is the image (pf::ImagePtr).
  void setCompletionBlockWithSuccess(Success success, Failure failure) override;

  static pf::dispatch::QueuePtr processingQueue();

 private:
  std::atomic<bool> inflates_{true};
  mutable pf::Mutex imageMutex_;
  double imageScale_ PF_GUARDED_BY(imageMutex_);
  pf::ImagePtr image_ PF_GUARDED_BY(imageMutex_);
};

}  // namespace vsec

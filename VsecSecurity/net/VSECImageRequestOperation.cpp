/*
 * Turns a finished HTTP reply into an image off the caller's thread. The completion block hops to
 * the processing queue, decodes there through responseImage, then hands the result to the success
 * or failure queue. The factory with user blocks builds on that path and may add one more trip
 * through the processing queue. The scale and the decoded image are shared between threads under
 * imageMutex_.
 */
#include "VsecSecurity/net/VSECImageRequestOperation.h"

#include "VsecSecurity/runtime/VsecRuntime.h"
#include "platform/graphics/BitmapContext.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/uikit/Screen.h"

namespace vsec {
namespace {

// The body as an image at `scale`, drawn into a bitmap of its own when
// `inflate` (PNG and JPEG decoded directly by their decoders).
pf::ImagePtr decodeImage(const std::string& body, const std::optional<std::string>& mimeType, double scale,
                         bool inflate) {
  pf::ImageData bytes(body.begin(), body.end());
  // This image is the fallback for each later step that fails, so trouble while inflating never
  // loses a picture that decoded.
  pf::ImagePtr plain = pf::Image::withBitmap(pf::decodeImage(bytes), scale);
  if (!inflate || !plain) return plain;
  pf::BitmapRef bitmap;
  // A missing MIME type equals neither string, so such bodies, like GIFs, use the bitmap already
  // decoded above.
  if (mimeType == "image/png") {
    bitmap = pf::decodePNG(bytes);
  } else if (mimeType == "image/jpeg") {
    bitmap = pf::decodeJPEG(bytes);
  }
  if (!bitmap) bitmap = plain->bitmap();
  if (!bitmap) return plain;
  // An opaque picture goes into an alpha-less (none-skip) context, any
  // other into a premultiplied one.
  pf::BitmapKind kind = bitmap->hasAlpha() ? pf::BitmapKind::RGBA : pf::BitmapKind::RGB;
  auto context = pf::BitmapContext::createPixelContext(bitmap->width(), bitmap->height(), kind);
  if (!context) return plain;
  context->drawBitmap(*bitmap, pf::Rect(0, 0, bitmap->width(), bitmap->height()));
  pf::ImagePtr drawn = context->makeImage();
  if (!drawn || !drawn->bitmap()) return plain;
  // Orientation is carried over from the plain image, since only bare pixels went through the
  // context.
  return pf::Image::withBitmap(drawn->bitmap(), scale, plain->orientation());
}

}  // namespace

const SGDOperationClass& VSECImageRequestOperation::operationClass() {
  // Built on first use and never deleted, so the returned reference stays valid until the process
  // ends.
  static const SGDOperationClass* cls = new SGDOperationClass(
      "VSECImageRequestOperation", &SGDHTTPRequestOperation::operationClass(),
      [](pf::net::URLRequest r) { return VSECImageRequestOperation::create(std::move(r)); }, true,
      std::set<std::string>{"image/tiff", "image/jpeg", "image/gif", "image/png", "image/ico", "image/x-icon",
                            "image/bmp", "image/x-bmp", "image/x-xbitmap", "image/x-win-bitmap"},
      {"tif", "tiff", "jpg", "jpeg", "gif", "png", "ico", "bmp", "cur"});
  return *cls;
}

pf::dispatch::QueuePtr VSECImageRequestOperation::processingQueue() {
  // Being concurrent, the queue can decode for several operations at a time.
  return VsecRuntime::current().dispatchQueue("com.htnetworking.networking.image-request.processing",
                                               /*concurrent=*/true);
}

std::shared_ptr<VSECImageRequestOperation> VSECImageRequestOperation::create(pf::net::URLRequest request) {
  return std::make_shared<VSECImageRequestOperation>(std::move(request));
}

VSECImageRequestOperation::VSECImageRequestOperation(pf::net::URLRequest request)
    : SGDHTTPRequestOperation(std::move(request)), imageScale_(pf::Screen::main().scale()) {}

std::shared_ptr<VSECImageRequestOperation> VSECImageRequestOperation::imageRequestOperationWithRequest(
    pf::net::URLRequest request, ImageProcessingBlock imageProcessingBlock, UserSuccess success,
    UserFailure failure) {
  auto op = create(std::move(request));
  op->setCompletionBlockWithSuccess(
      [success, imageProcessingBlock](const std::shared_ptr<SGDHTTPRequestOperation>& o, const std::any& value) {
        // Without a success block the processing block is not run either.
        if (!success) return;
        // The cast needs exactly a pf::ImagePtr inside the std::any, or it throws;
        // setCompletionBlockWithSuccess below wraps that type, even for a nil image.
        pf::ImagePtr image = std::any_cast<pf::ImagePtr>(value);
        if (imageProcessingBlock) {
          auto self = std::static_pointer_cast<VSECImageRequestOperation>(o);
          // This callback already runs on the success queue, often the main one, so the caller's
          // processing moves back to the processing queue and only its result returns.
          pf::dispatch::async(processingQueue(), [self, image, imageProcessingBlock, success] {
            pf::ImagePtr processed = imageProcessingBlock(image);
            pf::dispatch::async(self->successQueueOrMain(), [self, processed, success] {
              success(self->request(), self->response(), processed);
            });
          });
        } else {
          success(o->request(), o->response(), image);
        }
      },
      [failure](const std::shared_ptr<SGDHTTPRequestOperation>& o, const pf::ErrorPtr& error) {
        if (failure) failure(o->request(), o->response(), error);
      });
  return op;
}

std::shared_ptr<VSECImageRequestOperation> VSECImageRequestOperation::imageRequestOperationWithRequest(
    pf::net::URLRequest request, std::function<void(const pf::ImagePtr&)> success) {
  return imageRequestOperationWithRequest(
      std::move(request), nullptr,
      [success](const pf::net::URLRequest&, const std::optional<pf::net::URLResponse>&, const pf::ImagePtr& image) {
        if (success) success(image);
      },
      nullptr);
}

double VSECImageRequestOperation::imageScale() const {
  pf::MutexLock l(imageMutex_);
  return imageScale_;
}

void VSECImageRequestOperation::setImageScale(double scale) {
  pf::MutexLock l(imageMutex_);
  // Setting the same scale again keeps the decoded image.
  if (scale == imageScale_) return;
  imageScale_ = scale;
  image_.reset();
}

pf::ImagePtr VSECImageRequestOperation::responseImage() {
  double scale;
  {
    pf::MutexLock l(imageMutex_);
    if (image_) return image_;
    // The scale is copied so that decoding can run without the lock; otherwise imageScale and
    // setImageScale would wait for a whole decode.
    scale = imageScale_;
  }
  std::optional<std::string> data = responseData();
  // Before the operation finishes the answer is nil and nothing is cached, so a later call can
  // still decode.
  if (!data || data->empty() || !isFinished()) return nullptr;
  std::optional<pf::net::URLResponse> r = response();
  pf::ImagePtr image =
      decodeImage(*data, r ? r->mimeType() : std::nullopt, scale, automaticallyInflatesResponseImage());
  pf::MutexLock l(imageMutex_);
  // If the scale went from 2 to 3 during the decode, the image made at 2 is returned to this
  // caller but not kept, and the next call decodes at 3.
  if (scale == imageScale_) image_ = image;
  return image;
}

void VSECImageRequestOperation::setCompletionBlockWithSuccess(Success success, Failure failure) {
  // shared_from_this needs an owning shared_ptr, so this cannot be called from the constructor;
  // create supplies the owner first.
  auto self = std::static_pointer_cast<VSECImageRequestOperation>(shared_from_this());
  setCompletionBlock([self, success, failure] {
    pf::dispatch::async(processingQueue(), [self, success, failure] {
      if (pf::ErrorPtr error = self->error()) {
        // An error ends the path here, and without a failure block it goes unreported; the success
        // block is not called.
        if (failure) pf::dispatch::async(self->failureQueueOrMain(), [self, failure, error] { failure(self, error); });
      } else if (success) {
        pf::ImagePtr image = self->responseImage();
        pf::dispatch::async(self->successQueueOrMain(), [self, success, image] { success(self, std::any(image)); });
      }
    });
  });
}

}  // namespace vsec

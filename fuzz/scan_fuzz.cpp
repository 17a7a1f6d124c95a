// libFuzzer target for the barcode readers. Two kinds of input:
//  - byte 0 even: a picture (PNG, JPEG, GIF bytes after 7 parameter bytes)
//    decoded, cut to a crop and scaled to a size taken from the parameters
//    (initWithCGImage:crop:size:), then scanned;
//  - byte 0 odd: a frame of arbitrary geometry (size, strides, plane lengths
//    and pixel format from the parameter bytes, plane bytes from the rest)
//    through the capture reader's pipeline and the colour conversion.
// Nothing may crash or read outside the planes.
//
// Without libFuzzer it is linked with Replay.cpp and runs the files and
// folders named on its command line once each.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "VsecSecurity/barcode/PGSScanCVImage.h"
#include "VsecSecurity/barcode/PGSScanCaptureReader.h"
#include "VsecSecurity/barcode/PGSScanImage.h"
#include "VsecSecurity/barcode/PGSScanImageScanner.h"
#include "platform/capture/PixelBuffer.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/ImageCodec.h"

namespace {

using namespace vsec;

void picture(const std::uint8_t* p, std::size_t n) {
  if (n < 8) return;
  pf::BitmapRef bitmap = pf::decodeImage(pf::ImageData(p + 8, p + n));
  if (!bitmap) return;
  const double W = bitmap->width(), H = bitmap->height();
  const pf::Rect crop(W * p[1] / 255.0, H * p[2] / 255.0, W * p[3] / 128.0, H * p[4] / 128.0);
  const pf::Size size(p[5] * 3.0 - 20, p[6] * 3.0 - 20);
  auto image = PGSScanImage::withCGImage(*bitmap, crop, size);
  if (!image) return;
  PGSScanImageScanner scanner;
  ScanMonitorLock lock(scanner.monitor());
  scanner.scanImage(*image);
  if (auto symbols = image->symbols()) {
    for (auto it = symbols->begin(); it != symbols->end(); ++it) (*it)->bounds();
  }
}

pf::PixelBuffer::Plane plane(std::size_t w, std::size_t h, std::size_t bpr, std::size_t len,
                             const std::uint8_t*& p, const std::uint8_t* end) {
  pf::PixelBuffer::Plane out;
  out.width = w;
  out.height = h;
  out.bytesPerRow = bpr;
  len = std::min<std::size_t>(len, static_cast<std::size_t>(end - p));
  out.bytes.assign(p, p + len);
  p += len;
  return out;
}

void frame(const std::uint8_t* p, std::size_t n) {
  if (n < 12) return;
  const std::uint8_t* end = p + n;
  const std::size_t w = p[1] + 1u, h = p[2] + 1u;
  const std::size_t bpr0 = p[3] * 2u, bpr1 = p[4] * 2u;
  const std::size_t len0 = (p[5] << 8 | p[6]) * 4u, len1 = (p[7] << 8 | p[8]) * 2u;
  const std::uint32_t format = (p[9] & 1) ? pf::kPixelFormat420FullRange : pf::kPixelFormat420VideoRange;
  const int planes = p[10] % 3;
  const std::uint8_t* q = p + 12;
  std::vector<pf::PixelBuffer::Plane> list;
  if (planes > 0) list.push_back(plane(w, h, bpr0, len0, q, end));
  if (planes > 1) list.push_back(plane((w + 1) / 2, (h + 1) / 2, bpr1, len1, q, end));
  auto buffer = pf::PixelBuffer::withPlanes(w, h, format, std::move(list));

  static std::shared_ptr<PGSScanCaptureReader> reader = [] {
    auto r = PGSScanCaptureReader::create();
    r->setEnableReader(true);
    return r;
  }();
  if (p[11] & 1) reader->captureFrame();
  auto sample = std::make_shared<pf::SampleBuffer>();
  sample->imageBuffer = buffer;
  reader->captureOutputDidOutputSampleBuffer(*reader->captureOutput(), sample);
  // What the pipeline posted to the main thread runs now (deliveries clear
  // the delivery flag, so the next input is scanned again).
  pf::RunLoop::main().runMode(pf::RunLoop::kDefaultMode, 0);

  auto image = PGSScanCVImage::create();
  image->setFormat(PGSScanImage::fourcc("CV2P"));
  image->setSize(pf::Size(static_cast<double>(w), static_cast<double>(h)));
  image->setPixelBuffer(buffer);
  image->convertCVtoRGB();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool marked = [] {
    pf::RunLoop::markMainThread();
    return true;
  }();
  (void)marked;
  if (size == 0) return 0;
  if (data[0] & 1) {
    frame(data, size);
  } else {
    picture(data, size);
  }
  return 0;
}

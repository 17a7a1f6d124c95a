// Barcode reading costs: the 4:2:0 to R, G, B conversion of a 640 x 480
// frame against memcpy of its 921 600 output bytes, and the capture
// reader's frame pipeline (lock, attach, scan, results, detach) on a frame
// holding a QR code against a bare zbar_scan_image of the same luma plane
// with the same densities and cache.
#include <benchmark/benchmark.h>
#include <zbar.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "VsecSecurity/barcode/PGSBCQRCodeWriter.h"
#include "VsecSecurity/barcode/PGSBCWriter.h"
#include "VsecSecurity/barcode/PGSScanCVImage.h"
#include "VsecSecurity/barcode/PGSScanCaptureReader.h"
#include "platform/capture/PixelBuffer.h"
#include "platform/foundation/RunLoop.h"

namespace {

using namespace vsec;

// Builds the one frame that the conversion, reader and bare zbar runs share: grey noise with a QR
// symbol pasted over it. The generator's seed is fixed, so each call gives the same pixels and the
// timings compare like with like.
pf::PixelBufferRef qrFrame() {
  const int w = 640, h = 480;
  std::vector<std::uint8_t> grey(w * h);
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> noise(120, 200);
  for (auto& g : grey) g = static_cast<std::uint8_t>(noise(rng));
  PGSBCQRCodeWriter writer;
  pf::ErrorPtr error;
  auto m = writer.encode("BENCHMARK-QR-640x480", kBarcodeFormatQRCode, 0, 0, &error);
  // Nothing clips the symbol to the frame, so it has to fit: with these values the matrix may be
  // at most 68 modules wide (180 + 76 * 6 = 636) and 58 high (80 + 66 * 6 = 476). A longer text or
  // a larger scale needs this worked out again.
  const int scale = 6, x0 = 180, y0 = 80, quiet = 4;
  for (int y = 0; y < (m->height() + 2 * quiet) * scale; ++y) {
    for (int x = 0; x < (m->width() + 2 * quiet) * scale; ++x) {
      // Pixel to module, shifted by the quiet zone: x = 23 gives 3 - 4 = -1, still margin, and x =
      // 24 gives module 0. The range tests below must come before getX, since margin pixels fall
      // outside the matrix.
      int mx = x / scale - quiet, my = y / scale - quiet;
      bool dark = mx >= 0 && my >= 0 && mx < m->width() && my < m->height() && m->getX(mx, my);
      grey[(y0 + y) * w + x0 + x] = dark ? 20 : 240;
    }
  }
  auto bitmap = pf::Bitmap::fromPixels(w, h, pf::PixelFormat::Gray8, grey.data(), grey.size(), w);
  return pf::PixelBuffer::fromBitmap(*bitmap);
}

void BM_ConvertFrame(benchmark::State& state) {
  auto frame = qrFrame();
  // Locked once around the whole loop, so the plane addresses stay usable and locking is not part
  // of the time.
  frame->lockBaseAddress(1);
  std::vector<std::uint8_t> out(3 * 640 * 481);
  for (auto _ : state) {
    bool ok = convert420ToRGB(frame->baseAddressOfPlane(0), frame->bytesPerRowOfPlane(0),
                              frame->lengthOfPlane(0), frame->baseAddressOfPlane(1),
                              frame->bytesPerRowOfPlane(1), frame->lengthOfPlane(1), 640, 480,
                              out.data());
    benchmark::DoNotOptimize(ok);
    benchmark::ClobberMemory();
  }
  frame->unlockBaseAddress(1);
  // Counts output bytes, 640 * 480 * 3, so that the rate can be set beside the memcpy run's.
  state.SetBytesProcessed(state.iterations() * 921600);
}
BENCHMARK(BM_ConvertFrame);

void BM_MemcpyFrameBytes(benchmark::State& state) {
  std::vector<std::uint8_t> in(921600, 7), out(921600);
  for (auto _ : state) {
    std::memcpy(out.data(), in.data(), in.size());
    // Lets the buffer's address escape; without it the clobber below need not keep the copy's
    // writes alive.
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * 921600);
}
BENCHMARK(BM_MemcpyFrameBytes);

void BM_ReaderPipeline(benchmark::State& state) {
  auto reader = PGSScanCaptureReader::create();  // densities 3, cache on
  reader->setEnableReader(true);
  auto sample = std::make_shared<pf::SampleBuffer>();
  sample->imageBuffer = qrFrame();
  // The first frame delivers the code; once the main thread has taken it,
  // the cache holds it back and every later frame is scanned only.
  reader->captureOutputDidOutputSampleBuffer(*reader->captureOutput(), sample);
  // Bit 2 of the state stays set while a delivered code waits for the main thread. The timed loop
  // never turns the main loop, so a delivery during it, or a timeout here, leaves the bit set for
  // the check at the end.
  pf::RunLoop::main().runUntil([&] { return !(reader->state() & 2); }, 30);
  for (auto _ : state) {
    reader->captureOutputDidOutputSampleBuffer(*reader->captureOutput(), sample);
  }
  if (reader->state() & 2) state.SkipWithError("a frame was delivered during the run");
}
BENCHMARK(BM_ReaderPipeline);

void BM_BareZbarScan(benchmark::State& state) {
  auto frame = qrFrame();
  frame->lockBaseAddress(1);
  using namespace zbar;
  zbar_image_scanner_t* scanner = zbar_image_scanner_create();
  zbar_image_scanner_set_config(scanner, ZBAR_NONE, ZBAR_CFG_X_DENSITY, 3);
  zbar_image_scanner_set_config(scanner, ZBAR_NONE, ZBAR_CFG_Y_DENSITY, 3);
  zbar_image_scanner_enable_cache(scanner, 1);
  zbar_image_t* image = zbar_image_create();
  zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
  // zbar takes no row stride, so the row's byte count serves as the width; with a padded row, the
  // pixel width would skew each line against the last.
  const unsigned w = static_cast<unsigned>(frame->bytesPerRowOfPlane(0));
  const unsigned h = static_cast<unsigned>(frame->heightOfPlane(0));
  zbar_image_set_size(image, w, h);
  // With no cleanup handler the plane still belongs to the frame, which must stay locked until the
  // image has let go of it.
  zbar_image_set_data(image, frame->baseAddressOfPlane(0), w * h, nullptr);
  for (auto _ : state) benchmark::DoNotOptimize(zbar_scan_image(scanner, image));
  zbar_image_set_data(image, nullptr, 0, nullptr);
  zbar_image_destroy(image);
  zbar_image_scanner_enable_cache(scanner, 0);
  zbar_image_scanner_destroy(scanner);
  frame->unlockBaseAddress(1);
}
BENCHMARK(BM_BareZbarScan);

}  // namespace

int main(int argc, char** argv) {
  // Has to precede the runs: the reader benchmark waits on the main loop, which this thread turns.
  pf::RunLoop::markMainThread();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

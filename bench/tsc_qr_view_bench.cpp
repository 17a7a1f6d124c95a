// One tick of the QR code view: the kit's answer (a given script result, as
// the page would give it) turned into the QR image (1000 x 1000) and the bar
// image (1000 x 333) and the report array. Anchor: libqrencode's symbol of
// the same text plus one cairo fill of its modules into 1000 x 1000 and one
// of the same Code 128 bars into 1000 x 333.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <qrencode.h>

#include <memory>
#include <string>
#include <vector>

#include "VsecSecurity/barcode/PGSBCCode128Writer.h"
#include "VsecSecurity/tsc/codes/PGSQRCodeViewManager.h"
#include "VsecSecurity/runtime/VsecRuntime.h"
#include "VsecSecurity/tsc/codes/internal/CodeSources.h"
#include "platform/foundation/RunLoop.h"

namespace {

// A transaction code as the script gives it: the business type and 20 characters.
const std::string kCode = "000k3Q9xV2m7PzT4sW8bN1";

void BM_QRViewTick(benchmark::State& state) {
  vsec::VsecRuntime::reset();
  auto& sources = vsec::internal::CodeSources::current();
  const pf::Value result = pf::Value::dictionary(
      {{"DIVIZAlgorithmTypeQRCode", kCode}, {"DIVIZAlgorithmTypeBarCode", kCode}});
  sources.generateScript = [result](const vsec::internal::CodeRequest&,
                                    const vsec::internal::CodeSources::ResultBlock& done) {
    done(result);
    return true;
  };
  auto view = std::make_shared<vsec::PGSQRCodeViewManager>();
  benchmark::IterationCount reports = 0;
  view->startView([&reports](const pf::ErrorPtr&, const pf::Value&) { ++reports; }, result,
                  pf::Value::array({0, 1}));
  view->stopTimer();
  for (auto _ : state) {
    // Never the wrapping tick.
    view->resetCounter();
    view->didTimerCycle();
    pf::RunLoop::main().runMode(pf::RunLoop::kDefaultMode, 0);
  }
  if (reports < state.iterations()) state.SkipWithError("a tick did not report");
  if (view->codeArray().at(0).size() != 2 || view->codeArray().at(1).size() != 2) {
    state.SkipWithError("missing image");
  }
  view.reset();
  vsec::VsecRuntime::reset();
}

void fillModules(const QRcode& code, int side) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side);
  cairo_t* cr = cairo_create(surface);
  const float m = static_cast<float>(side) / static_cast<float>(code.width + 6);
  for (int r = 0; r < code.width; ++r) {
    for (int c = 0; c < code.width; ++c) {
      if (code.data[r * code.width + c] & 1) cairo_rectangle(cr, m * (c + 3), m * (r + 3), m, m);
    }
  }
  cairo_set_source_rgba(cr, 0, 0, 0, 1);
  cairo_fill(cr);
  cairo_surface_flush(surface);
  benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

void fillBars(const std::vector<std::uint8_t>& modules, int width, int height) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  const int scale = width / static_cast<int>(modules.size());
  const int left = (width - scale * static_cast<int>(modules.size())) / 2;
  for (std::size_t i = 0; i < modules.size(); ++i) {
    if (modules[i]) cairo_rectangle(cr, left + scale * static_cast<double>(i), 0, scale, height);
  }
  cairo_set_source_rgba(cr, 0, 0, 0, 1);
  cairo_fill(cr);
  cairo_surface_flush(surface);
  benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

void BM_Anchor(benchmark::State& state) {
  vsec::PGSBCCode128Writer writer(0);
  int length = 0;
  const std::vector<std::uint8_t> bars = writer.encode(kCode, &length);
  for (auto _ : state) {
    QRcode* code = QRcode_encodeString(kCode.c_str(), 0, QR_ECLEVEL_H, QR_MODE_8, 1);
    if (!code) {
      state.SkipWithError("no symbol");
      break;
    }
    fillModules(*code, 1000);
    QRcode_free(code);
    fillBars(bars, 1000, 333);
  }
}

BENCHMARK(BM_QRViewTick)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Anchor)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

// QR encoding, ours against libqrencode doing the same work: one byte segment
// that fills the version at the level, the mask chosen automatically, the
// whole symbol built. Versions 1, 10, 25 and 40 at levels L and H.
#include <benchmark/benchmark.h>
#include <qrencode.h>

#include <string>

#include "VsecSecurity/barcode/PGSBCEncoder.h"
#include "VsecSecurity/barcode/PGSBCQRCodeVersion.h"

namespace {

using vsec::PGSBCErrorCorrectionLevel;

std::shared_ptr<const PGSBCErrorCorrectionLevel> levelOf(int64_t h) {
  return h ? PGSBCErrorCorrectionLevel::errorCorrectionLevelH()
           : PGSBCErrorCorrectionLevel::errorCorrectionLevelL();
}

// The longest lower-case text (byte mode) that fits the version at the level.
std::string contentFilling(int version, const PGSBCErrorCorrectionLevel& level) {
  auto v = vsec::PGSBCQRCodeVersion::versionForNumber(version);
  int dataBytes = v->totalCodewords() - v->ecBlocksForLevel(level).totalECCodewords();
  int countBits = vsec::PGSBCMode::byteMode()->characterCountBits(*v);
  int n = (dataBytes * 8 - 4 - countBits) / 8;
  static const std::string words = "order 4711, paid by wallet; thank you! ";
  std::string s;
  for (int i = 0; i < n; i++) s += words[i % words.size()];
  return s;
}

void BM_Ours(benchmark::State& state) {
  int version = static_cast<int>(state.range(0));
  auto level = levelOf(state.range(1));
  std::string content = contentFilling(version, *level);
  for (auto _ : state) {
    vsec::PGSBCQRCode code;
    bool ok = vsec::PGSBCEncoder::encode(content, *level, code, nullptr);
    if (!ok || code.version != version) state.SkipWithError("unexpected encoding");
    benchmark::DoNotOptimize(code.matrix);
  }
}

void BM_Libqrencode(benchmark::State& state) {
  int version = static_cast<int>(state.range(0));
  auto level = levelOf(state.range(1));
  std::string content = contentFilling(version, *level);
  QRecLevel qrLevel = state.range(1) ? QR_ECLEVEL_H : QR_ECLEVEL_L;
  for (auto _ : state) {
    QRcode* code = QRcode_encodeString8bit(content.c_str(), version, qrLevel);
    if (!code || code->version != version) state.SkipWithError("unexpected encoding");
    benchmark::DoNotOptimize(code);
    QRcode_free(code);
  }
}

void versionsAndLevels(benchmark::internal::Benchmark* b) {
  b->ArgNames({"version", "H"});
  for (int version : {1, 10, 25, 40}) {
    for (int h : {0, 1}) b->Args({version, h});
  }
}

BENCHMARK(BM_Ours)->Apply(versionsAndLevels);
BENCHMARK(BM_Libqrencode)->Apply(versionsAndLevels);

}  // namespace

BENCHMARK_MAIN();

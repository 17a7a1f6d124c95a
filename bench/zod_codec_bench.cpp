// Encoding and decoding a typical crash report in the TLV format, against
// memcpy of the same bytes. Decoding makes a fresh record each time, so its
// figure includes the record's allocations (map nodes, long texts).
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release
//   cmake --build build-bench --target zod_codec_bench
//   build-bench/bench/zod_codec_bench
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "Zod/protocol/TlvFieldStruct.h"
#include "Zod/protocol/TlvInputStream.h"
#include "Zod/protocol/TlvOutputStream.h"

namespace {

using analyticstaf::TlvInputStream;
using analyticstaf::TlvOutputStream;

// The shape of an uploaded crash record: 21 fields, among them a 10 KiB
// stack text and a map of 20 entries, described by a field table as the
// system's records are.
struct Report : analyticstaf::TlvFieldStruct<Report> {
  std::string crashType, exceptionName, reason, hash, appId, appVersion, bundleId, sdkVersion,
      osVersion, model, userId, sessionId, threadName;
  std::int64_t crashTime = 0, launchTime = 0, memory = 0, disk = 0;
  std::int32_t count = 0, processId = 0;
  std::string stack;
  std::map<std::string, std::string> values;

  std::string className() const override { return "zod.Report"; }
  static constexpr auto fields() {
    using namespace analyticstaf;
    using S = Report;
    return std::tuple{
        TlvField{0, &S::crashType, kTlvRequired},
        TlvField{1, &S::exceptionName, kTlvRequired},
        TlvField{2, &S::reason, kTlvRequired},
        TlvField{3, &S::hash, kTlvRequired},
        TlvField{4, &S::appId, kTlvRequired},
        TlvField{5, &S::appVersion, kTlvRequired},
        TlvField{6, &S::bundleId, kTlvRequired},
        TlvField{7, &S::sdkVersion, kTlvRequired},
        TlvField{8, &S::osVersion, kTlvRequired},
        TlvField{9, &S::model, kTlvRequired},
        TlvField{10, &S::userId, kTlvRequired},
        TlvField{11, &S::sessionId, kTlvRequired},
        TlvField{12, &S::threadName, kTlvRequired},
        TlvField{13, &S::crashTime, kTlvRequired},
        TlvField{14, &S::launchTime, kTlvRequired},
        TlvField{15, &S::memory, kTlvRequired},
        TlvField{16, &S::disk, kTlvRequired},
        TlvField{17, &S::count, kTlvRequired},
        TlvField{18, &S::processId, kTlvRequired},
        TlvField{19, &S::stack, kTlvRequired},
        TlvField{20, &S::values, kTlvRequired},
    };
  }
};

Report typicalReport() {
  Report r;
  r.crashType = "100";
  r.exceptionName = "SIGSEGV";
  r.reason = "EXC_BAD_ACCESS at 0x0000000000000010";
  r.hash = "9E107D9D372BB6826BD81D3542A419D6";
  r.appId = "a1b2c3d4e5";
  r.appVersion = "1.4.2";
  r.bundleId = "com.brenoxa.mobile";
  r.sdkVersion = "2.6.0";
  r.osVersion = "16.4.1";
  r.model = "iPhone14,2";
  r.userId = "dealer-000123";
  r.sessionId = "5F0C7A1E-9B3D-4C2A-8E61-2D7F4B9A0C33";
  r.threadName = "com.apple.main-thread";
  r.crashTime = 1700000000123;
  r.launchTime = 1699999000456;
  r.memory = 6ll * 1024 * 1024 * 1024;
  r.disk = 128ll * 1024 * 1024 * 1024;
  r.count = 1;
  r.processId = 4242;
  while (r.stack.size() < 10 * 1024) {
    r.stack += std::to_string(r.stack.size() / 64) +
               "  brenoxa  0x0000000102a4c3f0 -[BasePurchaseViewController loadPage] + 112\n";
  }
  r.stack.resize(10 * 1024);
  for (int i = 0; i < 20; ++i) r.values["key" + std::to_string(i)] = "value number " + std::to_string(i);
  return r;
}

std::vector<std::uint8_t> encoded(const Report& r) {
  TlvOutputStream os;
  os.write(r, 0);
  return os.bytes();
}

void BM_ReportEncode(benchmark::State& state) {
  const Report r = typicalReport();
  TlvOutputStream os;
  for (auto _ : state) {
    os.reset();
    os.write(r, 0);
    benchmark::DoNotOptimize(os.getBuffer());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * os.getLength()));
}
BENCHMARK(BM_ReportEncode);

void BM_ReportDecode(benchmark::State& state) {
  const std::vector<std::uint8_t> bytes = encoded(typicalReport());
  for (auto _ : state) {
    TlvInputStream is(bytes.data(), bytes.size());
    Report r;
    is.read(r, 0, true);
    benchmark::DoNotOptimize(r.stack.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ReportDecode);

// The floor under any decode into a fresh record: copying a finished one
// (same allocations, no parsing).
void BM_ReportCopy(benchmark::State& state) {
  const Report prototype = typicalReport();
  const std::size_t size = encoded(prototype).size();
  for (auto _ : state) {
    Report r = prototype;
    benchmark::DoNotOptimize(r.stack.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_ReportCopy);

// The same bytes copied with memcpy into a buffer made once.
void BM_Memcpy(benchmark::State& state) {
  const std::vector<std::uint8_t> bytes = encoded(typicalReport());
  std::vector<std::uint8_t> copy(bytes.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), bytes.data(), bytes.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_Memcpy);

// The same bytes copied into a buffer made for each copy, as a decode that
// hands out new memory must.
void BM_MemcpyFresh(benchmark::State& state) {
  const std::vector<std::uint8_t> bytes = encoded(typicalReport());
  for (auto _ : state) {
    auto copy = std::make_unique_for_overwrite<std::uint8_t[]>(bytes.size());
    std::memcpy(copy.get(), bytes.data(), bytes.size());
    benchmark::DoNotOptimize(copy.get());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_MemcpyFresh);

}  // namespace

BENCHMARK_MAIN();

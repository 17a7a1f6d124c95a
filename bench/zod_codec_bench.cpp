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
#include <vector>

#include "Zod/protocol/TlvInputStream.h"
#include "Zod/protocol/TlvOutputStream.h"

namespace {

using analyticstaf::TlvInputStream;
using analyticstaf::TlvOutputStream;

// The shape of an uploaded crash record: 21 fields, among them a 10 KiB
// stack text and a map of 20 entries.
struct Report : analyticstaf::TlvStructBase {
  std::string crashType, exceptionName, reason, hash, appId, appVersion, bundleId, sdkVersion,
      osVersion, model, userId, sessionId, threadName;
  std::int64_t crashTime = 0, launchTime = 0, memory = 0, disk = 0;
  std::int32_t count = 0, processId = 0;
  std::string stack;
  std::map<std::string, std::string> values;

  std::string className() const override { return "zod.Report"; }
  void writeTo(TlvOutputStream& os) const override {
    os.write(crashType, 0);
    os.write(exceptionName, 1);
    os.write(reason, 2);
    os.write(hash, 3);
    os.write(appId, 4);
    os.write(appVersion, 5);
    os.write(bundleId, 6);
    os.write(sdkVersion, 7);
    os.write(osVersion, 8);
    os.write(model, 9);
    os.write(userId, 10);
    os.write(sessionId, 11);
    os.write(threadName, 12);
    os.write(crashTime, 13);
    os.write(launchTime, 14);
    os.write(memory, 15);
    os.write(disk, 16);
    os.write(count, 17);
    os.write(processId, 18);
    os.write(stack, 19);
    os.write(values, 20);
  }
  void readFrom(TlvInputStream& is) override {
    is.read(crashType, 0, true);
    is.read(exceptionName, 1, true);
    is.read(reason, 2, true);
    is.read(hash, 3, true);
    is.read(appId, 4, true);
    is.read(appVersion, 5, true);
    is.read(bundleId, 6, true);
    is.read(sdkVersion, 7, true);
    is.read(osVersion, 8, true);
    is.read(model, 9, true);
    is.read(userId, 10, true);
    is.read(sessionId, 11, true);
    is.read(threadName, 12, true);
    is.read(crashTime, 13, true);
    is.read(launchTime, 14, true);
    is.read(memory, 15, true);
    is.read(disk, 16, true);
    is.read(count, 17, true);
    is.read(processId, 18, true);
    is.read(stack, 19, true);
    is.read(values, 20, true);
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

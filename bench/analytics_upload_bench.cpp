// The analytics upload's body: gzip with the output growing 8192 bytes at a
// time behind the length prefix, then RC4 in place, against zlib alone
// deflating the same J (window bits 31) into a buffer allocated up front.
// Two sizes: a pass of 30 events (about 15 KiB) and 1 MiB.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <zlib.h>

#include <cstdint>
#include <string>

#include "analytics/YWStatDispatcher.h"

namespace {

// J of `events` events like the SDK's, or more until it has `bytes` bytes.
std::string arrayText(int events, std::size_t bytes) {
  // Varying texts (trace ids and the like) as a generator of its own makes them.
  std::uint64_t seed = 88172645463325252ull;
  auto hex = [&seed](int n) {
    std::string out;
    for (int k = 0; k < n; ++k) {
      seed ^= seed << 13;
      seed ^= seed >> 7;
      seed ^= seed << 17;
      out += "0123456789abcdef"[seed & 15];
    }
    return out;
  };
  std::string json = "[";
  for (int i = 0; i < events || json.size() < bytes; ++i) {
    if (i) json += ',';
    json += R"({"ts":18000)" + std::to_string(10000 + i) + R"(,"si":1804289383,"idx":)" + std::to_string(i + 2) +
            R"(,"sv":"1.4.1","ut":0,"ch":"appstore","av":"2.3.0","mc":"52:54:00:12:34:56",)"
            R"("ui":"3f2a9c1e5b7d4a6f8e0c2b4d6f8a0c2e4b6d8f0a","mid":"none",)"
            R"("ifv":"6F9619FF-8B86-D011-B42D-00C04FC964FF","et":1000,"ky":"IYWOPyw5d1c8e27a4b09f36",)"
            R"("ei":"onBackground_YW","kv":{"page":"purchase_dealer","trace":")" + hex(160) +
            R"(","step":)" +
            std::to_string(i % 7) + R"(,"sku":"P-)" + std::to_string(100000 + i * 37) + R"("}})";
  }
  return json + "]";
}

const std::string& json(int which) {
  static const std::string pass = arrayText(30, 0);
  static const std::string large = arrayText(0, 1 << 20);
  return which == 0 ? pass : large;
}

void BM_UploadBody(benchmark::State& state) {
  ::setenv("BRENOXA_SETTING_YWStatRC4Key", "00112233445566778899aabbccddeeff", 1);
  const std::string& j = json(static_cast<int>(state.range(0)));
  std::string body, encoding;
  for (auto _ : state) {
    if (!analytics::YWStatDispatcher::buildBody(j, body, encoding)) state.SkipWithError("no body");
    benchmark::DoNotOptimize(body.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * j.size()));
  state.counters["json"] = static_cast<double>(j.size());
  state.counters["body"] = static_cast<double>(body.size());
}

void BM_ZlibAlone(benchmark::State& state) {
  const std::string& j = json(static_cast<int>(state.range(0)));
  std::string out;
  for (auto _ : state) {
    z_stream zs{};
    deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    out.resize(deflateBound(&zs, j.size()));
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(j.data()));
    zs.avail_in = static_cast<uInt>(j.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    if (deflate(&zs, Z_FINISH) != Z_STREAM_END) state.SkipWithError("deflate");
    deflateEnd(&zs);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * j.size()));
}

// Arg 0: a pass of 30 events; 1: 1 MiB.
BENCHMARK(BM_UploadBody)->Arg(0)->Arg(1);
BENCHMARK(BM_ZlibAlone)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();

// The address pickers' two documents built from the shipped region database
// (every province, city and district of China): each call copies-if-missing,
// opens and reads the three tables and builds the text, as a page asks for it.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchHome.h"
#include "app/model/DataDB.h"
#include "app/model/SqliteInterface.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/RunLoop.h"

namespace {

void BM_GetJsonAddress(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string names = app::DataDB::getJsonAddress();
    bytes = names.size();
    benchmark::DoNotOptimize(names);
  }
  state.counters["document_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_GetJsonAddress)->Unit(benchmark::kMillisecond);

void BM_GetAddresskey(benchmark::State& state) {
  for (auto _ : state) {
    std::string keys = app::DataDB::getAddresskey();
    benchmark::DoNotOptimize(keys);
  }
}
BENCHMARK(BM_GetAddresskey)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  pf::RunLoop::markMainThread();
  // A home of its own under $TMPDIR, and the bundle the build made (it holds
  // address.db).
  const std::string home = bench::makeTemporaryHome();
  if (home.empty()) return 1;
  ::setenv("BRENOXA_RESOURCES", BRENOXA_BUNDLE_DIR, 1);
  pf::sandbox::reset();
  pf::Bundle::resetMain();

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  app::SqliteInterface::sharedSqliteInterface()->closeDB();
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return 0;
}

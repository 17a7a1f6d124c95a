// fuzz_replay <target> <files or folders...>
//
// Runs a fuzz target once on every file it is given, and on every file of the
// folders it is given (its seed corpus and its past findings), without libFuzzer: the normal build's
// regression test of the fuzz targets. The targets are in one program; the
// table of them is written by fuzz/CMakeLists.txt.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/FuzzReplayTarget.h"
#include "platform/foundation/RunLoopThread.h"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const FuzzReplayTarget* target = nullptr;
  for (const FuzzReplayTarget* t = kFuzzReplayTargets; argc > 1 && t->name; ++t) {
    if (std::strcmp(t->name, argv[1]) == 0) target = t;
  }
  if (!target) {
    std::fprintf(stderr, "usage: fuzz_replay <target> <files or folders...>; targets:");
    for (const FuzzReplayTarget* t = kFuzzReplayTargets; t->name; ++t) {
      std::fprintf(stderr, " %s", t->name);
    }
    std::fprintf(stderr, "\n");
    return 2;
  }
  std::vector<fs::path> files;
  for (int i = 2; i < argc; ++i) {
    const fs::path dir = argv[i];
    if (!fs::exists(dir)) continue;  // no findings yet
    if (fs::is_regular_file(dir)) {
      files.push_back(dir);
      continue;
    }
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      if (entry.is_regular_file() && entry.path().filename().string()[0] != '.') {
        files.push_back(entry.path());
      }
    }
  }
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    std::fprintf(stderr, "replay: no inputs found\n");
    return 1;
  }
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::fprintf(stderr, "replay: %s (%zu bytes)\n", file.c_str(), bytes.size());
    target->run(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }
  std::printf("replay: %zu inputs, all properties held\n", files.size());
  // Work an input started (delayed sends, replies on the worker pool) ends
  // joined here, before exit() destroys the static objects it reads.
  pf::stopProcessThreads();
  return 0;
}

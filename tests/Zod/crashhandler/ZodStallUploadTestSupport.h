// Stall dumps for the stall upload tests: records of an exact archived size
// written under the dump folder at chosen ages, the dumps left, and the
// stall configuration's switch and limits of a network.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Zod/crashhandler/internal/ZodBlockMonitorConfigManager.h"
#include "Zod/upload/ZodSandboxManager.h"
#include "Zod/protocol/ZodExpObj.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "tests/Zod/crashhandler/ZodUploadTestSupport.h"

namespace zod::testing {

// The archived bytes of a stall record named `name`, exactly `bytes` long
// (its call stack padded to fit).
inline pf::Data stallRecord(const std::string& name, std::size_t bytes) {
  auto record = ZodExpObj::make();
  record->crashType = "103";
  record->exceptionType = name;
  record->causedBy = "There are some notsmooth frames in the main thread";
  record->cashTime = nowMs();
  record->time = record->cashTime;
  std::size_t padding = 0;
  for (int attempt = 0; attempt < 8; ++attempt) {
    record->callStack = "0 App 0x1000 + 16" + std::string(padding, ' ');
    pf::Data data = record->encodeData();
    if (data.size() == bytes) return data;
    const auto delta = static_cast<std::ptrdiff_t>(bytes) - static_cast<std::ptrdiff_t>(data.size());
    if (delta < 0 && static_cast<std::size_t>(-delta) > padding) break;
    padding = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(padding) + delta);
  }
  ADD_FAILURE() << "no record of " << bytes << " bytes";
  return {};
}

// The path of a dump made `secondsAgo` before now.
inline std::string dumpPath(double secondsAgo) {
  return ZodSandboxManager::sharedManager()->directoryBlockData() + "/BlockDump_" +
         ZodSandboxManager::dumpTimeText(pf::Clock::now() - secondsAgo);
}

// Writes `data` as the dump made `secondsAgo` before now; its path.
inline std::string saveDump(const pf::Data& data, double secondsAgo) {
  const std::string path = dumpPath(secondsAgo);
  EXPECT_TRUE(pf::FileManager::writeFileAtomically(path, data, 0600));
  return path;
}

// The dumps in the folder, newest first, once pending removals are done.
inline std::vector<std::string> dumpsLeft() {
  EXPECT_TRUE(ZodSandboxManager::sharedManager()->waitForPendingWork(kGuard));
  return ZodSandboxManager::sharedManager()->searchBlockDumpDataFile();
}

// Stall uploads switched on by the strategy ("B2"), `trafficKb` kilobytes an
// upload and 5 uploads a day on `network`.
inline void allowStallUploads(Network network, int trafficKb) {
  const bool wifi = network == Network::WiFi;
  pf::Value values = pf::Value::dictionary({});
  values.set("B2", pf::Value("1"));
  values.set(wifi ? "B9" : "B7", pf::Value("5"));
  values.set(wifi ? "B10" : "B8", pf::Value(std::to_string(trafficKb)));
  ZodBlockMonitorConfigManager::sharedManager().updateStrategy(values, false);
}

}  // namespace zod::testing

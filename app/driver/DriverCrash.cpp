// The driver's view of the crash reporter: what it keeps and sends, and a
// crash on demand through its own test operation.
#include <string>
#include <vector>

#include "Zod/crashhandler/CrashReporter.h"
#include "Zod/upload/ZodCrashUploadHandler.h"
#include "Zod/upload/ZodSummaryInfoHandler.h"
#include "Zod/crash/ZodFilePersistHandler.h"
#include "Zod/protocol/ZodSummaryInfo.h"
#include "app/driver/Driver.h"
#include "platform/jsc/ScriptEngine.h"

namespace app {

namespace {

// {installed, uploading, crashStored, launches: [start types]}. The store is
// only looked at once the reporter is installed (it makes its folder on
// first use).
pf::Value crashReporterState() {
  const bool installed = zod::CrashReporter::sharedInstance().isInstalled();
  pf::Value launches = pf::Value::array();
  bool crashStored = false;
  bool uploading = false;
  if (installed) {
    zod::ZodFilePersistHandler& store = zod::ZodFilePersistHandler::sharedInstance();
    crashStored = store.hasCrash();
    for (const auto& info : store.getAllDatas()) {
      if (info) launches.push(pf::Value(info->startType));
    }
    uploading = zod::ZodSummaryInfoHandler::sharedHandler().uploading() ||
                zod::ZodCrashUploadHandler::sharedInstance()->isUploading();
  }
  return pf::Value::dictionary({{"installed", pf::Value(installed)},
                                {"uploading", pf::Value(uploading)},
                                {"crashStored", pf::Value(crashStored)},
                                {"launches", launches}});
}

}  // namespace

void Driver::installCrashFunctions() {
  using Answer = pf::ScriptEngine::Answer;
  using Args = std::vector<pf::Value>;
  engine_->setFunction("crashReporter", [](const Args&) { return Answer::ok(crashReporterState()); });
  engine_->setFunction("testSignalError", [](const Args&) {
    crashThroughTheReporter();
    return Answer::error("the app did not crash");
  });
}

// Out of line under a name of its own, and no tail call, so the crashing
// thread's frames show it by name (the program exports its symbols).
[[gnu::noinline]] void Driver::crashThroughTheReporter() {
  // SIGSEGV on this (the main) thread: the process ends here.
  zod::CrashReporter::sharedInstance().testSignalError();
  asm volatile("" ::: "memory");
}

}  // namespace app

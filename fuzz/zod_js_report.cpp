// Script errors from hostile pages, through to the stored record. The first
// byte picks the road, the rest is the page's part:
//   0  a JSON value handed to reportJSException (the page's payload object)
//   1  five texts cut at NUL bytes for reportException (a NUL-free part is nil
//      when the input has fewer parts)
//   2  a JSON value thrown in a script context, taken by its exception handler
//   3  a React Native error: message, then a JSON stack list, then the id
// The reporter is installed once; the crash store lives in a scratch folder
// and the collection server is a closed port. Every report that is made is
// stored with category 5's crash type, its name as the type (or "Error"), and
// every key the road promises; the record is deleted again after each input.

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Zod/crashhandler/CrashReporter.h"
#include "Zod/crashhandler/JSExceptionReporter.h"
#include "Zod/crash/ZodCrashHandler.h"
#include "Zod/crash/ZodFilePersistHandler.h"
#include "Zod/protocol/ZodExpObj.h"
#include "fuzz/FuzzSupport.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/jsc/JSContext.h"
#include "platform/jsc/WebThread.h"

namespace {

// Keeps the record each report saved.
struct LastSaved : zod::ZodCrashListener {
  void onCrashHappened(const std::shared_ptr<zod::ZodExpObj>& exp) override {
    std::lock_guard<std::mutex> lock(mutex);
    last = exp;
    ++count;
  }
  std::shared_ptr<zod::ZodExpObj> take(int* saved) {
    std::lock_guard<std::mutex> lock(mutex);
    *saved = count;
    count = 0;
    return std::move(last);
  }
  std::mutex mutex;
  std::shared_ptr<zod::ZodExpObj> last;
  int count = 0;
};

struct Fixture {
  std::unique_ptr<zod::ZodFilePersistHandler> store;
  std::shared_ptr<LastSaved> saved = std::make_shared<LastSaved>();
  std::shared_ptr<pf::JSContext> context;
};

Fixture& fixture() {
  static Fixture* f = [] {
    fuzz::silenceLogs();
    fuzz::scratchFolder("zod-js-report-fuzz-home", "BRENOXA_HOME");
    const std::string storeDir = fuzz::scratchFolder("zod-js-report-fuzz-store", "ZOD_JS_REPORT_FUZZ_STORE");
    ::setenv("BRENOXA_SETTING_ZodSyncURL", "https://127.0.0.1:1/zod/sync", 1);
    ::setenv("BRENOXA_SETTING_ZodSyncHTTPURL", "http://127.0.0.1:1/zod/sync", 1);
    auto* made = new Fixture();
    made->store = std::make_unique<zod::ZodFilePersistHandler>(storeDir);
    made->store->setVersionChangedSource([] { return false; });
    made->store->loadAllDatas();
    zod::ZodCrashHandler::sharedInstance().setStoreForTesting(made->store.get());
    zod::ZodCrashHandler::sharedInstance().registCrashListerner(made->saved);
    zod::CrashReporter::sharedInstance().enableLog(true);
    if (!zod::CrashReporter::sharedInstance().installWithAppId("fuzz-script-capture")) fuzz::fail("no install");
    made->context = pf::JSContext::create("fuzz");
    zod::JSExceptionReporter::startCaptureJSExceptionWithJSContext(made->context);
    return made;
  }();
  return *f;
}

// Runs `fn` on the web thread and waits for it.
void onWebThread(std::function<void()> fn) {
  pf::dispatch::Semaphore done(0);
  pf::WebThread::shared().perform([&fn, done]() mutable {
    fn();
    done.signal();
  });
  done.wait();
}

std::optional<std::string> part(const std::vector<std::string>& parts, std::size_t i) {
  if (i < parts.size()) return parts[i];
  return std::nullopt;
}

std::string text(const pf::Value& v) { return v.isString() ? v.string() : std::string("<not text>"); }

}  // namespace

// Each input makes, stores, reads back and deletes a whole record: a few
// megabytes of short-lived allocations. With the sanitizer's default 256 MiB
// quarantine nearly every allocation lands on a fresh page, and page faults
// halve the pace; 64 MiB still holds what each input frees for dozens of
// inputs after it. ASAN_OPTIONS still wins where it sets the size.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=64"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Fixture& f = fixture();
  if (size == 0) return 0;
  const std::uint8_t road = data[0] % 4;
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  auto reporter = zod::JSExceptionReporter::sharedInstance();
  std::vector<std::string> keys;  // extra values the record must hold
  bool mustReport = false;
  switch (road) {
    case 0: {
      const pf::Value payload = pf::JSONSerialization::read(rest);
      reporter->reportJSException(payload);
      mustReport = payload.isDictionary();
      keys = {"url", "filePath", "lineNumber", "columnNumber", "projectRoot", "context", "userAgent"};
      break;
    }
    case 1: {
      const auto parts = fuzz::splitAtNul(data + 1, size - 1);
      reporter->reportJSExceptionType(part(parts, 0), part(parts, 1), part(parts, 2), part(parts, 3), part(parts, 4));
      mustReport = parts.size() >= 2;
      keys = {"url", "filePath"};
      break;
    }
    case 2: {
      const pf::Value thrown = pf::JSONSerialization::read(rest, nullptr, {.allowFragments = true});
      onWebThread([&] {
        pf::JSContext& c = *f.context;
        c.reportException(c.makeValue(thrown));
        fuzz::check(c.exception().isEmpty(), "the handler clears the exception");
      });
      mustReport = true;
      break;
    }
    default: {
      const auto parts = fuzz::splitAtNul(data + 1, size - 1);
      const pf::Value stack = pf::JSONSerialization::read(part(parts, 1).value_or(""));
      const pf::Value id = pf::JSONSerialization::read(part(parts, 2).value_or(""), nullptr, {.allowFragments = true});
      if (data[0] & 4) {
        reporter->handleFatalJSExceptionWithMessage(part(parts, 0), stack, id);
      } else {
        reporter->handleSoftJSExceptionWithMessage(part(parts, 0), stack, id);
      }
      mustReport = true;
      keys = {"exceptionId"};
      break;
    }
  }

  int count = 0;
  const std::shared_ptr<zod::ZodExpObj> saved = f.saved->take(&count);
  fuzz::check(count <= 1, "one report at most");
  fuzz::check(!mustReport || count == 1, "a report that is due is stored", [&] { return rest; });
  if (saved) {
    fuzz::check(text(saved->crashType) == "107", "script errors are crash type 107");
    fuzz::check(!text(saved->exceptionType).empty(), "the record has a type");
    fuzz::check(text(saved->callStack).find("generateStacktrace") == std::string::npos || road != 0,
                "the capture script's frame is dropped");
    for (const std::string& key : keys) {
      fuzz::check(saved->userMap.get(key).isString(), "an extra value is text", [&] { return key; });
    }
    // Stored before the call returned: the store has it now.
    std::shared_ptr<zod::ZodExpObj> stored = f.store->getCrashWithMd5(text(saved->hash));
    fuzz::check(stored != nullptr, "the record is in the store");
    f.store->deleteCrash(stored);
  }
  // Each input starts from an empty store (and its index stays small).
  fuzz::check(!f.store->hasCrash(), "no record is left behind");
  f.store->waitForPendingJobs();
  return 0;
}

// Data the Watch app sends, through the three roads it takes: a session
// message with a reply handler, an application context, a WatchKit
// extension request (the first byte picks the road, the rest is the datum
// under "WatchExtensionExceptionDataKey"). Never a crash; the reply handler
// is called once with the success or the error answer; every record element
// of a batch is stored, nothing else; a message that does not decode to a
// batch is not passed on to the application's delegate.
#include <cstdint>
#include <filesystem>

#include "Zod/upload/internal/ZodCrashReporterLiteException.h"
#include "Zod/upload/ZodExtensionExceptionManager.h"
#include "Zod/upload/internal/ZodExtensionSandboxManager.h"
#include "Zod/upload/ZodWCSessionRuntime.h"
#include "fuzz/FuzzSupport.h"
#include "platform/foundation/FileManager.h"

namespace {

using Lite = zod::ZodCrashReporterLiteException;
using Op = zod::ZodWCSessionDelegate::Operation;

// No session class is registered, so the check after a batch finds no app
// group and no watch session and uploads nothing.
struct Session : zod::ZodWCSession {
  std::shared_ptr<zod::ZodWCSessionDelegate> delegate() const override { return nullptr; }
  void activateSession() override {}
  bool updateApplicationContext(const pf::Value&, pf::ErrorPtr*) override { return true; }
};

struct App : zod::ZodWCSessionDelegate {
  bool respondsToSelector(Op) const override { return true; }
  void didReceiveMessageReplyHandler(zod::ZodWCSession&, const pf::Value&, ReplyHandler) override { ++messages; }
  void didReceiveApplicationContext(zod::ZodWCSession&, const pf::Value&) override { ++contexts; }
  int messages = 0;
  int contexts = 0;
};

bool isAnswer(const pf::Value& v) {
  using I = zod::ZodWCSessionDelegateInterceptor;
  return v.isEqual(I::successAnswer()) || v.isEqual(I::errorAnswer());
}

std::size_t recordsIn(const pf::Value& root) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < root.count(); ++i) n += root.at(i).objectAs<Lite>() ? 1 : 0;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::silenceLogs();
  static const std::string home = fuzz::scratchFolder("zod_watch_data", "BRENOXA_HOME");
  if (size == 0) return 0;
  auto& store = zod::ZodExtensionSandboxManager::sharedManager();
  const std::string folder = store.documentDirectoryPath();
  const pf::Data datum(data + 1, data + size);
  const pf::Value message = pf::Value::dictionary({{zod::kWatchExtensionExceptionDataKey, pf::Value(datum)}});
  const pf::Value root = Lite::unarchive(datum);

  auto interceptor = zod::ZodWCSessionDelegateInterceptor::sharedInterceptor();
  auto app = std::make_shared<App>();
  interceptor->setTarget(app);
  Session session;
  int replies = 0;
  pf::Value answer;
  auto reply = [&](const pf::Value& v) {
    ++replies;
    answer = v;
  };

  switch (data[0] % 3) {
    case 0:
      interceptor->didReceiveMessageReplyHandler(session, message, reply);
      fuzz::check(replies == 1 && isAnswer(answer), "a message with data is answered once");
      fuzz::check(app->messages == (root.isArray() ? 1 : 0), "only a batch is passed on");
      break;
    case 1:
      interceptor->didReceiveApplicationContext(session, message);
      fuzz::check(app->contexts == (root.isArray() ? 1 : 0), "only a batch is passed on");
      break;
    default:
      zod::ZodExtensionExceptionManager::sharedManager()->handleWatchKitExtensionRequest(message, reply);
      fuzz::check(replies == 1 && isAnswer(answer), "a request with data is answered once");
      break;
  }
  const std::size_t stored = pf::FileManager::contentsOfDirectory(folder).size();
  const std::size_t expected = data[0] % 3 == 2 ? (root.objectAs<Lite>() ? 1 : 0) : recordsIn(root);
  fuzz::check(stored == expected, "every record is stored, nothing else",
              [&] { return std::to_string(stored) + " stored, " + std::to_string(expected) + " records"; });
  // The next input starts with an empty store.
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
    std::filesystem::remove_all(entry.path(), ignored);
  }
  return 0;
}

// The collection server's reply on hostile input: the first byte picks the
// reply's "Content-Encoding" ("rc4", "RC4", none, "rc4,gzip") and whether
// the rest is sent enciphered as the server would (else as it stands); the
// bytes go through the upload's reply handling into the online
// configuration, with a fresh holder and default settings for every input and
// no network. No crash, no exception, a deciphered reply is the server's
// text, and the report strategy never leaves 1 to 7 unless the reply asked
// for that very value (the configuration takes any "rs" of 1 or more).
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "analytics/YWStatConfig.h"
#include "analytics/YWStatDataConfig.h"
#include "analytics/YWStatDispatcher.h"
#include "analytics/YWStatHelper.h"
#include "analytics/YWStatRuntime.h"
#include "analytics/YWStatStore.h"
#include "fuzz/FuzzSupport.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/UserDefaults.h"

namespace {

struct Folders {
  std::string device, home;
  ~Folders() {
    std::error_code ignored;
    if (!device.empty()) std::filesystem::remove_all(device, ignored);
    if (!home.empty()) std::filesystem::remove_all(home, ignored);
  }
};

struct DropReplyReports : analytics::YWStatErrorReporter {
  void trackError(const std::string&) override {}
  void trackException(const pf::ExceptionRecord&) override {}
};

void setUpReplyOnce() {
  static Folders folders;
  static bool done = [] {
    fuzz::silenceLogs();
    const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string device = std::string(base) + "/analytics-reply-fuzz-XXXXXX";
    std::string home = device;
    if (::mkdtemp(device.data())) {
      ::setenv("BRENOXA_DEVICE_DIR", device.c_str(), 1);
      folders.device = device;
    }
    if (::mkdtemp(home.data())) {
      ::setenv("BRENOXA_HOME", home.c_str(), 1);
      folders.home = home;
    }
    ::setenv("BRENOXA_SETTING_YWStatRC4Key", "00112233445566778899aabbccddeeff", 1);
    // Nowhere to send to: nothing here may try.
    ::setenv("BRENOXA_SETTING_YWStatReportURL", "http://127.0.0.1:9/ystat/report", 1);
    pf::UserDefaults::resetStandard();
    analytics::YWStatRuntime::reset();
    analytics::YWStatRuntime::current().setErrorReporter(std::make_shared<DropReplyReports>());
    return true;
  }();
  (void)done;
}

// The "rs" that a reply's SDK record carries, when it is a number.
std::optional<std::int32_t> askedStrategy(const std::string& reply) {
  const pf::Value rs =
      pf::JSONSerialization::read(reply).get("cfg").get("1").get("c").get("rs");
  if (!rs.isNumber()) return std::nullopt;
  return rs.intValue();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  setUpReplyOnce();
  analytics::YWStatRuntime& runtime = analytics::YWStatRuntime::current();
  analytics::YWStatConfig& config = runtime.config();
  config.init();
  runtime.helper().setYWStatEnableFlag(true);

  static const char* const kEncodings[] = {"rc4", "RC4", nullptr, "rc4,gzip"};
  const char* encoding = kEncodings[data[0] & 3];
  const bool enciphered = (data[0] & 4) != 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string body = text;
  if (enciphered && encoding) fuzz::check(analytics::YWStatHelper::ChiperRC4(body), "the key is set");

  std::optional<std::string> encodingField;
  if (encoding) encodingField = encoding;
  const std::optional<std::string> reply = analytics::YWStatDispatcher::readReply(encodingField, body);
  fuzz::check(reply.has_value() == !text.empty(), "an empty reply reads as none");
  if (!reply) return 0;
  if (!encoding || enciphered) fuzz::check(*reply == text, "a reply reads as the server's text");

  {
    analytics::YWStatDataConfigHolder holder(runtime);
    analytics::YWStatDispatcher::applyReply(*reply, &holder);
    const std::int32_t strategy = config.reportStrategy();
    if (strategy < 1 || strategy > 7) {
      const std::optional<std::int32_t> asked = askedStrategy(*reply);
      fuzz::check(strategy >= 1 && asked && *asked == strategy,
                  "the report strategy leaves 1 to 7 only when the reply asks for it",
                  [&] { return std::to_string(strategy); });
    }
  }
  // What was stored is finished before the next input, and the table kept small.
  analytics::YWStatStore& store = runtime.store();
  pf::dispatch::sync(store.taskQueue(), [] {});
  store.updateDatabase("delete from config where type>=%d", 0);
  return 0;
}

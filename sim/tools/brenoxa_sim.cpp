// brenoxa-sim — runs the local stand-ins of outside peers as one program, for
// the demo: each prints the address it listens on, then the program waits
// until it is interrupted.
//
//   brenoxa-sim [--app-port PORT] [--sntp N] [--sntp-offset SECONDS]
//               [--security-key APPID:KEY]... [--security-ca FILE]
//     --app-port PORT     the app server's port (default 8080, the port of the
//                         app's configured base URL; 0 picks a free one)
//     --sntp N            SNTP responders to start (default 1)
//     --sntp-offset S     their clock offset from this machine's (default 0)
//     --security-key I:K  an app id and key the security service accepts
//     --security-ca FILE  where to write the security service's CA (PEM)
//     --device-keys HOME  makes the device-id key pairs: the app's files go
//                         into the app home HOME (where its settings look),
//                         the service keeps its halves
//     --device-keys-cache DIR  with --device-keys: the key pairs kept in DIR
//                         from an earlier start, when a whole and valid set
//                         is there; else new ones, kept there (0600) for the
//                         next start (making them is most of a start's time)
//     --journal FILE      appends one JSON line per request the stand-ins
//                         receive (sim/journal/RequestJournal.h)
//     --analytics-port P  the analytics collection server's port (default 0:
//                         a free one, printed as "analytics-collector URL";
//                         8089 is the port of the built-in collection URL);
//                         its key is the setting "YWStatRC4Key"
//                         (BRENOXA_SETTING_YWStatRC4Key overrides it)
//     --analytics-reply J the JSON object every accepted upload is answered
//                         with, enciphered (e.g. online configuration
//                         records: {"cfg":{"1":{"c":{"rs":1},"v":1,"m":""}}})
//     --zod-port P        the crash collection server's port (default 0: a
//                         free one, printed as "zod-collector URL"); plain
//                         HTTP unless --zod-ca is given; its keys are the
//                         settings "ZodRequestKey" and "ZodResponseKey"
//     --zod-ca FILE       serves the crash collection server over HTTPS with
//                         a certificate of a fresh CA, whose PEM goes to FILE
//                         (an ephemeral port then)
//     --zod-strategy J    every accepted request is answered with command 510
//                         and this strategy, a JSON object with any of
//                         "enable", "userInfoEnable", "queryEnable" (default
//                         true), "url", "expUrl" (default: the collector's own
//                         address), "valueMap" (texts), "strategylastUpdateTime";
//                         its keys are those of the settings
//     --yoowa-pay-fault F the Yoowa Pay API misbehaves: bad-sign (its reply's
//                         signature does not match), return-fail, result-fail
//     --bind-code ACCOUNT a printed code that binds ACCOUNT to the device
//                         scanning it: a PNG in $BRENOXA_DEVICE_DIR (else
//                         $TMPDIR), its path printed as "bind-code-picture"
//   The authorisation service names the security service and the SNTP
//   responders in its configuration and checks each authorisation against
//   the device's current code.
//   The authorisation service listens on plain HTTP on an ephemeral port; it
//   accepts the app id and key given in BRENOXA_HUE_APP_ID and
//   BRENOXA_HUE_APP_KEY (none when unset). The Yoowa Pay API listens on plain
//   HTTP on an ephemeral port for the merchant in BRENOXA_YOOWA_APP_ID,
//   BRENOXA_YOOWA_MCH_ID and BRENOXA_YOOWA_MERCHANT_KEY.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/Settings.h"
#include "sim/SntpResponder.h"
#include "sim/analytics/AnalyticsCollector.h"
#include "sim/appserver/AppServer.h"
#include "sim/security/DemoAlgorithmPackage.h"
#include "sim/security/DeviceKeys.h"
#include "sim/security/SecurityService.h"
#include "sim/authservice/AuthService.h"
#include "sim/journal/RequestJournal.h"
#include "sim/authservice/AuthServicePeers.h"
#include "sim/yoowapay/YoowaPayService.h"
#include "sim/zodcollect/ZodCollector.h"

namespace {

// The signals that end the program. They are blocked in every thread (the
// servers' threads inherit the mask from main, which blocks them first) and
// taken by sigwait() alone: with a handler, one that ran on a server thread,
// or between main's look at a flag and its pause(), would leave main asleep.
sigset_t endingSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

int usage() {
  std::fprintf(stderr,
               "usage: brenoxa-sim [--app-port PORT] [--sntp N] [--sntp-offset SECONDS]"
               " [--security-key APPID:KEY]... [--security-ca FILE] [--device-keys HOME] [--device-keys-cache DIR]"
               " [--journal FILE] [--analytics-port PORT] [--analytics-reply JSON] [--zod-port PORT] [--zod-ca FILE]"
               " [--zod-strategy JSON]"
               " [--yoowa-pay-fault bad-sign|return-fail|result-fail]"
               " [--bind-code ACCOUNT]\n");
  return 2;
}

bool writeFile(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

// The strategy of --zod-strategy (see above); nothing when the text is not a
// JSON object.
std::optional<sim::ZodCollector::Strategy> zodStrategy(const std::string& json, const std::string& ownURL) {
  const pf::Value v = pf::JSONSerialization::read(json);
  if (!v.isDictionary()) return std::nullopt;
  sim::ZodCollector::Strategy s;
  auto flag = [&v](const char* key, bool fallback) { return v.has(key) ? v.get(key).boolValue() : fallback; };
  s.enable = flag("enable", true);
  s.userInfoEnable = flag("userInfoEnable", true);
  s.queryEnable = flag("queryEnable", true);
  s.url = v.has("url") ? v.get("url").stringValue() : ownURL;
  s.expUrl = v.has("expUrl") ? v.get("expUrl").stringValue() : ownURL;
  s.encKey = pf::Settings::string("ZodRequestKey");
  s.encPubKey = pf::Settings::string("ZodResponseKey");
  const pf::Value map = v.get("valueMap");
  for (const std::string& key : map.keys()) s.valueMap[key] = map.get(key).stringValue();
  s.strategylastUpdateTime = v.get("strategylastUpdateTime").integerValue();
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const sigset_t ending = endingSignals();
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);
  int appPort = 8080;
  int sntpCount = 1;
  double sntpOffset = 0;
  std::vector<std::string> securityKeys;
  std::string securityCA;
  std::string deviceKeysHome;
  std::string deviceKeysCache;
  std::string journalPath;
  int analyticsPort = 0;
  std::string analyticsReply;
  int zodPort = 0;
  std::string zodCA;
  std::string zodStrategyJSON;
  sim::YoowaPayService::Faults payFaults;
  std::string bindAccount;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--app-port" && i + 1 < argc) {
      appPort = std::atoi(argv[++i]);
    } else if (arg == "--sntp" && i + 1 < argc) {
      sntpCount = std::atoi(argv[++i]);
    } else if (arg == "--sntp-offset" && i + 1 < argc) {
      sntpOffset = std::atof(argv[++i]);
    } else if (arg == "--security-key" && i + 1 < argc && std::strchr(argv[i + 1], ':')) {
      securityKeys.push_back(argv[++i]);
    } else if (arg == "--security-ca" && i + 1 < argc) {
      securityCA = argv[++i];
    } else if (arg == "--device-keys" && i + 1 < argc) {
      deviceKeysHome = argv[++i];
    } else if (arg == "--device-keys-cache" && i + 1 < argc) {
      deviceKeysCache = argv[++i];
    } else if (arg == "--analytics-port" && i + 1 < argc) {
      analyticsPort = std::atoi(argv[++i]);
    } else if (arg == "--analytics-reply" && i + 1 < argc) {
      analyticsReply = argv[++i];
    } else if (arg == "--zod-port" && i + 1 < argc) {
      zodPort = std::atoi(argv[++i]);
    } else if (arg == "--zod-ca" && i + 1 < argc) {
      zodCA = argv[++i];
    } else if (arg == "--zod-strategy" && i + 1 < argc) {
      zodStrategyJSON = argv[++i];
    } else if (arg == "--journal" && i + 1 < argc) {
      journalPath = argv[++i];
    } else if (arg == "--yoowa-pay-fault" && i + 1 < argc) {
      const std::string fault = argv[++i];
      if (fault == "bad-sign") {
        payFaults.badSign = true;
      } else if (fault == "return-fail") {
        payFaults.returnFail = true;
      } else if (fault == "result-fail") {
        payFaults.resultFail = true;
      } else {
        return usage();
      }
    } else if (arg == "--bind-code" && i + 1 < argc) {
      bindAccount = argv[++i];
    } else {
      return usage();
    }
  }
  if (sntpCount < 0 || sntpCount > 64 || appPort < 0 || appPort > 65535 || analyticsPort < 0 ||
      analyticsPort > 65535 || zodPort < 0 || zodPort > 65535) return usage();
  std::shared_ptr<sim::RequestJournal> journal;
  if (!journalPath.empty() && !(journal = sim::RequestJournal::open(journalPath))) {
    std::fprintf(stderr, "brenoxa-sim: cannot open the journal %s\n", journalPath.c_str());
    return 1;
  }
  std::unique_ptr<sim::AppServer> app;
  try {
    app = sim::AppServer::start(appPort);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "brenoxa-sim: app server on port %d: %s\n", appPort, e.what());
    return 1;
  }
  if (journal) sim::RequestJournal::attach(app->server(), "app-server", journal);
  std::printf("app-server %s\n", app->baseURL().c_str());

  sim::AuthService::Options authOptions;
  authOptions.tls = false;
  std::unique_ptr<sim::AuthService> authService = sim::AuthService::start(authOptions);
  const char* hueAppId = std::getenv("BRENOXA_HUE_APP_ID");
  const char* hueAppKey = std::getenv("BRENOXA_HUE_APP_KEY");
  if (hueAppId && hueAppKey) authService->setKey(hueAppId, hueAppKey);
  if (journal) sim::RequestJournal::attach(authService->server(), "auth-service", journal);
  std::printf("auth-service %s\n", authService->baseURL().c_str());
  auto envOr = [](const char* name) { const char* v = std::getenv(name); return std::string(v ? v : ""); };
  auto yoowaPay = sim::YoowaPayService::start({false, 0, envOr("BRENOXA_YOOWA_APP_ID"),
                                               envOr("BRENOXA_YOOWA_MCH_ID"), envOr("BRENOXA_YOOWA_MERCHANT_KEY")});
  yoowaPay->setFaults(payFaults);
  if (journal) sim::RequestJournal::attach(yoowaPay->server(), "yoowa-pay", journal);
  std::printf("yoowa-pay %s\n", yoowaPay->unifiedOrderURL().c_str());

  std::unique_ptr<sim::AnalyticsCollector> collector;
  try {
    collector = sim::AnalyticsCollector::start({analyticsPort, pf::Settings::string("YWStatRC4Key")});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "brenoxa-sim: analytics collector on port %d: %s\n", analyticsPort, e.what());
    return 1;
  }
  if (journal) collector->setJournal(journal);
  if (!analyticsReply.empty()) {
    sim::AnalyticsCollector::ReplyPlan plan;
    plan.kind = sim::AnalyticsCollector::ReplyPlan::Kind::Object;
    plan.object = analyticsReply;
    collector->setReply(plan);
  }
  std::printf("analytics-collector %s\n", collector->reportURL().c_str());

  sim::ZodCollector::Options zodOptions;
  zodOptions.port = zodPort;
  zodOptions.requestKey = pf::Settings::string("ZodRequestKey");
  zodOptions.responseKey = pf::Settings::string("ZodResponseKey");
  if (!zodCA.empty()) {
    auto ca = sim::TestCertificates::makeCA("Brenoxa Crash Collector CA");
    zodOptions.identity = sim::TestCertificates::makeServer(*ca);
    zodOptions.port = 0;
    if (!writeFile(zodCA, ca->certificatePEM())) {
      std::fprintf(stderr, "brenoxa-sim: cannot write %s\n", zodCA.c_str());
      return 1;
    }
  }
  std::unique_ptr<sim::ZodCollector> zod;
  try {
    zod = sim::ZodCollector::start(zodOptions);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "brenoxa-sim: crash collector on port %d: %s\n", zodPort, e.what());
    return 1;
  }
  if (journal) zod->setJournal(journal);
  if (!zodStrategyJSON.empty()) {
    sim::ZodCollector::ReplyPlan plan;
    plan.strategy = zodStrategy(zodStrategyJSON, zod->syncURL());
    if (!plan.strategy) {
      std::fprintf(stderr, "brenoxa-sim: --zod-strategy takes a JSON object\n");
      return 2;
    }
    zod->setReply(plan);
  }
  std::printf("zod-collector %s\n", zod->syncURL().c_str());

  std::vector<std::unique_ptr<sim::SntpResponder>> sntp;
  for (int i = 0; i < sntpCount; ++i) {
    sntp.push_back(sim::SntpResponder::start());
    sntp.back()->setClockOffset(sntpOffset);
    std::printf("sntp 127.0.0.1:%u\n", static_cast<unsigned>(sntp.back()->port()));
  }
  auto security = sim::SecurityService::start();
  for (const std::string& pair : securityKeys) {
    const std::size_t colon = pair.find(':');
    security->setKey(pair.substr(0, colon), pair.substr(colon + 1));
  }
  if (!securityCA.empty() && !writeFile(securityCA, security->ca()->certificatePEM())) {
    std::fprintf(stderr, "brenoxa-sim: cannot write %s\n", securityCA.c_str());
    return 1;
  }
  if (!deviceKeysHome.empty()) {
    std::shared_ptr<const sim::DeviceKeys> keys;
    if (!deviceKeysCache.empty() && !(keys = sim::DeviceKeys::loadOrMake(deviceKeysCache))) {
      std::fprintf(stderr, "brenoxa-sim: cannot keep the device keys in %s; making new ones\n",
                   deviceKeysCache.c_str());
    }
    if (!keys) keys = sim::DeviceKeys::make();
    if (!keys || !keys->install(deviceKeysHome) ||
        !security->device().setKeys(keys->servicePrivateKeyPEM(), keys->sdkPublicKeyPEM())) {
      std::fprintf(stderr, "brenoxa-sim: cannot make the device keys in %s\n", deviceKeysHome.c_str());
      return 1;
    }
  }
  if (journal) sim::RequestJournal::attach(security->server(), "security-service", journal);
  std::vector<std::uint16_t> sntpPorts;
  for (const auto& s : sntp) sntpPorts.push_back(s->port());
  sim::linkAuthServicePeers(*authService, security->baseURL(), sntpPorts);
  if (!bindAccount.empty()) {
    const char* dir = std::getenv("BRENOXA_DEVICE_DIR");
    const char* tmp = std::getenv("TMPDIR");
    const std::string picture = dir ? std::string(dir) + "/bind-code.png"
                                    : std::string(tmp ? tmp : "/tmp") + "/brenoxa-bind-code-" +
                                          std::to_string(::getpid()) + ".png";
    if (!sim::issueBindCodePicture(*authService, bindAccount, picture)) {
      std::fprintf(stderr, "brenoxa-sim: cannot write the bind code picture %s\n", picture.c_str());
      return 1;
    }
    std::printf("bind-code-picture %s\n", picture.c_str());
  }
  std::printf("security-service %s\n", security->baseURL().c_str());
  auto algorithmPackage = sim::serveDemoAlgorithmPackage(*security);  // version 2, downloaded by the app

  std::fflush(stdout);
  int signal = 0;
  while (sigwait(&ending, &signal) != 0) {
  }
  security.reset();
  for (auto& s : sntp) s->stop();
  authService.reset();
  collector.reset();
  zod.reset();
  app.reset();
  return 0;
}

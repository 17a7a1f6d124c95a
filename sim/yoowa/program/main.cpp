// brenoxa-yoowa-standin: the Yoowa app stand-in as a process of its own.
//
//   brenoxa-yoowa-standin [--merchant-key KEY] [--outcome success|cancel|fail|never]
//                         [--timeout SECONDS] [--journal FILE]
//
// The merchant key comes from $BRENOXA_YOOWA_MERCHANT_KEY when not given
// (the environment keeps it out of the process list).
//
// Uses the device directory ($BRENOXA_DEVICE_DIR) for pasteboards and URL
// schemes. With --journal, appends a line per URL received ("OPEN", the
// path its command, the body why a pay request was refused) and per URL it
// opens ("REPLY") to the request journal (sim/journal/RequestJournal.h).
// Prints "ready" once it answers "yoowa://", and runs until its
// standard input closes (or the time-out, 120 s by default, passes).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "platform/foundation/RunLoop.h"
#include "platform/uikit/SocketURLSchemeRegistry.h"
#include "sim/journal/RequestJournal.h"
#include "sim/yoowa/YoowaAppStandIn.h"

int main(int argc, char** argv) {
  sim::YoowaAppStandIn::Options options;
  if (const char* key = std::getenv("BRENOXA_YOOWA_MERCHANT_KEY")) options.merchantKey = key;
  double timeout = 120;
  std::shared_ptr<sim::RequestJournal> journal;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i], value = argv[i + 1];
    if (flag == "--merchant-key") {
      options.merchantKey = value;
    } else if (flag == "--outcome") {
      using O = sim::YoowaAppStandIn::PayOutcome;
      options.payOutcome = value == "cancel" ? O::Cancel
                           : value == "fail" ? O::Fail
                           : value == "never" ? O::Never
                                              : O::Success;
    } else if (flag == "--journal") {
      journal = sim::RequestJournal::open(value);
      if (!journal) {
        std::fprintf(stderr, "cannot open the journal %s\n", value.c_str());
        return 1;
      }
    } else if (flag == "--timeout") {
      timeout = std::atof(value.c_str());
    } else {
      std::fprintf(stderr, "unknown option %s\n", flag.c_str());
      return 2;
    }
  }
  if (journal) {
    options.onReceived = [journal](const sim::YoowaAppStandIn::Received& r) {
      const auto q = r.url.find('?');
      journal->record({"yoowa-app", "OPEN", r.command, q == std::string::npos ? "" : r.url.substr(q + 1),
                       r.accepted ? "" : (r.refusal.empty() ? "refused" : r.refusal)});
    };
    options.onOpen = [journal](const std::string& url) {
      const auto q = url.find('?');
      journal->record({"yoowa-app", "REPLY", url.substr(0, q), q == std::string::npos ? "" : url.substr(q + 1), ""});
    };
  }
  pf::RunLoop::markMainThread();
  auto registry = std::make_shared<pf::SocketURLSchemeRegistry>();
  pf::URLSchemeRegistry::install(registry);
  auto standIn = std::make_shared<sim::YoowaAppStandIn>(options);
  if (!standIn->install()) {
    std::fprintf(stderr, "cannot register the yoowa scheme\n");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  bool closed = false;
  std::thread watcher([&closed] {
    char buf[64];
    while (::read(STDIN_FILENO, buf, sizeof buf) > 0) {
    }
    pf::RunLoop::main().perform([&closed] { closed = true; });
  });
  watcher.detach();
  pf::RunLoop::main().runUntil([&closed] { return closed; }, timeout);
  for (const auto& r : standIn->received()) {
    std::printf("received %s accepted=%d %s\n", r.command.c_str(), r.accepted ? 1 : 0,
                r.refusal.c_str());
  }
  standIn.reset();
  pf::URLSchemeRegistry::install(nullptr);
  registry.reset();
  std::fflush(stdout);
  std::_Exit(0);
}

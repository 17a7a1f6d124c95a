// DriverTrace — what a driven run of the app did, as one JSON object per line
// in a file, so that end-to-end tests can check the app's side of a road
// beside what the stand-ins received:
//
//   {"t":812.4,"kind":"native","name":"checkstock","args":[],"result":"{...}"}
//       a page called the bridge `native` (script name, arguments, result;
//       written once the call has returned)
//   {"t":901.0,"kind":"page","url":"file:///…/purchase_dealer.html","script":"toOrderDetail(\"SO-1\")"}
//       the app evaluated a script in a page (a page function it called)
//   {"t":930.7,"kind":"input","action":"tap","url":"file:///…/login.html","by":"text","target":"登录"}
//       a tap ("by" "selector" or "text") or typing ("action":"type", with the
//       "length" in bytes of what was typed, not the text) was delivered to
//       a page
//   {"t":950.2,"kind":"screen","screen":"DealerPurchaseController","tabBarHidden":false,
//    "paymentView":"","alert":null}
//       the visible state changed: the screen, the tab bar (null when no
//       tab shell shows), the payment view
//       shown over the screen (its page's URL, "" when none) and the top
//       alert ({title, message, buttons} or null); also written once last,
//       with "kind":"end"
//   {"t":990.0,"kind":"alert","shown":true,"title":"…","message":"…","buttons":["OK"]}
//       an alert was shown (or, with "shown":false, went)
//
// `t` counts milliseconds from the process start. Pages' arguments and
// scripts are written as they are, so a trace may hold what the user typed:
// it is a test tool, kept in the test's own folder. Made and ended on the
// main thread; the bridge calls are written from the web thread.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "platform/foundation/Mutex.h"
#include "platform/foundation/Value.h"

namespace app {

class DriverTrace {
 public:
  // Starts tracing into `path` (truncated, mode 0600); null when it cannot
  // be opened. `startMonotonic` is the process start on pf::Clock's scale.
  static std::unique_ptr<DriverTrace> open(const std::string& path, double startMonotonic);
  // The trace named by $BRENOXA_DRIVE_TRACE; null when unset or unusable.
  static std::unique_ptr<DriverTrace> fromEnvironment(double startMonotonic);
  // Writes the "end" line and stops every hook.
  ~DriverTrace();
  DriverTrace(const DriverTrace&) = delete;
  DriverTrace& operator=(const DriverTrace&) = delete;

  // The visible state as written in "screen" lines (main thread).
  static pf::Value visibleState();

 private:
  struct Sink {
    double start = 0;
    pf::Mutex mutex;
    std::FILE* file PF_GUARDED_BY(mutex) = nullptr;  // null once the trace ended
    void write(const pf::Value& line);
  };
  explicit DriverTrace(std::shared_ptr<Sink> sink);
  void look();

  std::shared_ptr<Sink> sink_;
  std::string lastState_;  // main thread
  // Queued looks hold it weakly, so none runs on a trace that is gone.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace app

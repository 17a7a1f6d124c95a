// One road of the app end to end, as a user runs it: the stand-ins program
// brenoxa-sim on ephemeral ports, the Yoowa app stand-in as a process of its
// own, and the real brenoxa program under a road script of scripts/demo,
// each with a fresh home and device directory. What the stand-ins received
// (the request journal) and what the app did (the driver's trace) come back
// for the checks.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

using Json = nlohmann::json;

// A road of the demo: a driver script in scripts/demo/roads, whose header
// lines say what it needs ("// yoowa: <outcome>" starts the Yoowa app
// stand-in answering pay requests so; "// sim: <options>" are more options
// for brenoxa-sim; "// restart: crash" runs the app a second time on the
// same home once the first run has died of a signal, with
// BRENOXA_ROAD_RESTART=1), read here as scripts/run-demo reads them.
// Every run's crash and launch records go to brenoxa-sim's crash collection
// stand-in.
struct RoadOptions {
  std::string road;  // the file name, e.g. "1-dealer.js"
  // A driver script elsewhere (a full path) in place of a road of the demo.
  std::string script;
  // The app's own guard (--timeout): past it the driver fails and the app ends.
  // At most the harness's road guard less ten seconds (see RoadRun.cpp); a
  // road of two runs gives each of them half of it less five.
  double appGuardSeconds = 360;
  // The app's home and device directory: a folder kept from an earlier run
  // (the app starts again on what it left), else fresh ones.
  std::string home = {};
  std::string device = {};
  // More options for brenoxa-sim, after the road's own.
  std::vector<std::string> simOptions = {};
  // A driver script (a full path) run next, on the same home against the
  // same stand-ins, once the road has ended well.
  std::string thenScript = {};
  // BRENOXA_SERVER given as the app server's origin alone, without the
  // app's path (which the app then adds).
  bool serverWithoutPath = false;
  // More environment for the app's runs and the Yoowa app stand-in (e.g.
  // LD_PRELOAD).
  std::map<std::string, std::string> environment = {};
  // Ctrl-Z and fg during a road of one run: once the app's output has a line
  // that starts with `pauseAfter`, `pauses` is called with the app's process
  // id, the file its output goes to and the seconds left of the harness's
  // road guard, within which it is to end; it stops and continues the app as
  // it will (stopApp, continueApp) and answers whether it made the pauses it
  // meant to.
  std::string pauseAfter = {};
  std::function<bool(int pid, const std::string& output, double leftSeconds)> pauses = {};
};

// The network the app's analytics sees on the road: a cellular one (its
// reachability flags fixed by the setting "YWStatReachabilityFlags").
inline constexpr const char* kAnalyticsCellularFlags = "0x40002";

struct RoadRun {
  bool started = false;    // the stand-ins came up
  int status = -1;         // brenoxa's exit status (-1: killed or not run)
  double seconds = 0;      // brenoxa's wall time
  bool paused = false;     // `pauses` made what it meant to
  std::string out, err;    // brenoxa's output
  // A road of two runs (it restarts, or has a next script): the first run's
  // exit status (-1: it did not exit), the signal that ended it (0: none),
  // its output and the journal's lines by its end; the fields above are the
  // second run's.
  int firstStatus = -1;
  int firstSignal = 0;
  std::string firstOut, firstErr;
  std::size_t firstJournalLines = 0;
  std::string appServer;   // the app server's base URL
  std::vector<Json> journal;
  std::vector<Json> trace;
  std::vector<std::string> snapshots;  // the PNG files the driver wrote
  std::map<std::string, std::string> pictures;  // their bytes, by name

  // The crash collection stand-in's accepted requests of command `cmd`
  // (630 crash records, 640 launch records), as it decoded them.
  std::vector<Json> zodRequests(int cmd) const;
  // The journal's entries of one peer (and method, when given).
  std::vector<Json> requests(const std::string& peer, const std::string& method = "") const;
  // The trace's lines of one kind ("native", "page", "screen", "end").
  std::vector<Json> traced(const std::string& kind) const;
  // The last "end" line of the trace (null when none).
  Json end() const;
  // What to print beside a failed check: the output and the tail of errors.
  std::string report() const;
};

RoadRun runRoad(const RoadOptions& options);

// Ctrl-Z and fg on a road's app (`pauses` above), on the wall clock that a
// driver script's Date.now() reads, so that a case can lay the two side by
// side.
long long wallMilliseconds();
// Stops the app (SIGSTOP) and waits until the stop has taken the whole of it;
// the wall-clock milliseconds then, past which no thread of it ran. Nothing
// when it ended first or `guardSeconds` passed (it is continued then).
// `sent` runs once the signal is sent, before the wait.
std::optional<long long> stopApp(int pid, double guardSeconds, const std::function<void()>& sent = {});
// Whether the app is stopped still: no other process continued it.
bool appStopped(int pid);
// Continues it (SIGCONT); the wall-clock milliseconds just before, up to
// which it was stopped.
long long continueApp(int pid);

// The merchant the stand-ins and the app are set up with: the app id is the
// bundle's own (its URL scheme in Info.plist), the merchant test values.
inline constexpr const char* kYoowaAppId = "yw5d1c8e27a4b09f36";
inline constexpr const char* kMerchantId = "1900000777";
// The authorisation SDK's app id and key for the road, accepted by its
// stand-ins.
inline constexpr const char* kHueAppId = "e2e-hue-app";
inline constexpr const char* kHueAppKey = "e2e-hue-key-5c19a0";
inline constexpr const char* kMerchantKey = "e2eMerchantKey0123456789abcdefgh";

}  // namespace e2e

// ZodUploadContext — what the uploads need from the crash reporter above
// them, and what they offer the stall monitor's configuration.
//
// A strategy a reply brings (ZodServerStrategy) also goes to the stall
// configuration and brings the crash module in line with it; the stall
// upload asks the stall configuration for its switch and the day's byte
// allowance and has it count each finished upload. The crash module and the
// stall configuration live above this library; the crash reporter's face
// installs a context that reaches them (ZodCrashModule and the shared stall
// configuration install it when they are made), and the uploads reach them
// only through it.
//
// Until one is installed in the current runtime the uploads see the context
// of a crash reporter whose face has not started: strategies are put in
// force without further steps, and no stall upload is allowed (as with a
// stall configuration that no strategy has switched on).
//
// The other way round, the stall configuration switches the stall upload
// and asks it for uploads through ZodBlockReportPort, which the stall
// upload's manager installs in the current runtime when it is made.
//
// Any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace pf {
class Value;
}

namespace zod {

class ZodLocalStrategy;

class ZodUploadContext {
 public:
  virtual ~ZodUploadContext() = default;

  // The value map of a received strategy, for the stall configuration
  // (with `effectiveImmediately`, it starts or stops the stall monitor and
  // the stall upload).
  virtual void strategyValues(const pf::Value& valueMap, bool effectiveImmediately) = 0;
  // A received strategy is in force and saved: the crash module follows its
  // switch.
  virtual void strategyApplied() = 0;

  // The stall configuration's upload switch (the strategy's "B2").
  virtual bool stallReporterEnabled() const = 0;
  // The byte allowance of the next stall upload on the current network; 0
  // means none.
  virtual std::uint64_t stallAllowance() const = 0;
  // Counts a finished stall upload of `bytes` over `networkType` (0 Wi-Fi, 1
  // mobile) in the day's counters.
  virtual void countStallUpload(std::int64_t bytes, std::int64_t networkType) = 0;

  // The context of the current runtime (the default one while none is
  // installed).
  static std::shared_ptr<ZodUploadContext> current();
  // Installs `context` in the current runtime (null: back to the default).
  static void install(std::shared_ptr<ZodUploadContext> context);

  // The address of stall and extension crash uploads under `strategy`: its
  // expUrl, else its url, else the built-in HTTPS address; the built-in
  // plain-HTTP address when transport security is off (the strategy's
  // switch, or `atsWithoutStrategy` while no strategy is in force).
  static std::string targetUrlFor(const std::shared_ptr<const ZodLocalStrategy>& strategy,
                                  bool atsWithoutStrategy);
};

// What the stall monitor's configuration asks of the stall upload.
class ZodBlockReportPort {
 public:
  virtual ~ZodBlockReportPort() = default;
  // The strategy switched the monitor on / off.
  virtual void start() = 0;
  virtual void stop() = 0;
  // The application's upload switch.
  virtual void enableReporter(bool on) = 0;
  // Uploads the stored stall dumps when allowed; true when an upload started.
  virtual bool checkLocalDataAndReport() = 0;

  // The port of the current runtime (null: none installed).
  static std::shared_ptr<ZodBlockReportPort> installed();
  static void install(std::shared_ptr<ZodBlockReportPort> port);
};

}  // namespace zod

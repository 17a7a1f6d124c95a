// PGSScanImageScanner — one zbar image scanner with its configuration.
//
// A zbar scanner must be used by one thread at a time. Every user serialises
// its calls (scan, results, configuration, cache) by holding the scanner's
// own recursive monitor: the capture reader's frame pipeline holds it while
// it scans, and the main thread takes it to change the scan densities. The
// monitor is recursive because the pipeline re-enters it (the crop update
// inside the locked scan step).
#pragma once

#include "VsecSecurity/barcode/PGSScanZbar.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "VsecSecurity/barcode/PGSScanImage.h"
#include "VsecSecurity/barcode/PGSScanSymbolSet.h"
#include "platform/foundation/Mutex.h"

namespace vsec {

// A recursive lock that the thread-safety analysis can follow.
class PF_CAPABILITY("mutex") ScanMonitor {
 public:
  void lock() PF_ACQUIRE() { m_.lock(); }
  void unlock() PF_RELEASE() { m_.unlock(); }

 private:
  std::recursive_mutex m_;
};

class PF_SCOPED_CAPABILITY ScanMonitorLock {
 public:
  explicit ScanMonitorLock(ScanMonitor& m) PF_ACQUIRE(m) : m_(m) { m_.lock(); }
  ~ScanMonitorLock() PF_RELEASE() { m_.unlock(); }
  ScanMonitorLock(const ScanMonitorLock&) = delete;
  ScanMonitorLock& operator=(const ScanMonitorLock&) = delete;

 private:
  ScanMonitor& m_;
};

class PGSScanImageScanner {
 public:
  // zbar configuration numbers the readers use.
  static constexpr std::int32_t kConfigEnable = 0;
  static constexpr std::int32_t kConfigXDensity = 256;
  static constexpr std::int32_t kConfigYDensity = 257;

  PGSScanImageScanner();
  ~PGSScanImageScanner();
  PGSScanImageScanner(const PGSScanImageScanner&) = delete;
  PGSScanImageScanner& operator=(const PGSScanImageScanner&) = delete;

  // The monitor every user holds around its calls.
  ScanMonitor& monitor() PF_RETURN_CAPABILITY(monitor_) { return monitor_; }

  // zbar's configuration syntax ("qrcode.enable=0", "x-density=2"); a text
  // that does not parse is ignored.
  void parseConfig(const std::string& config);
  void setSymbology(std::int32_t symbology, std::int32_t config, std::int32_t value);
  // Applying the cache setting (even the same value again) empties zbar's
  // inter-frame cache. Reading it always answers false.
  void setEnableCache(bool enable);
  bool enableCache() const { return false; }
  // Null when zbar has no results.
  PGSScanSymbolSetPtr results() const;
  // Symbols newly found (with the cache on, only those zbar confirmed), 0
  // for none, negative on failure (an image that is not 8-bit grey).
  int scanImage(PGSScanImage& image);

  zbar_image_scanner_t* zbarScanner() const { return scanner_; }

 private:
  ScanMonitor monitor_;
  zbar_image_scanner_t* scanner_;
};

using PGSScanImageScannerPtr = std::shared_ptr<PGSScanImageScanner>;

}  // namespace vsec

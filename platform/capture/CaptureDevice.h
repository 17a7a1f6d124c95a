// pf::CaptureDevice — a camera (AVCaptureDevice) of the stand-in.
//
// The machine has a back and a front camera unless the "no capture facility"
// switch is off, in which case there is none at all. What a camera "sees" is
// a list of frames (pixel buffers, or image files converted to them) played
// in a loop at a frame rate on pf::Clock while a session using it runs.
// Focus and torch settings need the device locked for configuration; tests
// can make the lock fail. Thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/capture/PixelBuffer.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Mutex.h"

namespace pf {

enum class CaptureDevicePosition : std::int64_t { Unspecified = 0, Back = 1, Front = 2 };
enum class CaptureFocusMode : std::int64_t { Locked = 0, AutoFocus = 1, ContinuousAutoFocus = 2 };
enum class CaptureTorchMode : std::int64_t { Off = 0, On = 1, Auto = 2 };

inline constexpr const char* kCaptureErrorDomain = "AVFoundationErrorDomain";

class CaptureDevice;
using CaptureDevicePtr = std::shared_ptr<CaptureDevice>;

class CaptureDevice {
 public:
  // The "no capture facility" switch (default: available). While off,
  // defaultDevice() and devices() answer nothing.
  static void setCaptureFacilityAvailable(bool available);
  static bool captureFacilityAvailable();
  // The back camera (defaultDeviceWithMediaType: video); null without facility.
  static CaptureDevicePtr defaultDevice();
  static std::vector<CaptureDevicePtr> devices();

  CaptureDevice(CaptureDevicePosition position, std::string uniqueID, bool hasTorch);

  CaptureDevicePosition position() const { return position_; }
  const std::string& uniqueID() const { return uniqueID_; }

  // -- configuration lock --
  // False (with an error) while a failure switch is set, else true.
  bool lockForConfiguration(ErrorPtr* error = nullptr);
  void unlockForConfiguration();
  bool isLockedForConfiguration() const;
  // Makes the next `count` lock attempts fail (-1: every attempt).
  void setLockFailures(int count);
  int lockAttempts() const;

  // -- focus and torch (the setters throw std::logic_error, as the platform
  // raises, when the device is not locked or the mode is unsupported) --
  bool isFocusModeSupported(CaptureFocusMode mode) const;
  CaptureFocusMode focusMode() const;
  void setFocusMode(CaptureFocusMode mode);
  bool hasTorch() const { return hasTorch_; }
  bool isTorchModeSupported(CaptureTorchMode mode) const;
  CaptureTorchMode torchMode() const;
  void setTorchMode(CaptureTorchMode mode);

  // -- what the camera sees --
  // Frames played in a loop at `framesPerSecond` (default 30).
  void setFrames(std::vector<PixelBufferRef> frames, double framesPerSecond = 30.0);
  // Image files (PNG or JPEG) converted to '420v' buffers; false when one
  // of them cannot be read (nothing changes then).
  bool setImageFiles(const std::vector<std::string>& paths, double framesPerSecond = 30.0);
  std::vector<PixelBufferRef> frames() const;
  double framesPerSecond() const;
  bool supportsPreset(const std::string& preset) const;

 private:
  const CaptureDevicePosition position_;
  const std::string uniqueID_;
  const bool hasTorch_;
  mutable Mutex mutex_;
  bool locked_ PF_GUARDED_BY(mutex_) = false;
  int lockFailures_ PF_GUARDED_BY(mutex_) = 0;
  int lockAttempts_ PF_GUARDED_BY(mutex_) = 0;
  CaptureFocusMode focusMode_ PF_GUARDED_BY(mutex_) = CaptureFocusMode::AutoFocus;
  CaptureTorchMode torchMode_ PF_GUARDED_BY(mutex_) = CaptureTorchMode::Off;
  std::vector<PixelBufferRef> frames_ PF_GUARDED_BY(mutex_);
  double fps_ PF_GUARDED_BY(mutex_) = 30.0;
};

}  // namespace pf

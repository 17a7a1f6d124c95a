/*
 * Models two cameras shared by the whole process, with a switch that hides both. Each device keeps
 * its configuration lock, focus, torch and frame list under its own mutex. A caller locks the
 * device before changing focus or torch, while the frame list can be set without that lock.
 * CaptureSession reads the frames and rate to play them.
 */
#include "platform/capture/CaptureDevice.h"
#include "platform/foundation/NoDestructor.h"

#include <atomic>
#include <stdexcept>

namespace pf {

namespace {

std::atomic<bool> gFacility{true};

const std::vector<CaptureDevicePtr>& allDevices() {
  // Built once, so repeated calls return the same device objects and settings made through one
  // pointer show through the others. The back camera must stay first, since defaultDevice() takes
  // the front of the list.
  static const pf::NoDestructor<std::vector<CaptureDevicePtr>> devices(std::vector<CaptureDevicePtr>{
      std::make_shared<CaptureDevice>(CaptureDevicePosition::Back, "camera.back", true),
      std::make_shared<CaptureDevice>(CaptureDevicePosition::Front, "camera.front", false),
  });
  return *devices;
}

}  // namespace

void CaptureDevice::setCaptureFacilityAvailable(bool available) { gFacility.store(available); }
bool CaptureDevice::captureFacilityAvailable() { return gFacility.load(); }

CaptureDevicePtr CaptureDevice::defaultDevice() {
  if (!captureFacilityAvailable()) return nullptr;
  return allDevices().front();
}

std::vector<CaptureDevicePtr> CaptureDevice::devices() {
  if (!captureFacilityAvailable()) return {};
  return allDevices();
}

CaptureDevice::CaptureDevice(CaptureDevicePosition position, std::string uniqueID, bool hasTorch)
    : position_(position), uniqueID_(std::move(uniqueID)), hasTorch_(hasTorch) {}

bool CaptureDevice::lockForConfiguration(ErrorPtr* error) {
  MutexLock lock(mutex_);
  // Counts every attempt, including those that fail.
  ++lockAttempts_;
  if (lockFailures_ != 0) {
    // A positive count runs down by one per attempt: with 2, two attempts fail and the third
    // succeeds. A negative count is not changed, so attempts fail until setLockFailures() is
    // called again.
    if (lockFailures_ > 0) --lockFailures_;
    if (error) *error = Error::withMessage(kCaptureErrorDomain, -11852, "device in use");
    return false;
  }
  // This is a flag, not a nested count: locking twice succeeds twice, and one unlock clears it.
  locked_ = true;
  return true;
}

void CaptureDevice::unlockForConfiguration() {
  MutexLock lock(mutex_);
  locked_ = false;
}

bool CaptureDevice::isLockedForConfiguration() const {
  MutexLock lock(mutex_);
  return locked_;
}

void CaptureDevice::setLockFailures(int count) {
  MutexLock lock(mutex_);
  lockFailures_ = count;
}

int CaptureDevice::lockAttempts() const {
  MutexLock lock(mutex_);
  return lockAttempts_;
}

bool CaptureDevice::isFocusModeSupported(CaptureFocusMode mode) const {
  // The front camera has a fixed focus.
  return position_ == CaptureDevicePosition::Back || mode == CaptureFocusMode::Locked;
}

CaptureFocusMode CaptureDevice::focusMode() const {
  MutexLock lock(mutex_);
  return focusMode_;
}

void CaptureDevice::setFocusMode(CaptureFocusMode mode) {
  MutexLock lock(mutex_);
  if (!locked_) throw std::logic_error("setFocusMode: device not locked for configuration");
  if (!isFocusModeSupported(mode)) throw std::logic_error("setFocusMode: mode not supported");
  focusMode_ = mode;
}

bool CaptureDevice::isTorchModeSupported(CaptureTorchMode mode) const {
  // Off is accepted even without a torch, so switching it off does not throw on the front camera
  // once it is locked.
  return hasTorch_ || mode == CaptureTorchMode::Off;
}

CaptureTorchMode CaptureDevice::torchMode() const {
  MutexLock lock(mutex_);
  return torchMode_;
}

void CaptureDevice::setTorchMode(CaptureTorchMode mode) {
  MutexLock lock(mutex_);
  if (!locked_) throw std::logic_error("setTorchMode: device not locked for configuration");
  if (!isTorchModeSupported(mode)) throw std::logic_error("setTorchMode: mode not supported");
  torchMode_ = mode;
}

void CaptureDevice::setFrames(std::vector<PixelBufferRef> frames, double framesPerSecond) {
  MutexLock lock(mutex_);
  frames_ = std::move(frames);
  // Zero, negative and NaN rates become 30, which keeps the rate positive for the session's
  // division 1.0 / framesPerSecond().
  fps_ = framesPerSecond > 0 ? framesPerSecond : 30.0;
}

bool CaptureDevice::setImageFiles(const std::vector<std::string>& paths, double framesPerSecond) {
  // Frames collect in a local list first, so an unreadable file leaves the device's frames and
  // rate untouched.
  std::vector<PixelBufferRef> frames;
  for (const auto& path : paths) {
    auto frame = PixelBuffer::fromImageFile(path);
    if (!frame) return false;
    frames.push_back(std::move(frame));
  }
  setFrames(std::move(frames), framesPerSecond);
  return true;
}

std::vector<PixelBufferRef> CaptureDevice::frames() const {
  MutexLock lock(mutex_);
  // Returns a copy of the list, which a later setFrames() does not alter; the pixel buffers
  // themselves are shared.
  return frames_;
}

double CaptureDevice::framesPerSecond() const {
  MutexLock lock(mutex_);
  return fps_;
}

bool CaptureDevice::supportsPreset(const std::string& preset) const {
  // The front camera of the stand-in is a low-resolution one.
  if (position_ == CaptureDevicePosition::Front) return preset != "AVCaptureSessionPreset1280x720";
  return true;
}

}  // namespace pf

// pf::CaptureSession — the capture pipeline of the camera stand-in
// (AVCaptureSession, AVCaptureDeviceInput, AVCaptureVideoDataOutput).
//
// A session joins a device input to outputs. While it runs, the input's
// device plays its frames at its rate on pf::Clock (virtual time in tests)
// and every video data output hands each frame to its sample-buffer delegate
// on the delegate's serial queue. An output that discards late frames drops a
// frame while its delegate is still busy with an earlier one. Start, stop,
// interruptions and runtime errors are announced on the default notification
// centre with the session as object. Sessions are driven from one thread at a
// time (the main thread in the app); frames run on the outputs' queues.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/capture/CaptureDevice.h"
#include "platform/capture/PixelBuffer.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/Object.h"

namespace pf {

inline constexpr const char* kCaptureSessionRuntimeErrorNotification =
    "AVCaptureSessionRuntimeErrorNotification";
inline constexpr const char* kCaptureSessionDidStartRunningNotification =
    "AVCaptureSessionDidStartRunningNotification";
inline constexpr const char* kCaptureSessionDidStopRunningNotification =
    "AVCaptureSessionDidStopRunningNotification";
inline constexpr const char* kCaptureSessionWasInterruptedNotification =
    "AVCaptureSessionWasInterruptedNotification";
inline constexpr const char* kCaptureSessionInterruptionEndedNotification =
    "AVCaptureSessionInterruptionEndedNotification";
// User-info key of the runtime error: a CaptureErrorBox.
inline constexpr const char* kCaptureSessionErrorKey = "AVCaptureSessionErrorKey";

inline constexpr const char* kCaptureSessionPresetHigh = "AVCaptureSessionPresetHigh";
inline constexpr const char* kCaptureSessionPreset640x480 = "AVCaptureSessionPreset640x480";
inline constexpr const char* kCaptureSessionPreset1280x720 = "AVCaptureSessionPreset1280x720";

// An error carried in a notification's user info.
class CaptureErrorBox : public Object {
 public:
  explicit CaptureErrorBox(ErrorPtr e) : error(std::move(e)) {}
  ErrorPtr error;
};

class CaptureInput {
 public:
  virtual ~CaptureInput() = default;
};
using CaptureInputPtr = std::shared_ptr<CaptureInput>;

class CaptureDeviceInput : public CaptureInput {
 public:
  // Null (with an error) for a null device or without a capture facility.
  static std::shared_ptr<CaptureDeviceInput> create(const CaptureDevicePtr& device,
                                                    ErrorPtr* error = nullptr);
  explicit CaptureDeviceInput(CaptureDevicePtr device) : device_(std::move(device)) {}
  const CaptureDevicePtr& device() const { return device_; }

 private:
  CaptureDevicePtr device_;
};

class CaptureOutput {
 public:
  virtual ~CaptureOutput() = default;
};
using CaptureOutputPtr = std::shared_ptr<CaptureOutput>;

class CaptureVideoDataOutput;

class CaptureVideoDataOutputDelegate {
 public:
  virtual ~CaptureVideoDataOutputDelegate() = default;
  // On the delegate queue, one frame at a time.
  virtual void captureOutputDidOutputSampleBuffer(CaptureVideoDataOutput& output,
                                                  const SampleBufferRef& sampleBuffer) = 0;
};

class CaptureVideoDataOutput : public CaptureOutput,
                               public std::enable_shared_from_this<CaptureVideoDataOutput> {
 public:
  static std::shared_ptr<CaptureVideoDataOutput> create() {
    return std::make_shared<CaptureVideoDataOutput>();
  }

  void setAlwaysDiscardsLateVideoFrames(bool on) { discardsLate_.store(on); }
  bool alwaysDiscardsLateVideoFrames() const { return discardsLate_.load(); }
  // The delegate is not owned; a null queue with a delegate is refused.
  void setSampleBufferDelegate(std::weak_ptr<CaptureVideoDataOutputDelegate> delegate,
                               dispatch::QueuePtr queue);
  dispatch::QueuePtr sampleBufferCallbackQueue() const;

  // Hands one frame to the delegate on its queue. False when there is no
  // delegate, or the frame was dropped as late.
  bool deliver(SampleBufferRef sample);
  // The same for a bare pixel buffer (one valid, ready sample).
  bool deliverPixelBuffer(PixelBufferRef buffer);
  std::uint64_t droppedFrames() const { return dropped_.load(); }
  std::uint64_t deliveredFrames() const { return delivered_.load(); }
  // Frames handed to the queue and not yet finished by the delegate.
  int framesInFlight() const { return inFlight_.load(); }

 private:
  mutable Mutex mutex_;
  std::weak_ptr<CaptureVideoDataOutputDelegate> delegate_ PF_GUARDED_BY(mutex_);
  dispatch::QueuePtr queue_ PF_GUARDED_BY(mutex_);
  std::atomic<bool> discardsLate_{true};
  std::atomic<int> inFlight_{0};
  std::atomic<std::uint64_t> dropped_{0};
  std::atomic<std::uint64_t> delivered_{0};
};

class CaptureSession : public std::enable_shared_from_this<CaptureSession> {
 public:
  static std::shared_ptr<CaptureSession> create();
  CaptureSession();
  ~CaptureSession();
  CaptureSession(const CaptureSession&) = delete;
  CaptureSession& operator=(const CaptureSession&) = delete;

  bool canSetSessionPreset(const std::string& preset) const;
  void setSessionPreset(const std::string& preset);
  std::string sessionPreset() const;

  bool canAddInput(const CaptureInputPtr& input) const;
  void addInput(const CaptureInputPtr& input);
  void removeInput(const CaptureInputPtr& input);
  std::vector<CaptureInputPtr> inputs() const;
  bool canAddOutput(const CaptureOutputPtr& output) const;
  void addOutput(const CaptureOutputPtr& output);
  void removeOutput(const CaptureOutputPtr& output);
  std::vector<CaptureOutputPtr> outputs() const;
  void beginConfiguration();
  void commitConfiguration();
  int configurationDepth() const;

  // Synchronous, as on the platform: the start/stop notification has been
  // posted (on the calling thread) when they return.
  void startRunning();
  void stopRunning();
  bool isRunning() const;
  bool isInterrupted() const;
  // The frame the camera played last while the session ran (what its
  // preview shows); null before the first. Any thread.
  PixelBufferRef currentFrame() const;

  // -- what the system does to a session (tests, demo driver) --
  void interrupt();
  void endInterruption();
  // Ends the running state and posts the runtime-error notification.
  void failWithError(ErrorPtr error);

 private:
  void scheduleNextFrame(std::uint64_t generation);
  void playFrame(std::uint64_t generation);

  mutable Mutex mutex_;
  std::string preset_ PF_GUARDED_BY(mutex_) = kCaptureSessionPresetHigh;
  std::vector<CaptureInputPtr> inputs_ PF_GUARDED_BY(mutex_);
  std::vector<CaptureOutputPtr> outputs_ PF_GUARDED_BY(mutex_);
  int configDepth_ PF_GUARDED_BY(mutex_) = 0;
  bool running_ PF_GUARDED_BY(mutex_) = false;
  bool interrupted_ PF_GUARDED_BY(mutex_) = false;
  std::uint64_t generation_ PF_GUARDED_BY(mutex_) = 0;
  std::size_t nextFrame_ PF_GUARDED_BY(mutex_) = 0;
  PixelBufferRef currentFrame_ PF_GUARDED_BY(mutex_);
  // Frames are due at frameBase_ + n / rate, so a slow consumer does not
  // stretch the camera's clock.
  double frameBase_ PF_GUARDED_BY(mutex_) = 0;
  std::uint64_t framesScheduled_ PF_GUARDED_BY(mutex_) = 0;
  dispatch::QueuePtr clockQueue_;
};
using CaptureSessionPtr = std::shared_ptr<CaptureSession>;

}  // namespace pf

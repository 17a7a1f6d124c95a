/*
 * Plays a camera's frames to the attached outputs in real time and reports the session's state
 * changes as notifications. Starting or ending an interruption schedules a frame on a serial
 * queue; playFrame() delivers it and schedules the next, forming a chain. Each state change raises
 * generation_, which ends any chain begun earlier. Session state is guarded by mutex_, which is
 * released before notifications are posted and frames delivered.
 */
#include "platform/capture/CaptureSession.h"

#include <algorithm>

#include "platform/foundation/Clock.h"
#include "platform/foundation/NotificationCenter.h"

namespace pf {

std::shared_ptr<CaptureDeviceInput> CaptureDeviceInput::create(const CaptureDevicePtr& device,
                                                               ErrorPtr* error) {
  // Even a valid device is refused while the capture facility is switched off.
  if (!device || !CaptureDevice::captureFacilityAvailable()) {
    if (error) *error = Error::withMessage(kCaptureErrorDomain, -11814, "no capture device");
    return nullptr;
  }
  return std::make_shared<CaptureDeviceInput>(device);
}

// -- video data output --

void CaptureVideoDataOutput::setSampleBufferDelegate(
    std::weak_ptr<CaptureVideoDataOutputDelegate> delegate, dispatch::QueuePtr queue) {
  MutexLock lock(mutex_);
  // A live delegate without a queue is ignored and the earlier pair stays. An empty delegate with
  // a null queue is accepted, which clears both.
  if (!delegate.expired() && !queue) return;
  delegate_ = std::move(delegate);
  queue_ = std::move(queue);
}

dispatch::QueuePtr CaptureVideoDataOutput::sampleBufferCallbackQueue() const {
  MutexLock lock(mutex_);
  return queue_;
}

bool CaptureVideoDataOutput::deliver(SampleBufferRef sample) {
  std::weak_ptr<CaptureVideoDataOutputDelegate> delegate;
  dispatch::QueuePtr queue;
  {
    // Copies the pair so that it stays consistent and the mutex is not held while the block is
    // queued.
    MutexLock lock(mutex_);
    delegate = delegate_;
    queue = queue_;
  }
  if (!queue || delegate.expired()) return false;
  // With late frames discarded, one unfinished callback is enough to drop the next frame, so a
  // slow delegate does not build up a backlog.
  if (discardsLate_.load() && inFlight_.load() > 0) {
    dropped_.fetch_add(1);
    return false;
  }
  // Raised before queueing, so a frame arriving before the callback has started already sees this
  // one as pending.
  inFlight_.fetch_add(1);
  auto self = shared_from_this();
  dispatch::async(queue, [self, delegate, sample = std::move(sample)] {
    if (auto d = delegate.lock()) d->captureOutputDidOutputSampleBuffer(*self, sample);
    // Both counters move even if the delegate has gone, otherwise inFlight_ would stay above zero
    // and later frames would be dropped. A true result therefore means queued, not received.
    self->delivered_.fetch_add(1);
    self->inFlight_.fetch_sub(1);
  });
  return true;
}

bool CaptureVideoDataOutput::deliverPixelBuffer(PixelBufferRef buffer) {
  auto sample = std::make_shared<SampleBuffer>();
  sample->imageBuffer = std::move(buffer);
  sample->presentationTime = Clock::monotonic();
  return deliver(std::move(sample));
}

// -- session --

std::shared_ptr<CaptureSession> CaptureSession::create() { return std::make_shared<CaptureSession>(); }

CaptureSession::CaptureSession() : clockQueue_(dispatch::createSerialQueue("pf.capture.frames")) {}

CaptureSession::~CaptureSession() = default;

bool CaptureSession::canSetSessionPreset(const std::string& preset) const {
  // Unknown names are refused first; after that, a single attached camera that does not support
  // the preset is enough to refuse it.
  if (preset != kCaptureSessionPresetHigh && preset != kCaptureSessionPreset640x480 &&
      preset != kCaptureSessionPreset1280x720) {
    return false;
  }
  MutexLock lock(mutex_);
  for (const auto& input : inputs_) {
    auto deviceInput = std::dynamic_pointer_cast<CaptureDeviceInput>(input);
    if (deviceInput && !deviceInput->device()->supportsPreset(preset)) return false;
  }
  return true;
}

void CaptureSession::setSessionPreset(const std::string& preset) {
  // The check locks mutex_ itself, so it has to finish before the lock below is taken. A refused
  // preset leaves the current one in place.
  if (!canSetSessionPreset(preset)) return;
  MutexLock lock(mutex_);
  preset_ = preset;
}

std::string CaptureSession::sessionPreset() const {
  MutexLock lock(mutex_);
  return preset_;
}

bool CaptureSession::canAddInput(const CaptureInputPtr& input) const {
  MutexLock lock(mutex_);
  // Null and an input already in the list are refused, so each input appears at most once.
  return input && std::find(inputs_.begin(), inputs_.end(), input) == inputs_.end();
}

void CaptureSession::addInput(const CaptureInputPtr& input) {
  if (!canAddInput(input)) return;
  MutexLock lock(mutex_);
  inputs_.push_back(input);
}

void CaptureSession::removeInput(const CaptureInputPtr& input) {
  MutexLock lock(mutex_);
  inputs_.erase(std::remove(inputs_.begin(), inputs_.end(), input), inputs_.end());
}

std::vector<CaptureInputPtr> CaptureSession::inputs() const {
  MutexLock lock(mutex_);
  return inputs_;
}

bool CaptureSession::canAddOutput(const CaptureOutputPtr& output) const {
  MutexLock lock(mutex_);
  return output && std::find(outputs_.begin(), outputs_.end(), output) == outputs_.end();
}

void CaptureSession::addOutput(const CaptureOutputPtr& output) {
  if (!canAddOutput(output)) return;
  MutexLock lock(mutex_);
  outputs_.push_back(output);
}

void CaptureSession::removeOutput(const CaptureOutputPtr& output) {
  MutexLock lock(mutex_);
  outputs_.erase(std::remove(outputs_.begin(), outputs_.end(), output), outputs_.end());
}

std::vector<CaptureOutputPtr> CaptureSession::outputs() const {
  MutexLock lock(mutex_);
  return outputs_;
}

void CaptureSession::beginConfiguration() {
  MutexLock lock(mutex_);
  // Only the nesting depth is kept; inputs, outputs and presets changed between begin and commit
  // take effect at once.
  ++configDepth_;
}

void CaptureSession::commitConfiguration() {
  MutexLock lock(mutex_);
  // A commit without a matching begin leaves the depth at zero.
  if (configDepth_ > 0) --configDepth_;
}

int CaptureSession::configurationDepth() const {
  MutexLock lock(mutex_);
  return configDepth_;
}

void CaptureSession::startRunning() {
  std::uint64_t generation;
  {
    MutexLock lock(mutex_);
    // An interrupted session still counts as running here, so this call does not resume it;
    // endInterruption() does.
    if (running_) return;
    running_ = true;
    interrupted_ = false;
    // If a first run has generation 1, stopping makes it 2 and restarting makes it 3, so a timer
    // left from the first run no longer matches. nextFrame_ is not reset, so playback goes on from
    // where it stopped.
    generation = ++generation_;
    frameBase_ = Clock::monotonic();
    framesScheduled_ = 0;
  }
  // Posted without the mutex, so an observer can call methods such as isRunning() that lock it.
  NotificationCenter::defaultCenter().post(kCaptureSessionDidStartRunningNotification, this);
  scheduleNextFrame(generation);
}

void CaptureSession::stopRunning() {
  {
    MutexLock lock(mutex_);
    if (!running_) return;
    running_ = false;
    interrupted_ = false;
    ++generation_;
  }
  NotificationCenter::defaultCenter().post(kCaptureSessionDidStopRunningNotification, this);
}

bool CaptureSession::isRunning() const {
  MutexLock lock(mutex_);
  return running_ && !interrupted_;
}

bool CaptureSession::isInterrupted() const {
  MutexLock lock(mutex_);
  return interrupted_;
}

void CaptureSession::interrupt() {
  {
    MutexLock lock(mutex_);
    if (!running_ || interrupted_) return;
    interrupted_ = true;
    // Ends the chain of frames while running_ stays true, so the session can be resumed.
    ++generation_;
  }
  NotificationCenter::defaultCenter().post(kCaptureSessionWasInterruptedNotification, this);
}

void CaptureSession::endInterruption() {
  std::uint64_t generation;
  {
    MutexLock lock(mutex_);
    if (!running_ || !interrupted_) return;
    interrupted_ = false;
    generation = ++generation_;
    // Timing restarts from now, so the length of the interruption is not treated as missed frames.
    frameBase_ = Clock::monotonic();
    framesScheduled_ = 0;
  }
  NotificationCenter::defaultCenter().post(kCaptureSessionInterruptionEndedNotification, this);
  scheduleNextFrame(generation);
}

void CaptureSession::failWithError(ErrorPtr error) {
  {
    MutexLock lock(mutex_);
    // Has no running check, so the error is posted even for a stopped session. Afterwards
    // startRunning() is needed to play again.
    running_ = false;
    interrupted_ = false;
    ++generation_;
  }
  Value info = Value::dictionary();
  info.set(kCaptureSessionErrorKey,
           Value(std::make_shared<CaptureErrorBox>(std::move(error))));
  NotificationCenter::defaultCenter().post(kCaptureSessionRuntimeErrorNotification, this, info);
}

void CaptureSession::scheduleNextFrame(std::uint64_t generation) {
  CaptureDevicePtr device;
  {
    MutexLock lock(mutex_);
    for (const auto& input : inputs_) {
      if (auto deviceInput = std::dynamic_pointer_cast<CaptureDeviceInput>(input)) {
        device = deviceInput->device();
        break;
      }
    }
  }
  // With no camera input or no frames the chain ends here; a later start or end of interruption
  // begins a new one.
  if (!device || device->frames().empty()) return;
  const double interval = 1.0 / device->framesPerSecond();
  double delay;
  {
    MutexLock lock(mutex_);
    const double now = Clock::monotonic();
    ++framesScheduled_;
    // Due times count from a fixed base, so small delays do not add up. At 10 frames a second with
    // base 100.0, the third frame is due at 100.3; at 100.22 the delay is 0.08. At 100.6 it is
    // -0.3, more than one interval late, so the base moves to 100.6 and the delay becomes 0.1.
    delay = frameBase_ + static_cast<double>(framesScheduled_) * interval - now;
    if (delay < -interval) {
      // Far behind (time jumped): frames that were missed stay missed.
      frameBase_ = now;
      // The frame being scheduled is the first after the new base, so the following one is due two
      // intervals after it.
      framesScheduled_ = 1;
      delay = interval;
    }
  }
  // A waiting timer does not keep the session alive; if the session has gone, the block does
  // nothing.
  std::weak_ptr<CaptureSession> weak = weak_from_this();
  dispatch::after(delay, clockQueue_, [weak, generation] {
    if (auto self = weak.lock()) self->playFrame(generation);
  });
}

PixelBufferRef CaptureSession::currentFrame() const {
  MutexLock lock(mutex_);
  return currentFrame_;
}

void CaptureSession::playFrame(std::uint64_t generation) {
  CaptureDevicePtr device;
  std::vector<CaptureOutputPtr> outputs;
  std::size_t index;
  {
    MutexLock lock(mutex_);
    // Stops a block scheduled before a stop, interruption, failure or restart, and does so before
    // the frame index advances.
    if (generation != generation_ || !running_ || interrupted_) return;
    for (const auto& input : inputs_) {
      if (auto deviceInput = std::dynamic_pointer_cast<CaptureDeviceInput>(input)) {
        device = deviceInput->device();
        break;
      }
    }
    outputs = outputs_;
    index = nextFrame_++;
  }
  if (!device) return;
  auto frames = device->frames();
  if (frames.empty()) return;
  // The index keeps growing and wraps over the current list: with 3 frames, index 7 shows frame 1.
  // The list was checked for emptiness above, so the division is defined.
  PixelBufferRef frame = frames[index % frames.size()];
  {
    MutexLock lock(mutex_);
    // Stored before delivery, so a delegate that asks for currentFrame() does not get an older
    // frame than the one it was handed.
    currentFrame_ = frame;
  }
  for (const auto& output : outputs) {
    if (auto video = std::dynamic_pointer_cast<CaptureVideoDataOutput>(output)) {
      // Each output wraps the same pixel buffer in its own sample, and a frame dropped by one
      // output does not affect the others.
      video->deliverPixelBuffer(frame);
    }
  }
  // Passes on the same generation, so if the session stopped during delivery, the next playFrame()
  // returns early and the chain ends.
  scheduleNextFrame(generation);
}

}  // namespace pf

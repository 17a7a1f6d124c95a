// pf::Device — facts about the device the app runs on (the platform's
// UIDevice). Defaults describe a phone; tests and the demo may change them.
// The facts (model, system name and version, name, machine) may be read from
// any thread, as SDKs collect them on their own queues; the rest is main
// thread only, like the UI layer's other shared objects.
#pragma once

#include <optional>
#include <string>

#include "platform/foundation/Mutex.h"

namespace pf {

class Device {
 public:
  static Device& current();

  std::string model() const PF_EXCLUDES(mutex_);  // "iPhone"
  std::string localizedModel() const PF_EXCLUDES(mutex_);
  std::string systemName() const PF_EXCLUDES(mutex_);  // "iOS"
  std::string systemVersion() const PF_EXCLUDES(mutex_);  // "9.3.5"
  // The user's name of the device; the host name unless set.
  std::string name() const PF_EXCLUDES(mutex_);
  // A UUID text the same for every app of this machine's device directory
  // (kept there, 0600); made on first use. "" when the directory is unusable.
  std::string identifierForVendor() const;
  // The hardware machine identifier (uname's machine field, "x86_64" on a
  // PC, as a simulator reports), unless set.
  std::string machine() const PF_EXCLUDES(mutex_);
  // 0 unknown, 1 phone, 2 pad.
  int userInterfaceIdiom() const { return idiom_; }

  void setModel(std::string v) PF_EXCLUDES(mutex_);
  void setSystemName(std::string v) PF_EXCLUDES(mutex_);
  void setSystemVersion(std::string v) PF_EXCLUDES(mutex_);
  void setName(std::string v) PF_EXCLUDES(mutex_);
  void setUserInterfaceIdiom(int v) { idiom_ = v; }
  void setMachine(std::string v) PF_EXCLUDES(mutex_);

  // The subscriber's mobile carrier (the platform's telephony network
  // information); none by default: a PC has no SIM. An empty text is a fact
  // the carrier does not give.
  struct Carrier {
    std::string carrierName;
    std::string mobileCountryCode;
    std::string mobileNetworkCode;
    std::string isoCountryCode;
  };
  const std::optional<Carrier>& subscriberCarrier() const { return carrier_; }
  void setSubscriberCarrier(std::optional<Carrier> carrier) { carrier_ = std::move(carrier); }

  // UIDeviceOrientation: 0 unknown, 1 portrait, 2 upside down, 3 landscape
  // left, 4 landscape right, 5 face up, 6 face down. Set by tests and the
  // demo driver (there is no sensor).
  int orientation() const { return orientation_; }
  void setOrientation(int v) { orientation_ = v; }
  // begin/endGeneratingDeviceOrientationNotifications nest.
  void beginGeneratingDeviceOrientationNotifications() { ++orientationNotifications_; }
  void endGeneratingDeviceOrientationNotifications() {
    if (orientationNotifications_ > 0) --orientationNotifications_;
  }
  bool isGeneratingDeviceOrientationNotifications() const { return orientationNotifications_ > 0; }

 private:
  Device();
  mutable Mutex mutex_;
  std::string model_ PF_GUARDED_BY(mutex_) = "iPhone";
  std::string systemName_ PF_GUARDED_BY(mutex_) = "iOS";
  std::string systemVersion_ PF_GUARDED_BY(mutex_) = "9.3.5";
  std::string name_ PF_GUARDED_BY(mutex_);
  std::string machine_ PF_GUARDED_BY(mutex_);
  int idiom_ = 1;
  int orientation_ = 1;
  int orientationNotifications_ = 0;
  std::optional<Carrier> carrier_;
};

}  // namespace pf

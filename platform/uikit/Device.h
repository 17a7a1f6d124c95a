// pf::Device — facts about the device the app runs on (the platform's
// UIDevice). Defaults describe a phone; tests and the demo may change them.
// Main thread only, like the rest of the UI layer's shared objects.
#pragma once

#include <optional>
#include <string>

namespace pf {

class Device {
 public:
  static Device& current();

  const std::string& model() const { return model_; }                  // "iPhone"
  const std::string& localizedModel() const { return model_; }
  const std::string& systemName() const { return systemName_; }        // "iOS"
  const std::string& systemVersion() const { return systemVersion_; }  // "9.3.5"
  // The user's name of the device; the host name unless set.
  const std::string& name() const { return name_; }
  // A UUID text the same for every app of this machine's device directory
  // (kept there, 0600); made on first use. "" when the directory is unusable.
  std::string identifierForVendor() const;
  // The hardware machine identifier (uname's machine field, "x86_64" on a
  // PC, as a simulator reports), unless set.
  const std::string& machine() const { return machine_; }
  // 0 unknown, 1 phone, 2 pad.
  int userInterfaceIdiom() const { return idiom_; }

  void setModel(std::string v) { model_ = std::move(v); }
  void setSystemName(std::string v) { systemName_ = std::move(v); }
  void setSystemVersion(std::string v) { systemVersion_ = std::move(v); }
  void setName(std::string v) { name_ = std::move(v); }
  void setUserInterfaceIdiom(int v) { idiom_ = v; }
  void setMachine(std::string v) { machine_ = std::move(v); }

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
  std::string model_ = "iPhone";
  std::string systemName_ = "iOS";
  std::string systemVersion_ = "9.3.5";
  std::string name_;
  std::string machine_;
  int idiom_ = 1;
  int orientation_ = 1;
  int orientationNotifications_ = 0;
  std::optional<Carrier> carrier_;
};

}  // namespace pf

// YWStatEnv — facts about the device and the application that every
// analytics event carries, collected once per runtime (YWStatCollectEnv) and
// never changed after: share it freely between threads.
#pragma once

#include <memory>
#include <string>

#include "analytics/YWStatTypes.h"

namespace analytics {

struct YWStatEnv {
  static constexpr const char* kSdkVersion = "1.4.1";

  std::string platform;     // the device's system name
  std::string os_version;   // the device's system version
  std::string language;     // first of the user defaults' "AppleLanguages"
  std::string resolution;   // screen pixels, "750x1334"
  std::string deviceid;     // the open device identifier (YWStatSharedUDID)
  std::string mccmnc;       // always ""
  std::string timezone;     // the system time zone's name
  std::string app_version;  // CFBundleShortVersionString, else CFBundleVersion, else "unknown"
  std::string sdk_version;  // kSdkVersion
  std::string devicename;   // the kernel's machine identifier (uname)
  std::string modulename;   // the device's model
  Text ifa;                 // never filled
  Text ifv;                 // the vendor identifier, from system version 6.0 on
  Text wf;                  // never filled
};

// A new environment record, filled in the SDK's order; computing deviceid
// is the runtime's first open-identifier computation. Reads the device and
// screen facts, which the host sets (if at all) before the SDK starts.
std::shared_ptr<YWStatEnv> YWStatCollectEnv();

// Whether system version `version` compares not lower than `minimum`,
// component by component as numbers ("10.3" is not lower than "6.0").
bool YWStatVersionAtLeast(const std::string& version, const std::string& minimum);

// The system time zone's name ($TZ, else /etc/timezone, else the zone that
// /etc/localtime links to, else "UTC").
std::string YWStatSystemTimeZoneName();

}  // namespace analytics

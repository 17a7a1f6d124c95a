// YWStatPasteboard — a persistent named pasteboard that the company's apps
// share for short texts, one per pasteboard type; its name is derived from
// the bundle identifier (getCompanyDomain). Any thread.
#pragma once

#include <string>

#include "analytics/YWStatTypes.h"

namespace analytics {

class YWStatPasteboard {
 public:
  // The company pasteboard's name.
  static std::string getCompanyDomain();
  // getCompanyDomain() for a given bundle identifier.
  static std::string companyDomainFor(const std::string& bundleIdentifier);
  // Stores `value` under `type` (the board is created when absent and marked
  // persistent).
  static void set(const std::string& type, const std::string& value);
  // The text stored under `type`; nil when none.
  static Text get(const std::string& type);
};

}  // namespace analytics

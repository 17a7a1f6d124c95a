/*
 * Recomputes a device's one-time codes and compares them with the one received.
 * authorisationRefusal checks the binding, then the token, then the code, and returns the first
 * reason that fails.
 */
#include "sim/authservice/DeviceCodeCheck.h"

#include <openssl/evp.h>

#include <cmath>
#include <cstdio>

namespace sim {

std::string deviceDigitCode(const std::string& timeText, const std::string& deviceId,
                            const std::string& userToken) {
  const std::string joined = timeText + deviceId + userToken;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(joined.data(), joined.size(), digest, &length, EVP_md5(), nullptr) != 1) return std::string();
  std::string code;
  // Hex letters are skipped: a digest starting 3f a2 17 90 gives 3, 2, 1, 7, 9, 0, so "321790".
  for (unsigned int i = 0; i < length && code.size() < 6; ++i) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", digest[i]);
    for (char c : {hex[0], hex[1]}) {
      if (c >= '0' && c <= '9' && code.size() < 6) code += c;
    }
  }
  // Reached with fewer than six characters only when the whole digest holds too few decimal
  // digits.
  code.resize(6, '0');
  return code;
}

bool isRecentDeviceCode(const std::string& otp, const std::string& deviceId, const std::string& userToken,
                        double now) {
  const long long second = static_cast<long long>(std::floor(now));
  // Both ends count, so 33 seconds are tried: for now = 1000.7, from 970 to 1002.
  for (long long t = second - kOtpWindowSeconds; t <= second + kOtpAheadSeconds; ++t) {
    if (deviceDigitCode(std::to_string(t), deviceId, userToken) == otp) return true;
  }
  return false;
}

std::string authorisationRefusal(const std::string& otp, const std::string& deviceId, bool bound,
                                 const UserTokenSource& tokenOf, double now) {
  if (!bound) return "device not bound to the account";
  const std::optional<std::string> token = tokenOf ? tokenOf(deviceId) : std::nullopt;
  if (!token) return "device has no user token";
  if (!isRecentDeviceCode(otp, deviceId, *token, now)) return "otp is not the device's current code";
  return std::string();
}

}  // namespace sim

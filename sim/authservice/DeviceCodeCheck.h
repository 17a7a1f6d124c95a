// The authorisation service's own check of a one-time code: the six-digit
// code that a device shows is computed from the network time, the device id
// and the user token that the security service issued for the device's "000"
// business type. The service recomputes it here (MD5 through OpenSSL, not the
// client's digest code) for every second of a recent window and accepts an
// "otp" that equals one of them.
// Pure functions; any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace sim {

// The user token of a device's "000" business type, or nothing when the
// device never had one.
using UserTokenSource = std::function<std::optional<std::string>(const std::string& deviceId)>;

// How far back a code stays good, and how far ahead of the service's clock a
// device's corrected clock may run.
inline constexpr int kOtpWindowSeconds = 30;
inline constexpr int kOtpAheadSeconds = 2;

// The device's code for `timeText` (whole seconds since 1970 as decimal
// text): the first six decimal digits of the lower-case hex MD5 of the time
// text, the device id and the token joined, "0"-padded to six.
std::string deviceDigitCode(const std::string& timeText, const std::string& deviceId,
                            const std::string& userToken);

// Whether `otp` is the device's code of a second from `now` minus the window
// to `now` plus the allowance ahead.
bool isRecentDeviceCode(const std::string& otp, const std::string& deviceId, const std::string& userToken,
                        double now);

// Why an authorisation of `deviceId` with `otp` is refused ("" when it
// passes): the account must be bound to the device, and the otp must be a
// recent code of the device's user token.
std::string authorisationRefusal(const std::string& otp, const std::string& deviceId, bool bound,
                                 const UserTokenSource& tokenOf, double now);

}  // namespace sim

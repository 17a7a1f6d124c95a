// sim::YoowaAppStandIn — the Yoowa app, as far as the app talks to it: it
// answers the "yoowa" URL scheme, reads the messages and the registration
// registry that the app leaves on the shared pasteboards, and answers a
// payment by reopening the app under its own scheme.
//
// A pay URL ("yoowa://app/<app id>/pay/?nonceStr=...&sign=...&signType=SHA1")
// is checked as the payment API would: every field present, and the sign
// equal to the MD5 signature of appid, noncestr, package, partnerid,
// prepayid and timestamp under the merchant key (signType is only a label).
// The reply "<app id>://pay/?returnKey=...&ret=<code>" goes out on a later
// turn of the main loop: ret is 0, -2 (the user cancelled) or -1 (failed, and
// always when the check fails), or no reply at all.
//
// Works with whatever URL-scheme registry is in force: in-process for tests,
// the socket registry across processes (program brenoxa-yoowa-standin).
// Main thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"

namespace sim {

class YoowaAppStandIn : public std::enable_shared_from_this<YoowaAppStandIn> {
 public:
  enum class PayOutcome { Success, Cancel, Fail, Never };

  struct Received;
  struct Options {
    std::string bundleId = "com.yoowa.app";
    std::string merchantKey;
    PayOutcome payOutcome = PayOutcome::Success;
    // Told of each URL received once it was handled, and of each URL the
    // stand-in opens in another app (e.g. for a request journal).
    std::function<void(const Received&)> onReceived;
    std::function<void(const std::string& url)> onOpen;
  };

  // One URL the app opened in the Yoowa app.
  struct Received {
    std::string url;
    std::string sourceApp;
    std::string appId;    // from the URL's path
    std::string command;  // "pay", "auth", "sendreq", "openprofile", ...
    // The query, values percent-decoded (raw where they do not decode).
    std::map<std::string, std::string> query;
    // The message the app left for "sendreq" / "sendresp" (nil otherwise).
    pf::Value message;
    pf::Data messageFile;  // the file bytes beside a message before iOS 7
    bool accepted = false;
    std::string refusal;  // why a pay request was refused
  };

  explicit YoowaAppStandIn(Options options);
  ~YoowaAppStandIn();
  YoowaAppStandIn(const YoowaAppStandIn&) = delete;
  YoowaAppStandIn& operator=(const YoowaAppStandIn&) = delete;

  // Registers the "yoowa" scheme with the registry in force.
  bool install();
  void setPayOutcome(PayOutcome outcome) { options_.payOutcome = outcome; }

  std::vector<Received> received() const { return received_; }
  std::size_t replyCount() const { return replies_.size(); }
  const std::vector<std::string>& replies() const { return replies_; }

  // The registry the apps left on "yoowa_register" (nil when none).
  pf::Value registry() const;
  // Publishes the version on "yoowa_sdk_infomation".
  void publishSdkVersion(const std::string& version);
  // Leaves `message` for `appId` (the general pasteboard when `ios7`, else
  // "yoowa_data" with `file` on "yoowa_file") and opens "<app id>://".
  bool sendMessage(const std::string& appId, const pf::Value& message, bool ios7,
                   const pf::Data& file = {});
  // Opens `url` in the app.
  bool openApp(const std::string& url);

  // The signature rule of the payment API: sorted "key=value&" of the
  // non-empty fields, then "key=<merchant key>", MD5 in upper-case hex.
  static std::string paySign(const std::map<std::string, std::string>& fields,
                             const std::string& merchantKey);

 private:
  bool handle(const std::string& url, const std::string& sourceApp);
  void handlePay(Received& r);
  void takeMessage(Received& r);

  Options options_;
  bool installed_ = false;
  std::vector<Received> received_;
  std::vector<std::string> replies_;
};

}  // namespace sim

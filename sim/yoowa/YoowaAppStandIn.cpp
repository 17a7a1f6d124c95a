/*
 * Plays the peer app that other apps reach through "yoowa" URLs. Once install() has registered the
 * scheme, each opened URL goes to handle(), which splits it into app id, command and query, then
 * checks a payment or collects a message from the pasteboards. Payment results and outgoing
 * messages both leave through openApp(). Messages travel as property lists keyed by app id. The
 * object must be owned by a shared_ptr, since the callbacks hold weak references to it.
 */
#include "sim/yoowa/YoowaAppStandIn.h"

#include <algorithm>

#include "platform/crypto/Crypto.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/PercentEncoding.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Text.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Pasteboard.h"
#include "platform/uikit/URLSchemeRegistry.h"

namespace sim {
namespace {

constexpr const char* kContent = "content";
constexpr std::size_t kMaxBytes = 32u << 20;

std::string hexUpper(const std::array<std::uint8_t, 16>& digest) {
  std::string out;
  for (auto b : digest) out += pf::text::format("%02X", b);
  return out;
}

// When decoding fails the raw text is kept, so a badly escaped field still shows up in the record.
std::string decoded(const std::string& raw) {
  auto d = pf::url::percentDecode(raw);
  return d ? *d : raw;
}

// Reads and clears a board's "content" as a property list; nil when none.
pf::Value takePlist(const std::shared_ptr<pf::Pasteboard>& board) {
  if (!board) return pf::Value();
  auto data = board->dataForPasteboardType(kContent);
  // Content over 32 MiB counts as no message and, as this returns before the clearing step, stays
  // on the board.
  if (!data || data->empty() || data->size() > kMaxBytes) return pf::Value();
  // Cleared before parsing, so content that does not parse is not read a second time.
  board->setData(pf::Data(), kContent);
  return pf::PropertyList::read(*data);
}

}  // namespace

YoowaAppStandIn::YoowaAppStandIn(Options options) : options_(std::move(options)) {}

YoowaAppStandIn::~YoowaAppStandIn() {
  // Guarded by installed_, so an object whose registration failed does not remove a scheme it does
  // not hold.
  if (installed_) pf::URLSchemeRegistry::current()->unregisterScheme("yoowa");
}

bool YoowaAppStandIn::install() {
  // A strong reference here would let the registered handler keep the object alive, and the
  // destructor that unregisters it would not run.
  std::weak_ptr<YoowaAppStandIn> weak = weak_from_this();
  installed_ = pf::URLSchemeRegistry::current()->registerScheme(
      "yoowa", options_.bundleId, [weak](const std::string& url, const std::string& source) {
        auto self = weak.lock();
        return self && self->handle(url, source);
      });
  return installed_;
}

std::string YoowaAppStandIn::paySign(const std::map<std::string, std::string>& fields,
                                     const std::string& merchantKey) {
  // The six keys are lower-case letters only, so plain byte order is the
  // API's order (digit runs never occur in them).
  std::string text;
  // The map supplies the sorted order. With a=1, an empty b and merchant key K, the digest is
  // taken over "a=1&key=K"; the merchant key comes last, outside the sorting.
  for (const auto& [key, value] : fields) {
    if (value.empty() || key == "sign" || key == "key") continue;
    text += key + "=" + value + "&";
  }
  text += "key=" + merchantKey;
  return hexUpper(pf::crypto::md5(text.data(), text.size()));
}

bool YoowaAppStandIn::handle(const std::string& url, const std::string& sourceApp) {
  Received r;
  r.url = url;
  r.sourceApp = sourceApp;
  const std::string prefix = "yoowa://app/";
  if (pf::text::startsWith(url, prefix)) {
    std::string rest = url.substr(prefix.size());
    auto slash = rest.find('/');
    r.appId = rest.substr(0, slash);
    if (slash != std::string::npos) {
      std::string tail = rest.substr(slash + 1);
      auto q = tail.find('?');
      r.command = tail.substr(0, q);
      while (!r.command.empty() && r.command.back() == '/') r.command.pop_back();
      if (q != std::string::npos) {
        std::string query = tail.substr(q + 1);
        std::size_t start = 0;
        while (start <= query.size()) {
          auto amp = query.find('&', start);
          // Items are split before decoding, so an escaped "&" or "=" stays inside its value.
          // Items without "=" are skipped, and a repeated name keeps its last value.
          std::string item = query.substr(start, amp == std::string::npos ? amp : amp - start);
          auto eq = item.find('=');
          if (eq != std::string::npos) r.query[item.substr(0, eq)] = decoded(item.substr(eq + 1));
          if (amp == std::string::npos) break;
          start = amp + 1;
        }
      }
    }
  }
  if (r.command == "pay") {
    handlePay(r);
  } else if (r.command == "sendreq" || r.command == "sendresp") {
    takeMessage(r);
    r.accepted = !r.message.isNil();
  } else {
    r.accepted = !r.appId.empty();
  }
  if (options_.onReceived) options_.onReceived(r);
  received_.push_back(std::move(r));
  // True even for a refused request: the URL was handled, and the outcome is in the record.
  return true;
}

void YoowaAppStandIn::takeMessage(Received& r) {
  pf::Value all = takePlist(pf::Pasteboard::general());
  // The general board is tried first; the named boards serve when it holds nothing for this app
  // id. That first look already clears the general board's content, whoever it was meant for.
  if (!all.isDictionary() || all.get(r.appId).isNil()) {
    all = takePlist(pf::Pasteboard::withName("yoowa_data", false));
    if (auto file = pf::Pasteboard::withName("yoowa_file", false)) {
      auto bytes = file->dataForPasteboardType(kContent);
      if (bytes && bytes->size() <= kMaxBytes) r.messageFile = *bytes;
      // Emptied even when the bytes were too large to take, so a later message cannot pick up an
      // old file.
      file->setData(pf::Data(), kContent);
    }
  }
  if (all.isDictionary()) r.message = all.get(r.appId);
}

void YoowaAppStandIn::handlePay(Received& r) {
  static const char* kFields[] = {"nonceStr", "package", "partnerId", "prepayId",
                                  "timeStamp", "sign", "signType"};
  // The first missing or empty field in this order becomes the refusal. Testing count() first
  // keeps operator[] from adding empty entries to the recorded query.
  for (const char* f : kFields) {
    if (r.query.count(f) == 0 || r.query[f].empty()) {
      r.refusal = std::string("missing ") + f;
      break;
    }
  }
  if (r.refusal.empty() && r.appId.empty()) r.refusal = "no app id";
  if (r.refusal.empty()) {
    // The signature covers lower-case names, while the URL carries mixed-case ones, hence the
    // renaming. The app id comes from the URL's path, not its query.
    std::map<std::string, std::string> signed_{
        {"appid", r.appId},
        {"noncestr", r.query["nonceStr"]},
        {"package", r.query["package"]},
        {"partnerid", r.query["partnerId"]},
        {"prepayid", r.query["prepayId"]},
        {"timestamp", r.query["timeStamp"]}};
    // The comparison is exact, so a correct digest in lower-case hex is refused too.
    if (paySign(signed_, options_.merchantKey) != r.query["sign"]) r.refusal = "bad signature";
  }
  r.accepted = r.refusal.empty();
  if (r.appId.empty()) return;  // nobody to answer
  int ret;
  // A refused request is answered as Fail (-1) whatever outcome is configured; payOutcome counts
  // for accepted ones, and Never sends no reply.
  switch (r.accepted ? options_.payOutcome : PayOutcome::Fail) {
    case PayOutcome::Success: ret = 0; break;
    case PayOutcome::Cancel: ret = -2; break;
    case PayOutcome::Fail: ret = -1; break;
    case PayOutcome::Never:
    default: return;
  }
  // Ties the reply to its request: prepayId "p1" and nonceStr "n2" give the MD5 of "p1n2", joined
  // without a separator.
  std::string key = r.query["prepayId"] + r.query["nonceStr"];
  std::string returnKey = hexUpper(pf::crypto::md5(key.data(), key.size()));
  std::string reply = pf::text::format("%s://pay/?returnKey=%s&ret=%d", r.appId.c_str(),
                                       returnKey.c_str(), ret);
  std::weak_ptr<YoowaAppStandIn> weak = weak_from_this();
  // Queued so that the reply is not opened from inside the call that delivered the request. If the
  // object is gone by then, the reply is dropped.
  pf::dispatch::async(pf::dispatch::mainQueue(), [weak, reply] {
    if (auto self = weak.lock()) self->openApp(reply);
  });
}

// Unlike takePlist(), this leaves the board's content in place, so it can be read repeatedly.
pf::Value YoowaAppStandIn::registry() const {
  auto board = pf::Pasteboard::withName("yoowa_register", false);
  if (!board) return pf::Value();
  auto data = board->dataForPasteboardType(kContent);
  if (!data || data->size() > kMaxBytes) return pf::Value();
  return pf::PropertyList::read(*data);
}

void YoowaAppStandIn::publishSdkVersion(const std::string& version) {
  auto board = pf::Pasteboard::withName("yoowa_sdk_infomation", true);
  pf::Value info = pf::Value::dictionary({{"version", pf::Value(version)}});
  board->setData(pf::PropertyList::write(info, pf::PlistFormat::Binary), kContent);
}

bool YoowaAppStandIn::sendMessage(const std::string& appId, const pf::Value& message, bool ios7,
                                  const pf::Data& file) {
  pf::Value all = pf::Value::dictionary({{appId, message}});
  pf::Data bytes = pf::PropertyList::write(all, pf::PlistFormat::Binary);
  if (bytes.empty()) return false;
  // Mirrors the two routes takeMessage() reads. The general board carries no file; on the other
  // route the file is written even when empty, replacing one left by an earlier message.
  if (ios7) {
    pf::Pasteboard::general()->setData(bytes, kContent);
  } else {
    pf::Pasteboard::withName("yoowa_data", true)->setData(bytes, kContent);
    pf::Pasteboard::withName("yoowa_file", true)->setData(file, kContent);
  }
  return openApp(appId + "://");
}

bool YoowaAppStandIn::openApp(const std::string& url) {
  // Recorded before the open is tried, so replies_ also holds URLs that failed to open.
  replies_.push_back(url);
  if (options_.onOpen) options_.onOpen(url);
  return pf::URLSchemeRegistry::current()->open(url, options_.bundleId);
}

}  // namespace sim

/*
 * Frames event texts, posts them and reads the answers. sendEvent screens one event and passes its
 * text to send, which queues YWStatSendRequestBlock on the serial queue; that joins the texts, has
 * nsRequest do the exchange, answers the callback and passes the reply to applyReply. nsRequest
 * relies on buildBody for the outgoing bytes and readReply for the incoming ones. The URL and
 * time-out are read at each exchange, so a change also reaches uploads already queued.
 */
#include "analytics/YWStatDispatcher.h"

#include <cstdlib>
#include <ctime>
#include <exception>
#include <typeinfo>

#include "analytics/YWStatConfig.h"
#include "analytics/YWStatDataConfig.h"
#include "analytics/YWStatEvent.h"
#include "analytics/YWStatHelper.h"
#include "analytics/YWStatRuntime.h"
#include "analytics/internal/Log.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/Settings.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/URL.h"
#include "platform/net/URLConnection.h"
#include "platform/net/URLRequest.h"
#include "platform/net/URLResponse.h"

namespace analytics {
namespace {

constexpr double kDefaultTimeoutSeconds = 10;

// Whether `text` holds "rc4" in any letter case.
bool namesRC4(const std::string& text) {
  // Adding to i instead of subtracting from size() matters: for a text shorter than three bytes
  // the unsigned subtraction would wrap to a huge bound.
  for (std::size_t i = 0; i + 3 <= text.size(); ++i) {
    if ((text[i] == 'r' || text[i] == 'R') && (text[i + 1] == 'c' || text[i + 1] == 'C') &&
        text[i + 2] == '4') {
      return true;
    }
  }
  return false;
}

}  // namespace

YWStatDispatcher& YWStatDispatcher::getInstance() { return YWStatRuntime::current().dispatcher(); }

YWStatDispatcher::YWStatDispatcher(YWStatRuntime& runtime)
    : runtime_(runtime), taskQueue_(pf::dispatch::createSerialQueue("HttpDispatcher")) {}

// Only an unset URL falls back to the built-in one; a set text is returned unchecked, and
// nsRequest gives up if it does not parse.
std::string YWStatDispatcher::reportURL() const {
  if (Text url = runtime_.config().statReportURL()) return *url;
  return pf::Settings::string(kYWStatReportURLSetting);
}

std::chrono::duration<double> YWStatDispatcher::timeout() const {
  const pf::Value value = pf::Settings::value(kYWStatReportTimeoutSetting);
  double seconds = kDefaultTimeoutSeconds;
  if (value.isNumber()) {
    seconds = value.doubleValue();
  } else if (value.isString()) {
    // An environment override is a text.
    const std::string text = value.string();
    char* end = nullptr;
    const double parsed = std::strtod(text.c_str(), &end);
    // The whole text must be a number: "2.5" is taken, while "15s" stops at the s and leaves the
    // default, as does a text with no digits.
    if (end && end != text.c_str() && *end == '\0') seconds = parsed;
  }
  // Written as a negation so that NaN, for which every comparison is false, also falls back to the
  // default along with zero and negative values.
  if (!(seconds > 0)) seconds = kDefaultTimeoutSeconds;
  return std::chrono::duration<double>(seconds);
}

void YWStatDispatcher::sendEvent(const std::shared_ptr<YWStatEvent>& event, Callback callback) {
  if (!event) return;
  const std::string text = event->toJsonString();
  const std::size_t length = pf::text::utf16Length(text);
  // With a limit of 100, an event of 100 units is sent and one of 101 is dropped; type 3 is
  // exempt. The callback then runs on the caller's thread, before sendEvent returns.
  if (length > runtime_.config().maxReportEventLength() && event->getType() != 3) {
    internal::debugLogf("[ERROR]Too large event content length to report:%lu",
                        static_cast<unsigned long>(length));
    if (callback) callback(true);
    return;
  }
  // An event that could not be encoded has nothing to send.
  if (text.empty()) return;
  send({text}, std::move(callback));
}

void YWStatDispatcher::send(std::vector<std::string> texts, Callback callback) {
  if (texts.empty()) return;
  // The task owns the texts and the callback but holds a plain `this`, so the dispatcher must
  // outlive its queued uploads.
  pf::dispatch::async(taskQueue_, [this, texts = std::move(texts), callback = std::move(callback)] {
    YWStatSendRequestBlock(texts, *this, callback);
  });
}

bool YWStatDispatcher::buildBody(std::string_view json, std::string& body,
                                 std::string& contentEncoding) {
  body.clear();
  if (json.size() < kYWStatGzipThreshold) {
    body.assign(json);
    contentEncoding = "rc4";
  } else {
    // The length has to fit the four-byte prefix written below.
    if (json.size() > 0xFFFFFFFFu) return false;
    const auto length = static_cast<std::uint32_t>(json.size());
    body.reserve(json.size() / 4 + 64);
    // The prefix holds the size before compression, highest byte first: 300 bytes of JSON give 00
    // 00 01 2C.
    body.push_back(static_cast<char>(length >> 24));
    body.push_back(static_cast<char>(length >> 16));
    body.push_back(static_cast<char>(length >> 8));
    body.push_back(static_cast<char>(length));
    if (YWStatHelper::GZip(json, &body) != 0) {
      internal::debugLog("Failed to gzip data.");
      return false;
    }
    contentEncoding = "rc4,gzip";
  }
  // Comes last because the cipher covers the whole body, length prefix included.
  if (!YWStatHelper::ChiperRC4(body)) {
    internal::debugLog("[ERROR]No key to encipher stat events with.");
    return false;
  }
  return true;
}

// Blocks the calling thread for the exchange, which is why uploads run on the dispatcher's own
// queue.
bool YWStatDispatcher::nsRequest(const std::string& json,
                                 std::optional<std::string>* responseData) {
  internal::debugLog("Send stat events to access server.");
  const std::optional<pf::URL> url = pf::URL::parse(reportURL());
  if (!url) {
    internal::debugLog("[ERROR]Invalid stat report URL.");
    return false;
  }
  pf::net::URLRequest request(*url, pf::net::CachePolicy::UseProtocolCachePolicy, timeout());
  request.setHTTPMethod("POST");
  // The server takes exactly these fields: no cookies of other loads.
  request.setHTTPShouldHandleCookies(false);
  request.setValue("keep-alive", "Connection");
  request.setValue("json", "Content-Type");
  std::string body;
  std::string encoding;
  // Built before the header is set, since the body's size decides which encoding is named.
  if (!buildBody(json, body, encoding)) return false;
  request.setValue(encoding, "Content-Encoding");
  request.setHTTPBody(std::move(body));

  std::optional<pf::net::URLResponse> response;
  pf::ErrorPtr error;
  std::optional<std::string> reply =
      pf::net::URLConnection::sendSynchronousRequest(request, &response, &error);
  if (error || !response) {
    internal::debugLogf("Failed to send request for reason:%s",
                        error ? error->description().c_str() : "no response");
    return false;
  }
  // Any other status is a failure, including other 2xx codes such as 204.
  if (response->statusCode() != 200) {
    internal::debugLogf("Receive invalid response:%ld", static_cast<long>(response->statusCode()));
    if (reply && !reply->empty()) internal::debugLogf("[ERROR]%s", reply->c_str());
    return false;
  }
  std::optional<std::string> read =
      readReply(response->valueForHTTPHeaderField("Content-Encoding"), std::move(reply));
  if (read) {
    internal::debugLogf("Report response content is %s with length:%lu", read->c_str(),
                        static_cast<unsigned long>(read->size()));
  }
  if (responseData) *responseData = std::move(read);
  return true;
}

std::optional<std::string> YWStatDispatcher::readReply(
    const std::optional<std::string>& contentEncoding, std::optional<std::string> body) {
  if (!body || body->empty()) return std::nullopt;
  // RC4 is symmetric, so the call that enciphers a request also deciphers a reply.
  if (contentEncoding && namesRC4(*contentEncoding)) YWStatHelper::ChiperRC4(*body);
  return body;
}

// Runs after the upload has been answered, so a reply that does not parse is logged and does not
// turn the success into a failure.
void YWStatDispatcher::applyReply(const std::string& reply, YWStatDataConfigHolder* holder) {
  pf::ErrorPtr error;
  pf::Value message = pf::JSONSerialization::read(reply, &error);
  if (error) {
    internal::debugLogf("Decode JSON error :%s", error->description().c_str());
    return;
  }
  if (!message.isDictionary()) return;
  // The check spares writing the whole message out as JSON when logging is off.
  if (internal::debugLogging()) {
    internal::debugLogf("online cfg is %s", pf::JSONSerialization::write(message).c_str());
  }
  if (holder) holder->updateOnlineConfig(message);
}

void YWStatSendRequestBlock(const std::vector<std::string>& texts, YWStatDispatcher& dispatcher,
                            const YWStatDispatcher::Callback& callback) {
  bool answered = false;
  auto answer = [&](bool sent) {
    // Set before the callback runs: if the callback itself throws, the handlers below see it as
    // answered and do not call it twice.
    answered = true;
    if (callback) callback(sent);
  };
  try {
    // Two brackets, plus each text and a comma: texts of 10 and 20 bytes reserve 2 + 11 + 21 = 34,
    // one more than the 33 used.
    std::size_t size = 2;
    for (const std::string& text : texts) size += text.size() + 1;
    std::string json;
    json.reserve(size);
    json += '[';
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (i) json += ',';
      // Inserted as it stands, without quoting, so each text must already be valid JSON.
      json += texts[i];
    }
    json += ']';
    std::optional<std::string> reply;
    if (!dispatcher.nsRequest(json, &reply)) {
      answer(false);
      return;
    }
    internal::debugLog("Send stat request success");
    answer(true);
    if (reply) YWStatDispatcher::applyReply(*reply, dispatcher.runtime().configHolder());
  } catch (const std::exception& e) {
    internal::debugLogf("Caught %s%s", typeid(e).name(), e.what());
    if (!answered) answer(false);
  } catch (...) {
    internal::debugLog("Caught an unknown exception");
    if (!answered) answer(false);
  }
}

std::string YWStatDispatcher::GetCurTime() {
  const double now = pf::Clock::now();
  const auto whole = static_cast<std::time_t>(now);
  // The fraction is cut, not rounded: .3456 gives 345. The clamp keeps the field within three
  // digits, and a time before the epoch, whose fraction is negative, gets 0.
  int millis = static_cast<int>((now - static_cast<double>(whole)) * 1000);
  if (millis < 0) millis = 0;
  if (millis > 999) millis = 999;
  std::tm tm{};
  // Fills a local struct, unlike localtime, whose shared result another thread could overwrite.
  localtime_r(&whole, &tm);
  return pf::text::format("%04d/%02d/%02d %02d:%02d:%02d:%03d", tm.tm_year + 1900, tm.tm_mon + 1,
                          tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
}

std::vector<std::string> YWStatDispatcher::splitSpeedString(const std::string& text) {
  std::vector<std::string> urls;
  std::size_t start = 0;
  // start may equal size() after a trailing ';', which yields an empty entry that is skipped;
  // after the last entry it is size() + 1 and the loop ends.
  while (start <= text.size()) {
    std::size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    std::string entry = text.substr(start, end - start);
    if (!entry.empty()) {
      for (char& c : entry) {
        if (c == ',') c = ':';
      }
      urls.push_back("http://" + entry);
    }
    start = end + 1;
  }
  return urls;
}

}  // namespace analytics

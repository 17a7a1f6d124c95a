// YWStatDispatcher — uploads analytics events to the collection server. The
// events' JSON texts go out as one JSON array J, gzip-compressed behind a
// 4-byte big-endian length from 256 bytes on, every body RC4-enciphered,
// posted with exactly "Connection: keep-alive", "Content-Type: json" and
// "Content-Encoding: rc4" (or "rc4,gzip"). Status 200 is success; a reply
// body is deciphered when its "Content-Encoding" names rc4 and, when it is a
// JSON object, applied as online configuration.
//
// The wire format is the collection server's: RC4 here is framing, not
// protection. The URL is `statReportURL` of the settings, else the setting
// "YWStatReportURL"; an https URL is verified as every pf_net load is.
//
// Threads: sendEvent and send run on the caller's thread; each upload runs
// on the serial queue "HttpDispatcher", one at a time, and its completion
// runs there too, exactly once, before the reply is applied.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Dispatch.h"

namespace analytics {

class YWStatRuntime;
class YWStatEvent;
class YWStatDataConfigHolder;

// The built-in collection URL and the upload's time-out in seconds (default 10).
inline constexpr const char* kYWStatReportURLSetting = "YWStatReportURL";
inline constexpr const char* kYWStatReportTimeoutSetting = "YWStatReportTimeout";
// Bodies from this many bytes on are compressed.
inline constexpr std::size_t kYWStatGzipThreshold = 256;

class YWStatDispatcher {
 public:
  using Callback = std::function<void(bool sent)>;

  // The current runtime's dispatcher.
  static YWStatDispatcher& getInstance();

  explicit YWStatDispatcher(YWStatRuntime& runtime);
  YWStatDispatcher(const YWStatDispatcher&) = delete;
  YWStatDispatcher& operator=(const YWStatDispatcher&) = delete;

  // Does nothing.
  void close() {}

  // Uploads one event. A non-error event longer than maxReportEventLength
  // (UTF-16 units) is answered YES at once and never sent, so that the caller
  // drops it; an event with no text is never answered.
  void sendEvent(const std::shared_ptr<YWStatEvent>& event, Callback callback);
  // Queues the upload of the texts, in order, as one array; an empty list
  // does nothing and is never answered.
  void send(std::vector<std::string> texts, Callback callback);
  // One exchange of the body J (the JSON array text): framed, posted, and
  // true when the server answered 200, with the (deciphered) reply bytes in
  // `*responseData` (nullopt for an empty reply).
  bool nsRequest(const std::string& json, std::optional<std::string>* responseData);

  // The body that goes on the wire for J, and its "Content-Encoding"; false
  // when it cannot be made (gzip failure, no key).
  static bool buildBody(std::string_view json, std::string& body, std::string& contentEncoding);

  // A 200 reply's bytes as the server meant them: deciphered when its
  // "Content-Encoding" holds "rc4" in any letter case (never decompressed);
  // nullopt for no body or an empty one.
  static std::optional<std::string> readReply(const std::optional<std::string>& contentEncoding,
                                              std::optional<std::string> body);
  // Applies a reply: a JSON object is online configuration for `holder`
  // (none: nothing applies); anything else changes nothing.
  static void applyReply(const std::string& reply, YWStatDataConfigHolder* holder);

  // The local time as "yyyy/MM/dd HH:mm:ss:SSS".
  static std::string GetCurTime();
  // "a,1;;b,2" -> {"http://a:1", "http://b:2"}: one URL per non-empty entry.
  static std::vector<std::string> splitSpeedString(const std::string& text);

  const pf::dispatch::QueuePtr& taskQueue() const { return taskQueue_; }
  YWStatRuntime& runtime() const { return runtime_; }
  // The URL uploads go to now.
  std::string reportURL() const;
  std::chrono::duration<double> timeout() const;

 private:
  YWStatRuntime& runtime_;
  const pf::dispatch::QueuePtr taskQueue_;
};

// The upload task (on "HttpDispatcher"): J from `texts`, one exchange, the
// completion, then the reply applied. A failure before the exchange's answer
// answers NO; once answered, nothing calls the completion again.
void YWStatSendRequestBlock(const std::vector<std::string>& texts, YWStatDispatcher& dispatcher,
                            const YWStatDispatcher::Callback& callback);

}  // namespace analytics

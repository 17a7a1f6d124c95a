/*
 * Runs an HTTP endpoint that takes analytics reports, checks them strictly and keeps them for
 * inspection. The handler set up in start() passes each request through decode() (headers, RC4,
 * gzip) and checkEvents() (JSON shape), then answers 400 with the reason or follows the current
 * ReplyPlan. It shares State with the public methods: settings are copied out under the mutex,
 * results are stored under it, and waiters are notified. setReply() divides the work, as stalls
 * and dropped connections are faults set on the server while the other plans are carried out in
 * the handler.
 */
#include "sim/analytics/AnalyticsCollector.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <set>

#include "platform/foundation/JSONSerialization.h"
#include "sim/journal/RequestJournal.h"
#include "platform/foundation/Mutex.h"

namespace sim {
namespace {

// The limit binds both ways in decode(): 255 bytes must come uncompressed, 256 must come
// compressed.
constexpr std::size_t kGzipFrom = 256;

std::string lower(std::string text) {
  // The cast to unsigned char is needed because tolower() is undefined for negative values, which
  // bytes from 0x80 up can be.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The one gzip member of `stream`, inflated; false when it is damaged, ends
// short, or anything follows it.
bool inflateMember(const std::string& stream, std::size_t expected, std::string& out,
                   std::string& reason) {
  z_stream zs{};
  // Adding 16 to the window bits makes zlib accept only the gzip wrapper, with its header and
  // checksum; 15 allows the largest window.
  if (inflateInit2(&zs, 16 + 15) != Z_OK) {
    reason = "inflate could not start";
    return false;
  }
  // The output gets exactly the announced size, so a stream cannot make it grow. On failure `out`
  // may hold partial data padded with zeros.
  out.assign(expected, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  zs.avail_in = static_cast<uInt>(stream.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  // One call is enough, as all input is present and the output should fit; a complete stream, even
  // one that fills the buffer exactly, ends in Z_STREAM_END.
  int rc = inflate(&zs, Z_FINISH);
  // Z_BUF_ERROR with the output full is reported as too long; with room left it falls through to
  // "damaged or ends short".
  if (rc == Z_BUF_ERROR && zs.avail_out == 0) {
    // More than announced: see how much more, for the reason.
    char spare[256];
    zs.next_out = reinterpret_cast<Bytef*>(spare);
    zs.avail_out = sizeof spare;
    inflate(&zs, Z_FINISH);
    reason = "the gzip stream inflates past the announced length";
    inflateEnd(&zs);
    return false;
  }
  const std::size_t produced = zs.total_out;
  const uInt left = zs.avail_in;
  inflateEnd(&zs);
  if (rc != Z_STREAM_END) {
    reason = "the gzip stream is damaged or ends short";
    return false;
  }
  // Inflation stops at the end of the first member, so a second member or padding shows up as
  // unread input.
  if (left != 0) {
    reason = "bytes follow the gzip member";
    return false;
  }
  // Only a shorter result gets this far, such as 280 bytes where 300 were announced.
  if (produced != expected) {
    reason = "the length prefix does not match the inflated length";
    return false;
  }
  return true;
}

bool isText(const pf::Value& v) { return v.isString(); }
bool isInt(const pf::Value& v) { return v.isInteger(); }

// Checks the fields common to all events, then those its type requires, and stops at the first
// failure with `reason` set. Extra keys are not an error.
bool checkEvent(const pf::Value& event, std::string& reason) {
  if (!event.isDictionary()) {
    reason = "an element is not an object";
    return false;
  }
  for (const char* key : {"ts", "si", "idx", "et"}) {
    if (!isInt(event.get(key))) {
      reason = std::string("\"") + key + "\" is not an integer";
      return false;
    }
  }
  if (!isText(event.get("mid"))) {
    reason = "\"mid\" is not a text";
    return false;
  }
  // Writes the reason only on failure; as the calls are chained with && or ||, the first bad key
  // is the one named.
  auto need = [&](const char* key, bool ok, const char* kind) {
    if (!ok) reason = std::string("\"") + key + "\" is not " + kind;
    return ok;
  };
  const std::int64_t type = event.get("et").integerValue();
  switch (type) {
    case 1:
      return need("pi", isText(event.get("pi")), "a text") &&
             need("du", isInt(event.get("du")) && event.get("du").integerValue() >= 1,
                  "an integer of at least 1");
    case 2:
      return need("ev", event.get("ev").isDictionary(), "an object") &&
             need("cfg", event.get("cfg").isDictionary(), "an object");
    case 3: {
      if (!need("er", isText(event.get("er")), "a text") ||
          !need("ea", isInt(event.get("ea")), "an integer")) {
        return false;
      }
      // errkv is JSON inside a text, so it is parsed a second time: the text "{\"a\":1}" passes, a
      // nested object does not.
      const pf::Value errkv = event.get("errkv");
      return need("errkv",
                  errkv.isString() && pf::JSONSerialization::read(errkv.string()).isDictionary(),
                  "a text holding an object");
    }
    case 1000:
      return need("ei", isText(event.get("ei")), "a text");
    case 1002:
      return need("na", isText(event.get("na")), "a text");
    // These types are known but need nothing beyond the common fields.
    case 1001:
    case 1003:
    case 1004:
      return true;
    default:
      reason = "unknown event type " + std::to_string(type);
      return false;
  }
}

}  // namespace

// Held by shared_ptr so that a running handler can keep it alive. `key` has no guard because it is
// set before the route exists and not changed afterwards.
struct AnalyticsCollector::State {
  std::string key;
  mutable pf::Mutex mutex;
  mutable pf::CondVar cv;
  ReplyPlan plan PF_GUARDED_BY(mutex);
  std::vector<Received> received PF_GUARDED_BY(mutex);
  std::vector<pf::Value> events PF_GUARDED_BY(mutex);
  std::shared_ptr<RequestJournal> journal PF_GUARDED_BY(mutex);
};

// Encrypts and decrypts alike, since RC4 XORs the data with a keystream. It works in place and
// starts the keystream afresh on each call, so a body must be passed whole. An empty key leaves
// the data as it is.
void AnalyticsCollector::rc4(const std::string& key, std::string& data) {
  if (key.empty()) return;
  unsigned char s[256];
  for (int i = 0; i < 256; ++i) s[i] = static_cast<unsigned char>(i);
  for (int i = 0, j = 0; i < 256; ++i) {
    // The key repeats to cover 256 steps: with 5 bytes, step 7 uses key[2].
    j = (j + s[i] + static_cast<unsigned char>(key[static_cast<std::size_t>(i) % key.size()])) & 255;
    std::swap(s[i], s[j]);
  }
  int i = 0, j = 0;
  for (char& c : data) {
    i = (i + 1) & 255;
    j = (j + s[i]) & 255;
    std::swap(s[i], s[j]);
    c = static_cast<char>(static_cast<unsigned char>(c) ^ s[(s[i] + s[j]) & 255]);
  }
}

// Undoes the sender's steps in reverse: headers first, then RC4, then the length prefix and gzip.
// It returns false at the first problem with `reason` set; `json` is complete only on true.
bool AnalyticsCollector::decode(const RecordedRequest& request, const std::string& key,
                                std::string& json, std::string& reason) {
  // "Accept-Encoding" is the phone's URL loading's own ("gzip, deflate").
  static const auto& kAllowed = *new std::set<std::string>{"host", "content-length", "connection",
                                                           "content-type", "content-encoding", "accept-encoding"};
  std::set<std::string> seen;
  for (const auto& [name, value] : request.headers) {
    const std::string n = lower(name);
    if (!kAllowed.count(n)) {
      reason = "unexpected header field " + name;
      return false;
    }
    if (n == "accept-encoding" && value != "gzip, deflate") {
      reason = "unexpected Accept-Encoding " + value;
      return false;
    }
    // Names are compared in lower case, so "Host" and "host" count as the same field given twice.
    if (!seen.insert(n).second) {
      reason = "header field " + name + " given twice";
      return false;
    }
  }
  // Unknown and repeated names were refused above, so equal sizes prove that each allowed field is
  // present. The header() results below are dereferenced on that basis.
  if (seen.size() != kAllowed.size()) {
    reason = "a header field is missing";
    return false;
  }
  if (*request.header("Connection") != "keep-alive") {
    reason = "Connection is not keep-alive";
    return false;
  }
  if (*request.header("Content-Type") != "json") {
    reason = "Content-Type is not json";
    return false;
  }
  const std::string encoding = *request.header("Content-Encoding");
  if (encoding != "rc4" && encoding != "rc4,gzip") {
    reason = "Content-Encoding is neither rc4 nor rc4,gzip";
    return false;
  }
  // A copy, because rc4() overwrites its argument and the request is const.
  std::string body = request.body;
  rc4(key, body);
  if (encoding == "rc4") {
    if (body.size() >= kGzipFrom) {
      reason = "an uncompressed body of 256 bytes or more";
      return false;
    }
    json = std::move(body);
    return true;
  }
  if (body.size() < 4) {
    reason = "no length prefix";
    return false;
  }
  // The prefix is big-endian and lies inside the encrypted part: 00 00 01 2C announces 300 bytes.
  // The casts keep bytes from 0x80 up from being sign-extended.
  const std::size_t length = (std::size_t{static_cast<unsigned char>(body[0])} << 24) |
                              (std::size_t{static_cast<unsigned char>(body[1])} << 16) |
                              (std::size_t{static_cast<unsigned char>(body[2])} << 8) |
                              std::size_t{static_cast<unsigned char>(body[3])};
  if (length < kGzipFrom) {
    reason = "a compressed body announcing fewer than 256 bytes";
    return false;
  }
  // Checked before inflateMember() allocates the announced size; exactly 64 MiB still passes.
  if (length > (64u << 20)) {
    reason = "an announced length past 64 MiB";
    return false;
  }
  return inflateMember(body.substr(4), length, json, reason);
}

// All or nothing: events collect in `found` and are appended only when every one has passed, so a
// bad element leaves `events` untouched.
bool AnalyticsCollector::checkEvents(const std::string& json, std::vector<pf::Value>& events,
                                     std::string& reason) {
  pf::ErrorPtr error;
  const pf::Value array = pf::JSONSerialization::read(json, &error);
  if (error || !array.isArray()) {
    reason = "the body is not a JSON array";
    return false;
  }
  if (array.count() == 0) {
    reason = "no events";
    return false;
  }
  std::vector<pf::Value> found;
  for (std::size_t i = 0; i < array.count(); ++i) {
    if (!checkEvent(array.at(i), reason)) {
      // Puts the zero-based position in front, as in: event 2: "ts" is not an integer.
      reason = "event " + std::to_string(i) + ": " + reason;
      return false;
    }
    found.push_back(array.at(i));
  }
  events.insert(events.end(), found.begin(), found.end());
  return true;
}

std::unique_ptr<AnalyticsCollector> AnalyticsCollector::start(Options options) {
  std::unique_ptr<AnalyticsCollector> collector(new AnalyticsCollector());
  collector->state_ = std::make_shared<State>();
  collector->state_->key = std::move(options.key);
  collector->server_ = HttpServer::start(options.port);
  // The handler holds State weakly, so the route does not keep it alive; a request that comes
  // after State is gone gets 503.
  std::weak_ptr<State> weak = collector->state_;
  collector->server_->route("POST", kReportPath, [weak](const RecordedRequest& request) {
    Reply reply;
    std::shared_ptr<State> state = weak.lock();
    if (!state) {
      reply.status = 503;
      return reply;
    }
    Received r;
    r.encoding = request.header("Content-Encoding").value_or("");
    r.bodySize = request.body.size();
    std::vector<pf::Value> events;
    // checkEvents() runs only on a decoded body. After any refusal `events` is still empty, so the
    // insert further down adds nothing.
    r.accepted = decode(request, state->key, r.json, r.reason) &&
                 checkEvents(r.json, events, r.reason);
    ReplyPlan plan;
    std::shared_ptr<RequestJournal> journal;
    {
      // Plan and journal are copied so that journalling and building the reply run without the
      // mutex; a setReply() from here on affects later requests only.
      pf::MutexLock lock(state->mutex);
      plan = state->plan;
      journal = state->journal;
    }
    if (journal) {
      journal->record({"analytics-collector", "POST", kReportPath, request.query,
                       r.accepted ? r.json : "refused: " + r.reason});
    }
    if (!r.accepted) {
      reply.status = 400;
      reply.body = r.reason;
    } else {
      using Kind = ReplyPlan::Kind;
      switch (plan.kind) {
        // Stall and Drop take effect through the server fault from setReply(), so here they leave
        // the reply as Empty does.
        case Kind::Empty:
        case Kind::Stall:
        case Kind::Drop:
          break;
        case Kind::Object:
          reply.body = plan.object;
          // An empty encoding sends the object unencrypted and without the header. Any other value
          // is copied into the header and the body is RC4-encrypted; nothing is compressed here,
          // whatever the value says.
          if (!plan.encoding.empty()) {
            rc4(state->key, reply.body);
            reply.headers.emplace_back("Content-Encoding", plan.encoding);
          }
          break;
        case Kind::Garbage:
          // The explicit length of 12 is needed because the first byte is zero, where a plain C
          // string would end.
          reply.body = std::string("\x00\xff\x13{not json", 12);
          rc4(state->key, reply.body);
          reply.headers.emplace_back("Content-Encoding", "rc4");
          break;
        case Kind::Array:
          // Valid JSON, but an array where Kind::Object sends plan.object.
          reply.body = "[{\"cfg\":{}}]";
          rc4(state->key, reply.body);
          reply.headers.emplace_back("Content-Encoding", "rc4");
          break;
        case Kind::ServerError:
          reply.status = 500;
          reply.body = "collector busy";
          break;
      }
    }
    {
      pf::MutexLock lock(state->mutex);
      // Refused reports are stored too, with their reason. This happens before the reply is
      // returned, so a waiter can wake before the client has its answer.
      state->received.push_back(std::move(r));
      state->events.insert(state->events.end(), events.begin(), events.end());
    }
    state->cv.notifyAll();
    return reply;
  });
  return collector;
}

AnalyticsCollector::~AnalyticsCollector() { stop(); }

void AnalyticsCollector::stop() {
  // server_ is still null if HttpServer::start() throws, and the destructor comes through here
  // then too.
  if (server_) server_->stop();
}

std::string AnalyticsCollector::reportURL() const { return server_->url(kReportPath); }

// The plan and the server fault change in two steps, not atomically, so set the reply before
// sending the request it is meant for.
void AnalyticsCollector::setReply(const ReplyPlan& plan) {
  {
    pf::MutexLock lock(state_->mutex);
    state_->plan = plan;
  }
  if (plan.kind == ReplyPlan::Kind::Stall) {
    Fault fault;
    fault.delay = plan.stall;
    server_->setFault(kReportPath, fault);
  } else if (plan.kind == ReplyPlan::Kind::Drop) {
    Fault fault;
    fault.dropConnection = true;
    server_->setFault(kReportPath, fault);
  } else {
    // Removes what an earlier Stall or Drop plan left behind; otherwise it would go on affecting
    // replies.
    server_->clearFault(kReportPath);
  }
}

std::vector<AnalyticsCollector::Received> AnalyticsCollector::received() const {
  pf::MutexLock lock(state_->mutex);
  return state_->received;
}

std::vector<pf::Value> AnalyticsCollector::events() const {
  pf::MutexLock lock(state_->mutex);
  return state_->events;
}

// Counts accepted events, not requests: one report with three events adds three, a refused one
// adds none. False means the timeout passed first.
bool AnalyticsCollector::waitForEvents(std::size_t count, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  pf::MutexLock lock(state_->mutex);
  while (!(state_->events.size() >= count)) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= left.zero()) return false;
    state_->cv.waitFor(state_->mutex, left);
  }
  return true;
}

void AnalyticsCollector::setJournal(std::shared_ptr<RequestJournal> journal) {
  pf::MutexLock lock(state_->mutex);
  state_->journal = std::move(journal);
}

}  // namespace sim

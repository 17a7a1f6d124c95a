// The crash collection stand-in's server: its route, reply, switches,
// record and journal. The request's checks are in ZodCollectorRequest.cpp.
#include "sim/zodcollect/ZodCollector.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>
#include <stdexcept>

#include "platform/foundation/Clock.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Value.h"
#include "sim/journal/RequestJournal.h"
#include "sim/zodcollect/internal/CollectTlv.h"
#include "platform/foundation/Mutex.h"

namespace sim {
namespace {

using TextMap = std::map<std::string, std::string>;

// Compresses the input in one call to a complete gzip member. Adding 16 to the window bits makes
// zlib write a gzip header and trailer instead of its own.
std::string gzipOne(const std::string& in) {
  z_stream zs{};
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflate could not start");
  }
  // deflateBound gives the worst-case size, so a single deflate with Z_FINISH has room to end the
  // stream. The string is cut to the real length afterwards.
  std::string out(deflateBound(&zs, static_cast<uLong>(in.size())), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  // Checked after deflateEnd, so zlib's state is freed on the failure path too.
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return out;
}

// ---- the reply ----

// The reply header (zod.ResponsePkg) as a struct at tag 0: result, command,
// the sealed body when there is one, then what the plan sets.
std::string replyHeader(const ZodCollector::ReplyPlan& plan, std::int8_t result, std::int32_t cmd,
                        const std::string& body, std::int64_t serverTime) {
  zodwire::Writer w;
  w.beginStruct(0);
  w.integer(result, 0);
  w.integer(cmd, 1);
  // An empty body leaves tag 2 out altogether, as an unset optional leaves out its own tag; the
  // tags that follow keep their numbers.
  if (!body.empty()) w.bytes(body, 2);
  if (plan.gateWayIp) w.text(*plan.gateWayIp, 3);
  w.integer(serverTime, 4);
  if (plan.status) w.text(*plan.status, 5);
  if (plan.zidev) w.text(*plan.zidev, 6);
  w.endStruct();
  return w.data();
}

// The body of command 510: the strategy's fields with no struct around them.
std::string strategyBytes(const ZodCollector::Strategy& s) {
  zodwire::Writer w;
  w.boolean(s.enable, 0);
  w.boolean(s.userInfoEnable, 1);
  w.boolean(s.queryEnable, 2);
  w.text(s.url, 3);
  w.text(s.expUrl, 4);
  // Without keys the struct at tag 5 is absent, not present with empty texts.
  if (s.withKeys) {
    w.beginStruct(5);
    w.text(s.encKey, 0);
    w.text(s.encPubKey, 1);
    w.endStruct();
  }
  w.textMap(s.valueMap, 6);
  w.integer(s.strategylastUpdateTime, 7);
  return w.data();
}

// The reply envelope: the 4-byte length, then the packet's fields, its
// buffer the attribute map {"detail": {"zod.ResponsePkg": header}}.
std::string envelope(const std::string& header, std::int32_t requestId) {
  zodwire::Writer attributes;
  // A map is a head, its entry count as an integer at tag 0, then a key at tag 0 and a value at
  // tag 1 for the entry. The inner map is the outer entry's value, hence its head at tag 1.
  attributes.head(zodwire::kMap, 0);
  attributes.integer(1, 0);
  attributes.text("detail", 0);
  attributes.head(zodwire::kMap, 1);
  attributes.integer(1, 0);
  attributes.text("zod.ResponsePkg", 0);
  attributes.bytes(header, 1);

  zodwire::Writer w;
  w.integer(2, 1);  // version
  w.integer(0, 2);  // packet type
  w.integer(0, 3);  // message type
  w.integer(requestId, 4);
  w.text("ZodServer", 5);
  w.text("sync", 6);
  w.bytes(attributes.data(), 7);
  w.integer(0, 8);  // timeout
  w.textMap({}, 9);   // context
  w.textMap({}, 10);  // status
  // The length counts its own four bytes and goes out with the high byte first: 296 bytes of
  // fields make a total of 300, written as 00 00 01 2C.
  const std::size_t total = w.data().size() + 4;
  if (total > 0xFFFFFFFFu) throw std::runtime_error("the reply is too long for its length prefix");
  std::string out;
  out.reserve(total);
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((total >> shift) & 0xFF));
  out += w.data();
  return out;
}

// Builds a complete reply: strategy to bytes, gzip, cipher, header, envelope. Without a strategy
// the command is 0 and the header has no body. Throws when the key is too short to encipher a
// strategy, which callers must expect.
std::string replyFor(const ZodCollector::ReplyPlan& plan, const std::string& key, int result,
                     std::optional<int> command, std::int32_t requestId) {
  const std::int64_t serverTime =
      plan.serverTime ? *plan.serverTime : static_cast<std::int64_t>(pf::Clock::now() * 1000.0);
  std::int32_t cmd = 0;
  std::string body;
  if (plan.strategy) {
    cmd = 510;
    // Compression comes before the cipher, since enciphered bytes hardly compress. A client has to
    // decipher first and then inflate.
    auto enciphered = ZodCollector::desEncrypt(gzipOne(strategyBytes(*plan.strategy)), key);
    if (!enciphered) throw std::runtime_error("the response key is shorter than 8 bytes");
    body = *enciphered;
  }
  // The override changes only the command number; a strategy body already sealed still goes out
  // under it.
  if (command) cmd = *command;
  return envelope(replyHeader(plan, static_cast<std::int8_t>(result), cmd, body, serverTime), requestId);
}

// Texts as they came may hold any bytes; the journal's JSON takes UTF-8
// only, so bad sequences become U+FFFD.
pf::Value printable(const std::string& text) {
  if (pf::text::isValidUtf8(text)) return text;
  return pf::text::fromUtf16(pf::text::toUtf16(text));
}

pf::Value stringMapValue(const TextMap& map) {
  pf::Value v = pf::Value::dictionary();
  for (const auto& [k, val] : map) v.set(printable(k).string(), printable(val));
  return v;
}

// The bodies of the requests that the stand-ins of this process hold
// unanswered, for holdsUnanswered(). Never freed: a serving thread may still
// leave it as the process ends.
struct HeldBodies {
  pf::Mutex mutex;
  // A multiset, because several held requests may carry identical bytes and each must be counted
  // until its own release.
  std::multiset<std::string> bodies PF_GUARDED_BY(mutex);
};

HeldBodies& heldBodies() {
  static HeldBodies* const held = new HeldBodies();
  return *held;
}

}  // namespace

// Shared by the serving threads and the control methods. The TLS flag and response key sit outside
// the mutex because start() sets them before the route exists and nothing here changes them later.
struct ZodCollector::State {
  bool tls = false;
  std::string responseKey;
  mutable pf::Mutex mutex;
  mutable pf::CondVar cv;
  std::vector<std::string> requestKeys PF_GUARDED_BY(mutex);
  ReplyPlan plan PF_GUARDED_BY(mutex);
  Faults faults PF_GUARDED_BY(mutex);
  std::vector<Received> received PF_GUARDED_BY(mutex);
  std::shared_ptr<RequestJournal> journal PF_GUARDED_BY(mutex);
  bool stopping PF_GUARDED_BY(mutex) = false;
  std::size_t held PF_GUARDED_BY(mutex) = 0;
};

// Uses request id 0 and no command override, so the bytes match a served reply only where the
// request id was 0 too.
std::string ZodCollector::replyBody(const ReplyPlan& plan, const std::string& key) {
  return replyFor(plan, key, plan.result, std::nullopt, 0);
}

// Turns a decoded request into one JSON text for the journal. The details of commands 630 and 640
// appear only when the request was accepted; a refused one carries its reason and header instead.
std::string ZodCollector::describe(const Received& r) {
  pf::Value v = pf::Value::dictionary();
  v.set("accepted", r.accepted);
  if (!r.accepted) v.set("reason", printable(r.reason));
  v.set("cmd", r.cmd);
  v.set("receivedAt", r.receivedAt);
  v.set("header", stringMapValue(r.header));
  if (r.cmd == 630 && r.accepted) {
    pf::Value records = pf::Value::array();
    for (const auto& e : r.records) {
      pf::Value one = pf::Value::dictionary();
      one.set("crashType", printable(e.crashType));
      one.set("cashTime", e.cashTime);
      one.set("exceptionType", printable(e.exceptionType));
      one.set("causedBy", printable(e.causedBy));
      one.set("excepitonAddress", printable(e.excepitonAddress));
      one.set("threadName", printable(e.threadName));
      one.set("callStack", printable(e.callStack));
      one.set("expUid", printable(e.expUid));
      one.set("dcount", e.dcount);
      one.set("userId", printable(e.userId));
      one.set("deviceId", printable(e.deviceId));
      one.set("appInfoCount", static_cast<std::int64_t>(e.appInfoCount));
      one.set("valueMap", stringMapValue(e.valueMap));
      one.set("userMap", stringMapValue(e.userMap));
      one.set("gatewayIp", printable(e.gatewayIp));
      records.push(one);
    }
    v.set("records", records);
  } else if (r.cmd == 640 && r.accepted) {
    v.set("type", r.userInfoType);
    v.set("proceName", printable(r.proceName));
    v.set("deviceId", printable(r.deviceId));
    pf::Value launches = pf::Value::array();
    for (const auto& l : r.launches) {
      pf::Value one = pf::Value::dictionary();
      one.set("startTime", l.startTime);
      one.set("startType", l.startType);
      one.set("userid", printable(l.userid));
      one.set("proc", printable(l.proc));
      one.set("sessionId", printable(l.sessionId));
      one.set("coldStart", l.coldStart);
      launches.push(one);
    }
    v.set("launches", launches);
    v.set("valueMap", stringMapValue(r.userInfoValues));
  }
  return pf::JSONSerialization::write(v);
}

std::unique_ptr<ZodCollector> ZodCollector::start(Options options) {
  std::unique_ptr<ZodCollector> collector(new ZodCollector());
  auto state = std::make_shared<State>();
  state->tls = options.identity != nullptr;
  state->responseKey = options.responseKey;
  {
    pf::MutexLock lock(state->mutex);  // not shared yet; the analysis asks for it
    state->requestKeys.push_back(options.requestKey);
  }
  collector->state_ = state;
  if (options.identity) {
    if (options.port != 0) throw std::invalid_argument("an HTTPS collector takes an ephemeral port");
    collector->server_ = HttpServer::startTLS(options.identity);
  } else {
    collector->server_ = HttpServer::start(options.port);
  }
  // The handler takes a weak reference, so the route stored in the server does not keep the State
  // alive. Once the State is gone it answers 503.
  std::weak_ptr<State> weak = state;
  collector->server_->route("POST", kSyncPath, [weak](const RecordedRequest& request) {
    Reply reply;
    reply.contentType = "application/octet-stream";
    std::shared_ptr<State> state = weak.lock();
    if (!state) {
      reply.status = 503;
      return reply;
    }
    std::vector<std::string> keys;
    ReplyPlan plan;
    Faults faults;
    std::shared_ptr<RequestJournal> journal;
    {
      // Copies what the request needs, so decoding, journalling and enciphering run without the
      // lock and see one consistent set of switches.
      pf::MutexLock lock(state->mutex);
      keys = state->requestKeys;
      plan = state->plan;
      faults = state->faults;
      journal = state->journal;
    }
    if (faults.noAnswer) {
      // Held on its serving thread, silent, until the stand-in stops; what
      // goes out then is cut short.
      HeldBodies& registry = heldBodies();
      {
        // The body is registered before the held count rises, so whoever sees heldRequests() go up
        // can already find it with holdsUnanswered(). A held request is not decoded and does not
        // enter received().
        pf::MutexLock lock(registry.mutex);
        registry.bodies.insert(request.body);
      }
      {
        pf::MutexLock lock(state->mutex);
        // The wait below tests the flag again after each wake-up, because recorded requests signal
        // the same condition variable.
        ++state->held;
        while (!state->stopping) state->cv.wait(state->mutex);
        --state->held;
      }
      pf::MutexLock lock(registry.mutex);
      // Erasing through an iterator removes one copy; erasing by value would also drop the equal
      // bodies of requests still held.
      registry.bodies.erase(registry.bodies.find(request.body));
      reply.status = 503;
      return reply;
    }
    Received r = decode(request, state->tls, keys);
    r.receivedAt = static_cast<std::int64_t>(pf::Clock::now() * 1000.0);
    // Journalled before it is added to the record, so when waitForRequests() sees a request its
    // journal call has already returned.
    if (journal) journal->record({"zod-collector", "POST", kSyncPath, request.query, describe(r)});

    std::string key = state->responseKey;
    // Picks the second key when the real one equals the first, so the key is wrong in every case.
    // Both are 8 bytes long, enough for the cipher to accept.
    if (faults.wrongKey) key = key == "Wr0ngKey" ? "0therKey" : "Wr0ngKey";
    try {
      if (!r.accepted) {
        // A refusal starts from a default plan and takes over only the status text, so the
        // strategy and keys set for accepted requests do not reach a refused client.
        ReplyPlan refusal;
        refusal.status = plan.status;
        reply.body = replyFor(refusal, key, kRefusedResult, faults.unregisteredCommand, r.requestId);
      } else {
        reply.body = replyFor(plan, key, plan.result, faults.unregisteredCommand, r.requestId);
      }
    } catch (const std::exception& e) {
      // A failure while building the reply becomes a 500 with the message as its body, and the
      // request is still recorded below.
      reply.status = 500;
      reply.body = e.what();
    }
    // These replace a finished body, even that of a 500, and leave the status alone. With both
    // set, the second wins.
    if (faults.threeByteBody) reply.body = "abc";
    // The explicit length is needed because the text begins with a NUL byte; without it the string
    // would be empty.
    if (faults.garbage) reply.body = std::string("\x00\x00\x00\x10\xff\xfe\xfd\x01garbage!", 16);
    {
      pf::MutexLock lock(state->mutex);
      // Recorded before the reply is returned, so a client that has its answer can rely on the
      // request being in received().
      state->received.push_back(std::move(r));
    }
    // Wakes all waiters, since held requests and waitForRequests() share this condition variable
    // and a single wake-up could reach the wrong one.
    state->cv.notifyAll();
    return reply;
  });
  return collector;
}

ZodCollector::~ZodCollector() { stop(); }

void ZodCollector::stop() {
  // Held requests go first: the server waits for its serving threads.
  if (state_) {
    {
      // The flag changes under the lock, so a thread between testing it and going to sleep cannot
      // miss the signal.
      pf::MutexLock lock(state_->mutex);
      state_->stopping = true;
    }
    state_->cv.notifyAll();
  }
  // The server is null when start() threw before creating it, as it does for an HTTPS collector
  // with a fixed port; the destructor still comes through here.
  if (server_) server_->stop();
}

std::string ZodCollector::syncURL() const { return server_->url(kSyncPath); }

void ZodCollector::setReply(ReplyPlan plan) {
  pf::MutexLock lock(state_->mutex);
  // Adds the key together with the plan under one lock, so no request can see the plan without it.
  // Keys are not removed when the plan changes, so clients still using an earlier one are
  // understood.
  if (plan.strategy && plan.strategy->withKeys && plan.strategy->encKey.size() >= 8 &&
      std::find(state_->requestKeys.begin(), state_->requestKeys.end(), plan.strategy->encKey) ==
          state_->requestKeys.end()) {
    // The client enciphers with a key the server handed out.
    state_->requestKeys.push_back(plan.strategy->encKey);
  }
  state_->plan = std::move(plan);
}

// Splits the switches: the route handler reads its own from the State, while status, delay and
// dropped connections are left to the server. With none of those three set, an earlier server
// fault is cleared.
void ZodCollector::setFaults(Faults faults) {
  {
    pf::MutexLock lock(state_->mutex);
    state_->faults = faults;
  }
  Fault fault;
  fault.status = faults.httpStatus;
  fault.delay = faults.delay;
  fault.dropConnection = faults.dropConnection;
  if (fault.status || fault.delay.count() > 0 || fault.dropConnection) {
    server_->setFault(kSyncPath, fault);
  } else {
    server_->clearFault(kSyncPath);
  }
}

void ZodCollector::acceptRequestKey(const std::string& key) {
  pf::MutexLock lock(state_->mutex);
  if (std::find(state_->requestKeys.begin(), state_->requestKeys.end(), key) == state_->requestKeys.end()) {
    state_->requestKeys.push_back(key);
  }
}

std::vector<ZodCollector::Received> ZodCollector::received() const {
  pf::MutexLock lock(state_->mutex);
  return state_->received;
}

std::vector<ZodCollector::Received> ZodCollector::accepted(std::int32_t cmd) const {
  std::vector<Received> out;
  // received() returns a copy, so moving entries out of it leaves the record untouched.
  for (auto& r : received()) {
    if (r.accepted && r.cmd == cmd) out.push_back(std::move(r));
  }
  return out;
}

// Counts the requests recorded since the start, refused ones included, not those arriving after
// the call. If enough are there already it returns true at once, even with a zero timeout.
bool ZodCollector::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  pf::MutexLock lock(state_->mutex);
  while (!(state_->received.size() >= count)) {
    // The time left is worked out from a fixed deadline, so wake-ups for other reasons do not
    // prolong the wait.
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= left.zero()) return false;
    state_->cv.waitFor(state_->mutex, left);
  }
  return true;
}

std::size_t ZodCollector::heldRequests() const {
  pf::MutexLock lock(state_->mutex);
  return state_->held;
}

// Looks across every collector in the process and compares the whole body byte for byte.
bool ZodCollector::holdsUnanswered(const std::string& body) {
  HeldBodies& registry = heldBodies();
  pf::MutexLock lock(registry.mutex);
  return registry.bodies.count(body) > 0;
}

void ZodCollector::setJournal(std::shared_ptr<RequestJournal> journal) {
  // Requests already past their snapshot keep the journal they copied; later ones use the new one,
  // or none when it is null.
  pf::MutexLock lock(state_->mutex);
  state_->journal = std::move(journal);
}

// Builds the response as raw HTTP text for a caller to send itself. It follows the current plan
// but ignores the fault switches.
std::string ZodCollector::rawReply(Framing framing) const {
  ReplyPlan plan;
  {
    pf::MutexLock lock(state_->mutex);
    plan = state_->plan;
  }
  const std::string body = replyBody(plan, state_->responseKey);
  std::string out = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n";
  if (framing == Framing::WrongContentLength) {
    // Chunked framing carries the body whole; the declared length is off by one.
    char size[32];
    // The chunk size is in hex and the declared length in decimal: a 300-byte body gives the chunk
    // size "12c" beside a Content-Length of 301.
    std::snprintf(size, sizeof size, "%zx", body.size());
    out += "Transfer-Encoding: chunked\r\nContent-Length: " + std::to_string(body.size() + 1) + "\r\n\r\n";
    out += std::string(size) + "\r\n" + body + "\r\n0\r\n\r\n";
  } else {
    // No length is declared here, so the body ends where the connection closes.
    out += "\r\n" + body;
  }
  return out;
}

}  // namespace sim

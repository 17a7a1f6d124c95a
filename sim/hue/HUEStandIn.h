// sim::HUEStandIn — the scriptable stand-in of the authorisation SDK's work:
// initialisation, transaction confirmation, the device-binding query, the
// unbinding and the decoding of scanned authorisation codes.
//
// Each operation records its call and answers, once, on a global queue (as a
// network reply would arrive), with what the operation's Answer says: a reply
// object {status, message, data} or, with noReply, an error ("no reply").
// Texts that are not authorisation codes (isCode) get no answer at all.
// One shared instance per process; reset() puts back the defaults. Any
// thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/Value.h"

namespace sim {

class HUEStandIn {
 public:
  // Reply object (dictionary) or nil, and an error or null.
  using Reply = std::function<void(pf::Value reply, pf::ErrorPtr error)>;

  struct Answer {
    std::int64_t status = 0;
    std::string message = "success";
    pf::Value data;         // the reply's "data" (nil: none)
    bool noReply = false;   // the request fails: no reply object, an error
  };
  struct Call {
    std::string operation;  // "init", "auth", "isBound", "unbind", "decode"
    std::vector<std::string> arguments;
  };

  static HUEStandIn& shared();

  // What `operation` answers from now on.
  void setAnswer(const std::string& operation, Answer answer) PF_EXCLUDES(mutex_);
  // Which scanned texts are authorisation codes (default: every non-empty one).
  void setIsCode(std::function<bool(const std::string&)> isCode) PF_EXCLUDES(mutex_);
  // Whether initialisation ever finishes (default yes).
  void setInitFinishes(bool finishes) PF_EXCLUDES(mutex_);
  void reset() PF_EXCLUDES(mutex_);

  std::vector<Call> calls() const PF_EXCLUDES(mutex_);

  // ---- The operations --------------------------------------------------
  void initSDK(std::function<void()> done);
  void auth(const std::string& systemAccount, const std::string& systemNo,
            const std::string& description, const std::string& businessInfo, Reply reply);
  void isBound(const std::string& systemAccount, const std::string& systemNo, Reply reply);
  void unbind(const std::string& systemAccount, const std::string& systemNo, Reply reply);
  // False, recording the call but never answering, when `text` is no code.
  bool decode(const std::string& text, Reply reply);

 private:
  HUEStandIn() = default;
  void answer(const std::string& operation, std::vector<std::string> arguments, Reply reply)
      PF_EXCLUDES(mutex_);

  mutable pf::Mutex mutex_;
  std::vector<std::pair<std::string, Answer>> answers_ PF_GUARDED_BY(mutex_);
  std::function<bool(const std::string&)> isCode_ PF_GUARDED_BY(mutex_);
  bool initFinishes_ PF_GUARDED_BY(mutex_) = true;
  std::vector<Call> calls_ PF_GUARDED_BY(mutex_);
};

}  // namespace sim

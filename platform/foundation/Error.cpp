/*
 * Builds errors whose user info is a dictionary from construction on, so the text methods can look
 * up keys and walk it without checking its kind.
 */
#include "platform/foundation/Error.h"

namespace pf {

Error::Error(std::string domain, std::int64_t code, Value userInfo)
    : domain_(std::move(domain)), code_(code), userInfo_(std::move(userInfo)) {
  // Replaces the default nil, and any other non-dictionary value, with an empty dictionary.
  if (!userInfo_.isDictionary()) userInfo_ = Value::dictionary();
}

ErrorPtr Error::make(std::string domain, std::int64_t code, Value userInfo) {
  return std::make_shared<const Error>(std::move(domain), code, std::move(userInfo));
}

ErrorPtr Error::withMessage(std::string domain, std::int64_t code, std::string message) {
  return make(std::move(domain), code,
              Value::dictionary({{kLocalizedDescriptionKey, Value(std::move(message))}}));
}

std::string Error::localizedDescription() const {
  Value d = userInfo_.get(kLocalizedDescriptionKey);
  // A missing or non-string message falls through to the generic text: domain "Net", code 5 ends
  // in "(Net error 5.)".
  if (d.isString()) return d.string();
  return "The operation couldn\u2019t be completed. (" + domain_ + " error " +
         std::to_string(code_) + ".)";
}

std::string Error::description() const {
  std::string out = "Error Domain=" + domain_ + " Code=" + std::to_string(code_) + " \"" +
                    localizedDescription() + "\"";
  if (userInfo_.size() > 0) {
    out += " UserInfo={";
    bool first = true;
    // A message held in the user info appears twice: quoted above and again as an entry here.
    for (const auto& [k, v] : *userInfo_.dictionaryRef()) {
      if (!first) out += ", ";
      first = false;
      out += k + "=" + v.description();
    }
    out += "}";
  }
  return out;
}

}  // namespace pf

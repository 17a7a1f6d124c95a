#include "platform/net/URLRequest.h"

#include <strings.h>

namespace pf::net {
namespace {

bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::optional<std::string> HeaderFields::get(std::string_view name) const {
  for (const auto& [n, v] : fields_) {
    if (sameName(n, name)) return v;
  }
  return std::nullopt;
}

void HeaderFields::set(std::string_view name, std::string value) {
  for (auto& [n, v] : fields_) {
    if (sameName(n, name)) {
      v = std::move(value);
      return;
    }
  }
  fields_.emplace_back(std::string(name), std::move(value));
}

void HeaderFields::add(std::string_view name, std::string_view value) {
  for (auto& [n, v] : fields_) {
    if (sameName(n, name)) {
      v += ",";
      v += value;
      return;
    }
  }
  fields_.emplace_back(std::string(name), std::string(value));
}

void HeaderFields::remove(std::string_view name) {
  std::erase_if(fields_, [&](const auto& f) { return sameName(f.first, name); });
}

URLRequest URLRequest::withString(std::string_view text) {
  URLRequest r;
  r.url_ = URL::parse(text);
  return r;
}

void URLRequest::setHTTPBody(std::optional<std::string> body) {
  body_ = std::move(body);
  if (body_) bodyStream_.reset();
}

void URLRequest::setHTTPBodyStream(std::shared_ptr<BodyStream> stream) {
  bodyStream_ = std::move(stream);
  if (bodyStream_) body_.reset();
}

}  // namespace pf::net

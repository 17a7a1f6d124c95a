#include "platform/net/URLRequest.h"

#include <strings.h>

#include <cctype>

namespace pf::net {
namespace {

bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string lowerCased(std::string_view name) {
  std::string key(name);
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

}  // namespace

std::size_t HeaderFields::position(std::string_view name) const {
  if (index_.empty()) {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (sameName(fields_[i].first, name)) return i;
    }
    return fields_.size();
  }
  auto it = index_.find(lowerCased(name));
  return it == index_.end() ? fields_.size() : it->second;
}

const std::string* HeaderFields::find(std::string_view name) const {
  std::size_t at = position(name);
  return at == fields_.size() ? nullptr : &fields_[at].second;
}

std::optional<std::string> HeaderFields::get(std::string_view name) const {
  if (const std::string* value = find(name)) return *value;
  return std::nullopt;
}

void HeaderFields::append(std::string_view name, std::string value) {
  fields_.emplace_back(std::string(name), std::move(value));
  if (!index_.empty()) {
    index_.emplace(lowerCased(name), fields_.size() - 1);
  } else if (fields_.size() >= kIndexedFrom) {
    rebuildIndex();
  }
}

void HeaderFields::rebuildIndex() {
  index_.clear();
  if (fields_.size() < kIndexedFrom) return;
  index_.reserve(fields_.size() * 2);
  for (std::size_t i = 0; i < fields_.size(); ++i) index_.emplace(lowerCased(fields_[i].first), i);
}

void HeaderFields::set(std::string_view name, std::string value) {
  std::size_t at = position(name);
  if (at < fields_.size()) {
    fields_[at].second = std::move(value);
  } else {
    append(name, std::move(value));
  }
}

void HeaderFields::add(std::string_view name, std::string_view value, std::string_view separator) {
  if (!index_.empty()) {
    // One look-up and one lower-cased copy of the name, whether the field
    // is new or not: a reply may bring thousands of fields.
    auto [it, added] = index_.try_emplace(lowerCased(name), fields_.size());
    if (added) {
      fields_.emplace_back(std::string(name), std::string(value));
    } else {
      std::string& v = fields_[it->second].second;
      v += separator;
      v += value;
    }
    return;
  }
  std::size_t at = position(name);
  if (at < fields_.size()) {
    std::string& v = fields_[at].second;
    v += separator;
    v += value;
  } else {
    append(name, std::string(value));
  }
}

void HeaderFields::remove(std::string_view name) {
  std::size_t before = fields_.size();
  std::erase_if(fields_, [&](const auto& f) { return sameName(f.first, name); });
  if (fields_.size() != before && !index_.empty()) rebuildIndex();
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

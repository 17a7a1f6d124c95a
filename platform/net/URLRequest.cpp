/*
 * Implements the header list and the body setters of a request. Fields stay in a vector in the
 * order they were added; from 16 fields on, a hash table of their positions replaces the linear
 * scan. Look-ups, set() and add() go through position(), which picks between the two, while
 * append() and remove() keep the table in step with the vector.
 */
#include "platform/net/URLRequest.h"

#include <strings.h>

#include <cstdint>

namespace pf::net {
namespace {

bool sameName(std::string_view a, std::string_view b) {
  // Lengths must match first, since strncasecmp gets one length for both views and neither need
  // end in a NUL.
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// FNV-1a over the name's ASCII letters folded to lower case.
std::size_t nameHash(std::string_view name) {
  std::uint64_t h = 14695981039346656037ull;
  for (char c : name) {
    auto byte = static_cast<unsigned char>(c);
    // Must fold as sameName() compares: names that are equal there but hashed differently would be
    // missed by the probe.
    if (byte >= 'A' && byte <= 'Z') byte = static_cast<unsigned char>(byte + ('a' - 'A'));
    h = (h ^ byte) * 1099511628211ull;
  }
  return static_cast<std::size_t>(h ^ (h >> 32));
}

}  // namespace

std::size_t HeaderFields::slotFor(std::string_view name) const {
  // Needs a non-empty index whose size is a power of two. The probe ends because at least half the
  // slots are empty.
  const std::size_t mask = index_.size() - 1;
  for (std::size_t slot = nameHash(name) & mask;; slot = (slot + 1) & mask) {
    const std::uint32_t at = index_[slot];
    if (at == 0 || sameName(fields_[at - 1].first, name)) return slot;
  }
}

std::size_t HeaderFields::position(std::string_view name) const {
  if (index_.empty()) {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (sameName(fields_[i].first, name)) return i;
    }
    return fields_.size();
  }
  const std::uint32_t at = index_[slotFor(name)];
  return at == 0 ? fields_.size() : at - 1;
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
  if (index_.empty()) {
    if (fields_.size() >= kIndexedFrom) rebuildIndex();
  } else if (fields_.size() * 2 > index_.size()) {
    // With 64 slots the 33rd field brings 66 > 64, and the rebuild goes to 256 slots, the first
    // doubling that reaches 33 * 4 = 132.
    rebuildIndex();
  } else {
    // The field was just pushed, so the size is its position plus one. Callers have checked that
    // the name is absent; a duplicate would take over the earlier field's slot.
    index_[slotFor(name)] = static_cast<std::uint32_t>(fields_.size());
  }
}

void HeaderFields::rebuildIndex() {
  index_.clear();
  if (fields_.size() < kIndexedFrom) return;
  std::size_t slots = 64;
  while (slots < fields_.size() * 4) slots *= 2;
  index_.assign(slots, 0);
  const std::size_t mask = slots - 1;
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    // Names in the list are unique, so the first empty slot will do without comparing names.
    std::size_t slot = nameHash(fields_[i].first) & mask;
    while (index_[slot] != 0) slot = (slot + 1) & mask;
    index_[slot] = static_cast<std::uint32_t>(i + 1);
  }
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
  // Erasing shifts the positions of later fields, so the table is rebuilt whole; below 16 fields
  // it is left empty and scanning resumes.
  if (fields_.size() != before && !index_.empty()) rebuildIndex();
}

URLRequest URLRequest::withString(std::string_view text) {
  URLRequest r;
  r.url_ = URL::parse(text);
  return r;
}

void URLRequest::setHTTPBody(std::optional<std::string> body) {
  body_ = std::move(body);
  // Clearing the body with an empty value leaves a stream in place; only real bytes replace it.
  if (body_) bodyStream_.reset();
}

void URLRequest::setHTTPBodyStream(std::shared_ptr<BodyStream> stream) {
  bodyStream_ = std::move(stream);
  if (bodyStream_) body_.reset();
}

}  // namespace pf::net

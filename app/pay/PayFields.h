// PayFields — texts by key, kept in the order their keys were first set (the
// order the XML body writes them in). Setting a key again replaces its text
// in place.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace app {

class PayFields {
 public:
  using Entry = std::pair<std::string, std::string>;

  PayFields() = default;
  PayFields(std::initializer_list<Entry> entries) {
    for (const Entry& e : entries) set(e.first, e.second);
  }

  void set(const std::string& key, std::string value) {
    for (Entry& e : entries_) {
      if (e.first == key) {
        e.second = std::move(value);
        return;
      }
    }
    entries_.emplace_back(key, std::move(value));
  }
  // The text of `key`; nothing when the key is absent.
  std::optional<std::string> get(const std::string& key) const {
    for (const Entry& e : entries_) {
      if (e.first == key) return e.second;
    }
    return std::nullopt;
  }
  bool has(const std::string& key) const { return get(key).has_value(); }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
  std::vector<Entry>::const_iterator end() const { return entries_.end(); }
  bool operator==(const PayFields&) const = default;

 private:
  std::vector<Entry> entries_;
};

}  // namespace app

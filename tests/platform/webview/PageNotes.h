// What a test page noted through its published native object (`note:`), in
// order. Calls arrive on the web thread while the test reads on its own.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "platform/jsc/JSExport.h"

namespace pf::webtest {

class Notes {
 public:
  void note(std::string text) {
    std::lock_guard<std::mutex> lock(mutex_);
    notes_.push_back(std::move(text));
  }
  std::vector<std::string> all() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return notes_;
  }
  bool has(const std::string& text) const {
    auto n = all();
    return std::find(n.begin(), n.end(), text) != n.end();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> notes_;
};

inline const JSExportTable<Notes>& notesTable() {
  static const auto* table = [] {
    auto* t = new JSExportTable<Notes>("JSExportNotes");
    t->add("note:", &Notes::note);
    return t;
  }();
  return *table;
}

}  // namespace pf::webtest

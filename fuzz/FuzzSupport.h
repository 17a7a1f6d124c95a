// Shared pieces of the fuzz targets: failing loudly on a broken property,
// comparing values exactly, and cutting an input into parts.
//
// Each target defines LLVMFuzzerTestOneInput. Built with BRENOXA_FUZZ it is a
// libFuzzer program; in every build it is also one of the targets of the
// replay program (Replay.cpp), which runs the saved corpus and findings once
// (ctest label "fuzz").
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "platform/foundation/Log.h"
#include "platform/foundation/Settings.h"
#include "platform/foundation/Value.h"

namespace fuzz {

// A broken property is a finding: say which and abort, so libFuzzer keeps
// the input and the replay test fails.
[[noreturn]] inline void fail(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "fuzz property broken: %s\n%s\n", what, detail.c_str());
  std::fflush(stderr);
  std::abort();
}

inline void check(bool ok, const char* what) {
  if (!ok) fail(what);
}

// `detail` makes the text shown with a broken property; it is only called then.
template <class Detail>
inline void check(bool ok, const char* what, Detail&& detail) {
  if (!ok) fail(what, detail());
}

// How two doubles must agree: exactly (NaN equals NaN), or to the whole
// second (dates through the XML property list form).
enum class DateMatch { Exact, WholeSecondsTowardReference };

inline bool sameDouble(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

// Equal in kind and value all the way down (Value's own == lets integer and
// floating kinds of equal value pass, and NaN never equals itself).
inline bool sameValue(const pf::Value& a, const pf::Value& b, DateMatch dates = DateMatch::Exact) {
  using K = pf::Value::Kind;
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case K::Nil:
    case K::Null:
      return true;
    case K::Bool:
      return a.boolValue() == b.boolValue();
    case K::Int32:
    case K::Int64:
      return a.integerValue() == b.integerValue();
    case K::UInt64:
      return a.unsignedLongLongValue() == b.unsignedLongLongValue();
    case K::Float:
    case K::Double:
      return sameDouble(a.doubleValue(), b.doubleValue());
    case K::String:
      return a.string() == b.string();
    case K::Data:
      return a.data() == b.data();
    case K::Date: {
      double x = a.date().sinceReferenceDate(), y = b.date().sinceReferenceDate();
      if (dates == DateMatch::WholeSecondsTowardReference) x = std::trunc(x), y = std::trunc(y);
      return sameDouble(x, y);
    }
    case K::Array: {
      if (a.count() != b.count()) return false;
      for (std::size_t i = 0; i < a.count(); ++i) {
        if (!sameValue(a.at(i), b.at(i), dates)) return false;
      }
      return true;
    }
    case K::Dictionary: {
      const auto& x = *a.dictionaryRef();
      const auto& y = *b.dictionaryRef();
      if (x.size() != y.size()) return false;
      auto i = x.begin();
      for (auto j = y.begin(); j != y.end(); ++i, ++j) {
        if (i->first != j->first || !sameValue(i->second, j->second, dates)) return false;
      }
      return true;
    }
    case K::Object:
      return a.object() == b.object();
  }
  return false;
}

// Log lines of refused input are expected by the million: dropped, once per
// process (a finding still reports on standard error).
inline void silenceLogs() {
  static const bool silenced = (pf::setLogSink([](std::string_view) {}), true);
  (void)silenced;
}

// A fresh folder for the files a target's code keeps (defaults, stores,
// pasteboards), in memory where /dev/shm is writable, named after `name`,
// handed to the code through the environment variable `variable` and removed
// at exit. Without one the target would write into the user's own folders.
inline std::string scratchFolder(const char* name, const char* variable) {
  std::string path = std::string(::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/" + name + "-XXXXXX";
  if (!::mkdtemp(path.data())) fail("no scratch folder", path);
  ::setenv(variable, path.c_str(), 1);
  struct Remover {
    std::vector<std::string> paths;
    ~Remover() {
      std::error_code ignored;
      for (const auto& p : paths) std::filesystem::remove_all(p, ignored);
    }
  };
  static Remover remover;
  remover.paths.push_back(path);
  return path;
}

// Settings are read from Settings.plist on every lookup; a target whose code
// looks them up per input pins the given keys once, as the environment
// overrides holding the same values (a list as one text, its items separated
// by blanks). Keys that are absent, or of another kind, are left as they are.
inline void pinSettings(std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    const pf::Value v = pf::Settings::value(key);
    std::string text;
    bool plain = v.isString() || v.isArray();
    if (v.isString()) text = v.string();
    for (std::size_t i = 0; plain && v.isArray() && i < v.count(); ++i) {
      plain = v.at(i).isString();
      if (plain) text += (i ? " " : "") + v.at(i).string();
    }
    if (!plain) continue;
    ::setenv(pf::Settings::environmentName(key).c_str(), text.c_str(), 1);
  }
}

inline std::string describe(const pf::Value& v) { return v.description().substr(0, 2000); }

// The input cut at NUL bytes: "format\0arg1\0arg2".
inline std::vector<std::string> splitAtNul(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> parts(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      parts.emplace_back();
    } else {
      parts.back() += static_cast<char>(data[i]);
    }
  }
  return parts;
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

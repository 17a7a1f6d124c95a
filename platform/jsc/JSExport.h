// Publishing native objects into script contexts.
//
// A bridge protocol is an abstract class P whose operations a page may call
// on a published object. Its export table (JSExportTable<P>) lists each
// operation once: its keyword name ("saveUserNameAndPwd:withPwd:"), the
// member that implements it, and optionally a script name of its own; the
// parameter and result kinds follow from the member's signature:
//
//   text     std::string (absent -> ""), std::optional<std::string>
//   integer  std::int32_t, std::int64_t
//   number   double
//   results  void (none), std::string or std::optional<std::string> (text;
//            nullopt -> undefined), std::int32_t / std::int64_t (integer),
//            double (number)
//
// A page's values reach the member converted as the script engine converts
// them: a text parameter gets nothing for undefined and null and the value's
// ToString for anything else; an integer parameter ToNumber then ToInt32 (NaN
// -> 0); a number parameter ToNumber. Missing arguments count as undefined.
// Text results reach the page as strings, integers and numbers as numbers,
// none as undefined.
//
// JSExportObject binds one native object to the tables of its class and of
// its bases, searched in the order given (the class's own protocol first): a
// script name that an earlier table already gave keeps the earlier operation.
// Every bound operation holds only a weak reference to the object; once the
// object is gone, calls answer undefined and do nothing.
//
// Threads: tables and JSExportObjects may be made and copied on any thread;
// the operations run on the web thread, where the page calls them.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/foundation/NoDestructor.h"
#include "platform/foundation/Value.h"

namespace pf {

enum class JSExportKind { None, Text, Integer, Number };

// Sees every call a page makes on a published object once the operation has
// run: its script name, the converted arguments and the result (nil for
// none, or when the object is gone), on the web thread. For tracing tools
// such as the demo driver; any thread may set it, an empty function stops it.
using JSExportCallObserver = std::function<void(const std::string& scriptName,
                                                const std::vector<pf::Value>& arguments, const pf::Value& result)>;
void setJSExportCallObserver(JSExportCallObserver observer);

// The script name of a keyword name: every colon dropped and the letter
// after each inner colon upper-cased ("getUserInfo:" -> "getUserInfo",
// "changePackageWithIndex:withNum:" -> "changePackageWithIndexWithNum").
std::string jsExportScriptName(std::string_view keyword);

// The script's ToInt32 of a number: NaN and the infinities give 0, others
// are truncated and wrapped modulo 2^32 into the signed range.
std::int32_t jsToInt32(double number);

// One operation bound to one native object.
struct JSExportOperation {
  std::string keyword;
  std::string scriptName;
  std::vector<JSExportKind> parameters;
  JSExportKind result = JSExportKind::None;
  // Runs the operation with one converted argument per parameter (nil for an
  // absent text, an int32/int64 for an integer, a double for a number).
  // Answers nullopt when the native object is gone; otherwise the result
  // (nil for none).
  std::function<std::optional<pf::Value>(const std::vector<pf::Value>& arguments)> invoke;
};

namespace jsexport_detail {

template <class A>
struct Param;
template <>
struct Param<std::string> {
  static constexpr JSExportKind kind = JSExportKind::Text;
  static std::string from(const pf::Value& v) { return v.isString() ? v.string() : std::string(); }
};
template <>
struct Param<std::optional<std::string>> {
  static constexpr JSExportKind kind = JSExportKind::Text;
  static std::optional<std::string> from(const pf::Value& v) {
    if (!v.isString()) return std::nullopt;
    return v.string();
  }
};
template <>
struct Param<std::int32_t> {
  static constexpr JSExportKind kind = JSExportKind::Integer;
  static std::int32_t from(const pf::Value& v) { return v.intValue(); }
};
template <>
struct Param<std::int64_t> {
  static constexpr JSExportKind kind = JSExportKind::Integer;
  static std::int64_t from(const pf::Value& v) { return v.integerValue(); }
};
template <>
struct Param<double> {
  static constexpr JSExportKind kind = JSExportKind::Number;
  static double from(const pf::Value& v) { return v.doubleValue(); }
};

template <class R>
struct Result;
template <>
struct Result<void> {
  static constexpr JSExportKind kind = JSExportKind::None;
};
template <>
struct Result<std::string> {
  static constexpr JSExportKind kind = JSExportKind::Text;
  static pf::Value to(std::string s) { return pf::Value(std::move(s)); }
};
template <>
struct Result<std::optional<std::string>> {
  static constexpr JSExportKind kind = JSExportKind::Text;
  static pf::Value to(std::optional<std::string> s) { return s ? pf::Value(std::move(*s)) : pf::Value(); }
};
template <>
struct Result<std::int32_t> {
  static constexpr JSExportKind kind = JSExportKind::Integer;
  static pf::Value to(std::int32_t n) { return pf::Value(n); }
};
template <>
struct Result<std::int64_t> {
  static constexpr JSExportKind kind = JSExportKind::Integer;
  static pf::Value to(std::int64_t n) { return pf::Value(n); }
};
template <>
struct Result<double> {
  static constexpr JSExportKind kind = JSExportKind::Number;
  static pf::Value to(double n) { return pf::Value(n); }
};

template <class T>
using Bare = std::remove_cvref_t<T>;

template <class P, class Fn, class R, class... A, std::size_t... I>
pf::Value invoke(P& object, const Fn& member, const std::vector<pf::Value>& args,
                 std::index_sequence<I...>) {
  auto arg = [&args](std::size_t i) -> const pf::Value& {
    static const pf::NoDestructor<pf::Value> kAbsent;
    return i < args.size() ? args[i] : *kAbsent;
  };
  if constexpr (std::is_void_v<R>) {
    (object.*member)(Param<Bare<A>>::from(arg(I))...);
    return pf::Value();
  } else {
    return Result<Bare<R>>::to((object.*member)(Param<Bare<A>>::from(arg(I))...));
  }
}

std::size_t keywordArity(std::string_view keyword);

}  // namespace jsexport_detail

// The export table of one bridge protocol P.
template <class P>
class JSExportTable {
 public:
  explicit JSExportTable(std::string protocolName) : protocol_(std::move(protocolName)) {}

  const std::string& protocolName() const { return protocol_; }

  // Adds an operation. `scriptName` empty: the script-name rule decides.
  template <class R, class... A>
  JSExportTable& add(std::string keyword, R (P::*member)(A...), std::string scriptName = {}) {
    return addEntry<R, A...>(std::move(keyword), member, std::move(scriptName));
  }
  template <class R, class... A>
  JSExportTable& add(std::string keyword, R (P::*member)(A...) const,
                     std::string scriptName = {}) {
    return addEntry<R, A...>(std::move(keyword), member, std::move(scriptName));
  }

  // The operations bound to `object` (weakly), in table order.
  std::vector<JSExportOperation> bind(const std::shared_ptr<P>& object) const {
    std::vector<JSExportOperation> out;
    std::weak_ptr<P> weak = object;
    for (const auto& e : entries_) {
      JSExportOperation op{e.keyword, e.scriptName, e.parameters, e.result, {}};
      op.invoke = [weak, call = e.call](const std::vector<pf::Value>& args)
          -> std::optional<pf::Value> {
        std::shared_ptr<P> strong = weak.lock();
        if (!strong) return std::nullopt;
        return call(*strong, args);
      };
      out.push_back(std::move(op));
    }
    return out;
  }

 private:
  struct Entry {
    std::string keyword;
    std::string scriptName;
    std::vector<JSExportKind> parameters;
    JSExportKind result;
    std::function<pf::Value(P&, const std::vector<pf::Value>&)> call;
  };

  template <class R, class... A, class Fn>
  JSExportTable& addEntry(std::string keyword, Fn member, std::string scriptName) {
    using namespace jsexport_detail;
    // One parameter per keyword part: a mismatch is a table written wrong.
    assert(keywordArity(keyword) == sizeof...(A));
    Entry e;
    e.scriptName = scriptName.empty() ? jsExportScriptName(keyword) : std::move(scriptName);
    e.keyword = std::move(keyword);
    e.parameters = {Param<Bare<A>>::kind...};
    e.result = Result<Bare<R>>::kind;
    e.call = [member](P& object, const std::vector<pf::Value>& args) {
      return jsexport_detail::invoke<P, Fn, R, A...>(object, member, args,
                                                     std::index_sequence_for<A...>{});
    };
    entries_.push_back(std::move(e));
    return *this;
  }

  std::string protocol_;
  std::vector<Entry> entries_;
};

// One native object as a page sees it: its operations by script name.
class JSExportObject {
 public:
  JSExportObject() = default;

  // Binds `object` to `tables`, the class's own protocol first, then those of
  // its bases in search order.
  template <class T, class... P>
  static JSExportObject make(const std::shared_ptr<T>& object, const JSExportTable<P>&... tables) {
    JSExportObject out;
    (out.addAll(tables.bind(std::shared_ptr<P>(object))), ...);
    return out;
  }

  const std::vector<JSExportOperation>& operations() const { return operations_; }
  // The operation a page reaches under `scriptName`, or null.
  const JSExportOperation* find(std::string_view scriptName) const;

 private:
  void addAll(std::vector<JSExportOperation> ops);
  std::vector<JSExportOperation> operations_;
};

}  // namespace pf

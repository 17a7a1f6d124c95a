/*
 * Turns JSON text into pf::Value trees and back. For reading, the nlohmann parser sends its events
 * to a ValueBuilder, which hangs each value into the innermost open container. For writing, a
 * Writer walks the tree recursively and appends text to a string, or only checks the tree when it
 * has no string. In both directions the first failure is kept and a false result stops the work,
 * after which the public functions turn it into an ErrorPtr and an empty result.
 */
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/Text.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace pf {

namespace {

constexpr const char* kDebugDescriptionKey = "NSDebugDescription";
constexpr const char* kReadFailedText =
    "The data couldn\u2019t be read because it isn\u2019t in the correct format.";

// Splits the message: the general sentence goes under the localized key, the parser's own detail
// under the debug key.
ErrorPtr readError(const std::string& detail) {
  return Error::make(JSONSerialization::kErrorDomain, JSONSerialization::kErrorCode,
                     Value::dictionary({{kLocalizedDescriptionKey, kReadFailedText},
                                        {kDebugDescriptionKey, detail}}));
}

ErrorPtr writeError(const std::string& detail) {
  return Error::make(JSONSerialization::kErrorDomain, JSONSerialization::kErrorCode,
                     Value::dictionary({{kLocalizedDescriptionKey, detail},
                                        {kDebugDescriptionKey, detail}}));
}

// nlohmann's messages start with "[json.exception.parse_error.101] "; the tag
// means nothing to our callers.
std::string withoutExceptionTag(const std::string& what) {
  if (!what.empty() && what.front() == '[') {
    auto close = what.find("] ");
    // Text without the closing "] " is returned whole, so a message that merely starts with a
    // bracket is not cut.
    if (close != std::string::npos) return what.substr(close + 2);
  }
  return what;
}

// ---- reading ---------------------------------------------------------------

// Builds the pf::Value tree from the parser's events. The parser itself is
// iterative and so is this builder (an explicit stack), so only the depth
// limit bounds how deep a document may go.
class ValueBuilder {
 public:
  using json = nlohmann::json;

  explicit ValueBuilder(bool allowFragments) : allowFragments_(allowFragments) {}

  // JSON null becomes a value of kind Null. That differs from Nil, which read() returns on failure
  // and Writer refuses.
  bool null() { return add(Value::null()); }
  bool boolean(bool b) { return add(Value(b)); }
  bool number_integer(json::number_integer_t n) { return add(Value(static_cast<std::int64_t>(n))); }
  // The parser reports non-negative integers here. Those that fit become Int64, the kind negative
  // ones get too; only larger ones stay unsigned. 9223372036854775807 is an Int64,
  // 9223372036854775808 a UInt64.
  bool number_unsigned(json::number_unsigned_t n) {
    if (n <= static_cast<std::uint64_t>(INT64_MAX)) {
      return add(Value(static_cast<std::int64_t>(n)));
    }
    return add(Value(static_cast<std::uint64_t>(n)));
  }
  // Integers too large for 64 bits arrive here as well and lose digits beyond a double's
  // precision.
  bool number_float(json::number_float_t d, const json::string_t&) {
    return add(Value(static_cast<double>(d)));
  }
  bool string(json::string_t& s) { return add(Value(std::move(s))); }
  bool binary(json::binary_t&) { return fail("Binary values are not JSON."); }

  bool start_object(std::size_t) { return open(Value(pf::Dictionary())); }
  // The key waits in the slot of the innermost object until add() takes it with the value that
  // follows.
  bool key(json::string_t& k) {
    keys_.back() = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Value(pf::Array())); }
  bool end_array() { return close(); }

  // Returning false ends the parse. A message already set by fail() is kept, as it names the first
  // cause.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    if (message_.empty()) message_ = withoutExceptionTag(ex.what());
    return false;
  }

  // Meaningful only after a parse that succeeded: a failed one may leave a half-filled tree here.
  Value result() const { return root_; }
  const std::string& message() const { return message_; }

 private:
  bool fail(std::string message) {
    if (message_.empty()) message_ = std::move(message);
    return false;
  }

  // Puts a finished scalar or a container just opened in its place. With nothing open it is the
  // document's root, and only there does the fragment rule apply.
  bool add(Value v) {
    if (stack_.empty()) {
      if (!allowFragments_ && !v.isArray() && !v.isDictionary()) {
        return fail(
            "JSON text did not start with array or object and option to allow fragments not "
            "set.");
      }
      root_ = std::move(v);
      return true;
    }
    const Value& top = stack_.back();
    if (top.isArray()) {
      top.push(std::move(v));
    } else {
      // A repeated key: the later value wins, in the first one's place.
      top.set(std::move(keys_.back()), std::move(v));
    }
    return true;
  }

  bool open(Value container) {
    // Tested before attaching, so exactly kMaxDepth containers may be open at once and the next
    // one is refused.
    if (stack_.size() >= JSONSerialization::kMaxDepth) {
      return fail("Too many nested arrays or dictionaries.");
    }
    // Attach first: the container is shared, so filling it later is seen
    // through the parent.
    if (!add(container)) return false;
    stack_.push_back(std::move(container));
    // Arrays get a key slot too, though they leave it unused: both stacks then have the same
    // height and close() can pop them together.
    keys_.emplace_back();
    return true;
  }

  bool close() {
    stack_.pop_back();
    keys_.pop_back();
    return true;
  }

  bool allowFragments_;
  Value root_;
  // The open containers, outermost first; each shares its content with the handle its parent
  // holds.
  std::vector<Value> stack_;
  // Runs parallel to stack_: the last entry is the pending key of the innermost container.
  std::vector<std::string> keys_;
  std::string message_;
};

// ---- writing ---------------------------------------------------------------

// Shortest text that reads back as the same number, with ".0" added to a
// whole value so that it reads back as a floating value and not an integer.
std::string floatingText(std::string text) {
  // "3" becomes "3.0", while "2.5" and "1e30" stay. Callers must refuse infinity first, since
  // "inf" would become "inf.0".
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

class Writer {
 public:
  // out == nullptr only validates.
  Writer(const JSONWriteOptions& options, std::string* out) : options_(options), out_(out) {}

  // The fragment rule is checked only here, because value() also handles nested items, where
  // scalars are normal.
  bool top(const Value& v) {
    if (!options_.allowFragments && !v.isArray() && !v.isDictionary()) {
      return fail(std::string("Invalid top-level type in JSON write (") +
                  Value::kindName(v.kind()) + ")");
    }
    return value(v, 0);
  }

  ErrorPtr error() const { return error_; }

 private:
  // Keeps the first error. The false result travels up through the recursion and ends the writing.
  bool fail(std::string message) {
    if (!error_) error_ = writeError(std::move(message));
    return false;
  }

  void emit(std::string_view s) {
    if (out_) out_->append(s);
  }
  void emit(char c) {
    if (out_) out_->push_back(c);
  }
  // Starts a line indented by two spaces per level; without `pretty` it does nothing, so callers
  // need not ask.
  void newline(std::size_t level) {
    if (!out_ || !options_.pretty) return;
    out_->push_back('\n');
    out_->append(level * 2, ' ');
  }

  // Writes one value of any kind and recurses for containers. `level` serves only the indentation.
  bool value(const Value& v, std::size_t level) {
    switch (v.kind()) {
      case Value::Kind::Null: emit("null"); return true;
      case Value::Kind::Bool: emit(v.boolValue() ? "true" : "false"); return true;
      case Value::Kind::Int32:
      case Value::Kind::Int64: emit(std::to_string(v.integerValue())); return true;
      case Value::Kind::UInt64: emit(std::to_string(v.unsignedLongLongValue())); return true;
      case Value::Kind::Float: {
        float f = v.floatValue();
        // JSON has no text for infinity or NaN. The float is formatted as a float: widened to
        // double, 0.1f would need the text 0.10000000149011612.
        if (!std::isfinite(f)) return fail("Invalid number value (" + formatShortest(f) + ") in JSON write");
        emit(floatingText(formatShortest(f)));
        return true;
      }
      case Value::Kind::Double: {
        double d = v.doubleValue();
        if (!std::isfinite(d)) return fail("Invalid number value (" + formatShortest(d) + ") in JSON write");
        emit(floatingText(formatShortest(d)));
        return true;
      }
      case Value::Kind::String: return string(v.string());
      case Value::Kind::Array: return array(v, level);
      case Value::Kind::Dictionary: return dictionary(v, level);
      // These kinds have no JSON form. They are listed instead of covered by a default, so that
      // the compiler can point out a newly added kind.
      case Value::Kind::Nil:
      case Value::Kind::Data:
      case Value::Kind::Date:
      case Value::Kind::Object: break;
    }
    return fail(std::string("Invalid type in JSON write (") + Value::kindName(v.kind()) + ")");
  }

  bool string(std::string_view s) {
    // Tested before the early return below, so a run that only validates refuses the same strings
    // as a real write.
    if (!text::isValidUtf8(s)) return fail("Invalid string (not UTF-8) in JSON write");
    if (!out_) return true;
    static const char* hex = "0123456789abcdef";
    std::string& o = *out_;
    o.push_back('"');
    for (char ch : s) {
      // With a signed char, bytes from 0x80 up would be negative and fall into the control
      // character branch; as unsigned they are copied unchanged.
      auto c = static_cast<unsigned char>(ch);
      switch (c) {
        case '"': o += "\\\""; break;
        case '\\': o += "\\\\"; break;
        case '/': o += options_.escapeSlashes ? "\\/" : "/"; break;
        case '\n': o += "\\n"; break;
        case '\r': o += "\\r"; break;
        case '\t': o += "\\t"; break;
        case '\b': o += "\\b"; break;
        case '\f': o += "\\f"; break;
        default:
          if (c < 0x20) {
            // The two hex digits come from the halves of the byte: 0x1f gives hex[1] and hex[15],
            // so the escape ends in 001f.
            o += "\\u00";
            o.push_back(hex[c >> 4]);
            o.push_back(hex[c & 15]);
          } else {
            o.push_back(ch);
          }
      }
    }
    o.push_back('"');
    return true;
  }

  // Containers are shared references, so code can build one that holds
  // itself; writing that would never end.
  bool enter(const void* container) {
    // Compares by address with the containers open right now, not with those already finished, so
    // one container may appear twice side by side.
    if (std::find(path_.begin(), path_.end(), container) != path_.end()) {
      return fail("Invalid value (a container that holds itself) in JSON write");
    }
    path_.push_back(container);
    return true;
  }

  bool array(const Value& v, std::size_t level) {
    auto items = v.arrayRef();
    if (!enter(items.get())) return false;
    emit('[');
    bool first = true;
    for (const Value& item : *items) {
      if (!first) emit(',');
      first = false;
      newline(level + 1);
      // Returning early leaves the container in path_. That does no harm, because a Writer is
      // given up after its first failure.
      if (!value(item, level + 1)) return false;
    }
    // An empty array stays "[]" even in pretty output.
    if (!items->empty()) newline(level);
    emit(']');
    // Must match enter(): without it, a second use of the same array later in the tree would pass
    // for a cycle.
    path_.pop_back();
    return true;
  }

  bool dictionary(const Value& v, std::size_t level) {
    auto dict = v.dictionaryRef();
    if (!enter(dict.get())) return false;
    // Sorting pointers leaves the shared dictionary's own order alone and copies no values; `dict`
    // is held while they are in use.
    std::vector<const Dictionary::Entry*> entries;
    entries.reserve(dict->size());
    for (const auto& e : *dict) entries.push_back(&e);
    // Sorts by the bytes of the keys. Without the option the entries come in the dictionary's own
    // order.
    if (options_.sortedKeys) {
      std::sort(entries.begin(), entries.end(),
                [](const auto* a, const auto* b) { return a->first < b->first; });
    }
    emit('{');
    bool first = true;
    for (const auto* e : entries) {
      if (!first) emit(',');
      first = false;
      newline(level + 1);
      if (!string(e->first)) return false;
      emit(options_.pretty ? " : " : ":");
      if (!value(e->second, level + 1)) return false;
    }
    if (!entries.empty()) newline(level);
    emit('}');
    path_.pop_back();
    return true;
  }

  JSONWriteOptions options_;
  std::string* out_;
  // The containers from the root down to the one being written, used by enter() to find cycles.
  std::vector<const void*> path_;
  ErrorPtr error_;
};

}  // namespace

Value JSONSerialization::read(std::string_view text, ErrorPtr* error, ReadOptions options) {
  if (error) *error = nullptr;
  ValueBuilder builder(options.allowFragments);
  bool ok = false;
  std::string failure;
  // Syntax errors come as parse_error events and a false result; the catch takes what is thrown on
  // the way, such as a failed allocation.
  try {
    ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder,
                                   nlohmann::json::input_format_t::json, /*strict=*/true,
                                   /*ignore_comments=*/false);
  } catch (const std::exception& ex) {
    failure = withoutExceptionTag(ex.what());
  }
  if (!ok) {
    // A caught exception goes first, then the builder's message, then a general text, so the
    // detail is not left blank.
    if (failure.empty()) failure = builder.message();
    if (failure.empty()) failure = "Invalid JSON text.";
    if (error) *error = readError(failure);
    return Value();
  }
  return builder.result();
}

// On failure the text written so far is dropped. Each value that can be written yields at least
// one character, so "" means failure even when the caller passed no `error`.
std::string JSONSerialization::write(const Value& v, ErrorPtr* error, WriteOptions options) {
  if (error) *error = nullptr;
  std::string out;
  Writer writer(options, &out);
  if (!writer.top(v)) {
    if (error) *error = writer.error();
    return "";
  }
  return out;
}

// Runs the same walk as write() with default options and no output, so the two agree on what is
// allowed under those options.
bool JSONSerialization::isValidJSONObject(const Value& v) {
  Writer writer(JSONWriteOptions{}, nullptr);
  return writer.top(v);
}

}  // namespace pf

#include "platform/foundation/Value.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <cctype>
#include <limits>

#include "platform/foundation/Object.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/NoDestructor.h"

namespace pf {

// ---- Dictionary ------------------------------------------------------------

Dictionary::Dictionary(std::initializer_list<Entry> entries) {
  for (const auto& e : entries) set(e.first, e.second);
}

bool Dictionary::contains(std::string_view key) const {
  return index_.find(std::string(key)) != index_.end();
}

const Value* Dictionary::find(std::string_view key) const {
  auto it = index_.find(std::string(key));
  return it == index_.end() ? nullptr : &entries_[it->second].second;
}

Value* Dictionary::find(std::string_view key) {
  auto it = index_.find(std::string(key));
  return it == index_.end() ? nullptr : &entries_[it->second].second;
}

Value Dictionary::get(std::string_view key) const {
  const Value* v = find(key);
  return v ? *v : Value();
}

void Dictionary::set(std::string key, Value value) {
  if (value.isNil()) {
    erase(key);
    return;
  }
  auto it = index_.find(key);
  if (it != index_.end()) {
    entries_[it->second].second = std::move(value);
    return;
  }
  index_.emplace(key, entries_.size());
  entries_.emplace_back(std::move(key), std::move(value));
}

bool Dictionary::erase(std::string_view key) {
  auto it = index_.find(std::string(key));
  if (it == index_.end()) return false;
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(it->second));
  reindex();
  return true;
}

void Dictionary::clear() {
  entries_.clear();
  index_.clear();
}

std::vector<std::string> Dictionary::keys() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& e : entries_) out.push_back(e.first);
  return out;
}

void Dictionary::reindex() {
  index_.clear();
  for (std::size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].first, i);
}

// ---- Value -----------------------------------------------------------------

Value::Value(const Value& other) = default;
Value::Value(Value&& other) noexcept = default;
Value& Value::operator=(const Value& other) = default;
Value& Value::operator=(Value&& other) noexcept = default;
Value::~Value() = default;

Value::Value(std::shared_ptr<pf::Array> a) {
  if (a) v_ = std::move(a);
}
Value::Value(std::shared_ptr<pf::Dictionary> d) {
  if (d) v_ = std::move(d);
}
Value::Value(std::shared_ptr<pf::Object> o) {
  if (o) v_ = std::move(o);
}

bool Value::isNumber() const {
  switch (kind()) {
    case Kind::Bool:
    case Kind::Int32:
    case Kind::Int64:
    case Kind::UInt64:
    case Kind::Float:
    case Kind::Double:
      return true;
    default:
      return false;
  }
}

bool Value::isInteger() const {
  auto k = kind();
  return k == Kind::Int32 || k == Kind::Int64 || k == Kind::UInt64;
}

bool Value::isFloating() const {
  auto k = kind();
  return k == Kind::Float || k == Kind::Double;
}

namespace {

// C-style conversion of a floating value to an integer type, defined for
// every input (NaN and out-of-range values clamp instead of being undefined).
template <class T>
T clampCast(double d) {
  if (std::isnan(d)) return 0;
  constexpr double lo = static_cast<double>(std::numeric_limits<T>::min());
  constexpr double hi = static_cast<double>(std::numeric_limits<T>::max());
  if (d <= lo) return std::numeric_limits<T>::min();
  if (d >= hi) return std::numeric_limits<T>::max();
  return static_cast<T>(d);
}

}  // namespace

bool Value::boolValue() const {
  switch (kind()) {
    case Kind::Bool: return std::get<bool>(v_);
    case Kind::Int32: return std::get<std::int32_t>(v_) != 0;
    case Kind::Int64: return std::get<std::int64_t>(v_) != 0;
    case Kind::UInt64: return std::get<std::uint64_t>(v_) != 0;
    case Kind::Float: return std::get<float>(v_) != 0;
    case Kind::Double: return std::get<double>(v_) != 0;
    case Kind::String: return text::boolValue(std::get<std::string>(v_));
    default: return false;
  }
}

std::int64_t Value::integerValue() const {
  switch (kind()) {
    case Kind::Bool: return std::get<bool>(v_) ? 1 : 0;
    case Kind::Int32: return std::get<std::int32_t>(v_);
    case Kind::Int64: return std::get<std::int64_t>(v_);
    case Kind::UInt64: return static_cast<std::int64_t>(std::get<std::uint64_t>(v_));
    case Kind::Float: return clampCast<std::int64_t>(std::get<float>(v_));
    case Kind::Double: return clampCast<std::int64_t>(std::get<double>(v_));
    case Kind::String: return text::integerValue(std::get<std::string>(v_));
    default: return 0;
  }
}

std::int32_t Value::intValue() const {
  switch (kind()) {
    case Kind::Float: return clampCast<std::int32_t>(std::get<float>(v_));
    case Kind::Double: return clampCast<std::int32_t>(std::get<double>(v_));
    case Kind::String: return text::intValue(std::get<std::string>(v_));
    default: return static_cast<std::int32_t>(integerValue());
  }
}

std::uint64_t Value::unsignedLongLongValue() const {
  switch (kind()) {
    case Kind::UInt64: return std::get<std::uint64_t>(v_);
    case Kind::Float: return clampCast<std::uint64_t>(std::get<float>(v_));
    case Kind::Double: return clampCast<std::uint64_t>(std::get<double>(v_));
    default: return static_cast<std::uint64_t>(integerValue());
  }
}

double Value::doubleValue() const {
  switch (kind()) {
    case Kind::Bool: return std::get<bool>(v_) ? 1 : 0;
    case Kind::Int32: return std::get<std::int32_t>(v_);
    case Kind::Int64: return static_cast<double>(std::get<std::int64_t>(v_));
    case Kind::UInt64: return static_cast<double>(std::get<std::uint64_t>(v_));
    case Kind::Float: return std::get<float>(v_);
    case Kind::Double: return std::get<double>(v_);
    case Kind::String: return text::doubleValue(std::get<std::string>(v_));
    default: return 0;
  }
}

float Value::floatValue() const {
  if (kind() == Kind::String) return text::floatValue(std::get<std::string>(v_));
  return static_cast<float>(doubleValue());
}

std::string Value::stringValue() const {
  switch (kind()) {
    case Kind::String: return std::get<std::string>(v_);
    case Kind::Bool:
    case Kind::Int32:
    case Kind::Int64:
    case Kind::UInt64:
    case Kind::Float:
    case Kind::Double: return description();
    default: return "";
  }
}

const std::string& Value::string() const {
  static const NoDestructor<std::string> empty;
  const auto* s = std::get_if<std::string>(&v_);
  return s ? *s : *empty;
}

const pf::Data& Value::data() const {
  static const pf::Data empty;
  const auto* d = std::get_if<std::shared_ptr<const pf::Data>>(&v_);
  return d ? **d : empty;
}

pf::Date Value::date() const {
  const auto* d = std::get_if<pf::Date>(&v_);
  return d ? *d : pf::Date{};
}

std::shared_ptr<pf::Array> Value::arrayRef() const {
  const auto* a = std::get_if<std::shared_ptr<pf::Array>>(&v_);
  return a ? *a : nullptr;
}

std::shared_ptr<pf::Dictionary> Value::dictionaryRef() const {
  const auto* d = std::get_if<std::shared_ptr<pf::Dictionary>>(&v_);
  return d ? *d : nullptr;
}

std::shared_ptr<pf::Object> Value::object() const {
  const auto* o = std::get_if<std::shared_ptr<pf::Object>>(&v_);
  return o ? *o : nullptr;
}

std::size_t Value::count() const {
  auto a = arrayRef();
  return a ? a->size() : 0;
}

Value Value::at(std::size_t index) const {
  auto a = arrayRef();
  if (!a || index >= a->size()) return Value();
  return (*a)[index];
}

void Value::push(Value v) const {
  if (auto a = arrayRef()) a->push_back(std::move(v));
}

void Value::insert(std::size_t index, Value v) const {
  if (auto a = arrayRef()) {
    if (index > a->size()) index = a->size();
    a->insert(a->begin() + static_cast<std::ptrdiff_t>(index), std::move(v));
  }
}

void Value::removeAt(std::size_t index) const {
  if (auto a = arrayRef(); a && index < a->size()) {
    a->erase(a->begin() + static_cast<std::ptrdiff_t>(index));
  }
}

void Value::replaceAt(std::size_t index, Value v) const {
  if (auto a = arrayRef(); a && index < a->size()) (*a)[index] = std::move(v);
}

Value Value::get(std::string_view key) const {
  auto d = dictionaryRef();
  return d ? d->get(key) : Value();
}

bool Value::has(std::string_view key) const {
  auto d = dictionaryRef();
  return d && d->contains(key);
}

void Value::set(std::string key, Value v) const {
  if (auto d = dictionaryRef()) d->set(std::move(key), std::move(v));
}

void Value::remove(std::string_view key) const {
  if (auto d = dictionaryRef()) d->erase(key);
}

std::vector<std::string> Value::keys() const {
  auto d = dictionaryRef();
  return d ? d->keys() : std::vector<std::string>{};
}

std::size_t Value::size() const {
  if (auto a = arrayRef()) return a->size();
  if (auto d = dictionaryRef()) return d->size();
  return 0;
}

Value Value::copy() const {
  if (auto a = arrayRef()) {
    pf::Array out;
    out.reserve(a->size());
    for (const auto& item : *a) out.push_back(item.copy());
    return Value(std::move(out));
  }
  if (auto d = dictionaryRef()) {
    pf::Dictionary out;
    for (const auto& [k, v] : *d) out.set(k, v.copy());
    return Value(std::move(out));
  }
  return *this;
}

Value Value::shallowCopy() const {
  if (auto a = arrayRef()) return Value(pf::Array(*a));
  if (auto d = dictionaryRef()) return Value(pf::Dictionary(*d));
  return *this;
}

namespace {

enum class Family { None, Bool, Integer, Floating };

Family familyOf(Value::Kind k) {
  switch (k) {
    case Value::Kind::Bool: return Family::Bool;
    case Value::Kind::Int32:
    case Value::Kind::Int64:
    case Value::Kind::UInt64: return Family::Integer;
    case Value::Kind::Float:
    case Value::Kind::Double: return Family::Floating;
    default: return Family::None;
  }
}

bool numbersEqual(const Value& a, const Value& b) {
  // Compare integers exactly (a double would lose precision above 2^53).
  if (a.isInteger() && b.isInteger()) {
    bool au = a.kind() == Value::Kind::UInt64, bu = b.kind() == Value::Kind::UInt64;
    if (au || bu) {
      if (!au && a.integerValue() < 0) return false;
      if (!bu && b.integerValue() < 0) return false;
      return a.unsignedLongLongValue() == b.unsignedLongLongValue();
    }
    return a.integerValue() == b.integerValue();
  }
  return a.doubleValue() == b.doubleValue();
}

template <class Eq>
bool deepEqual(const Value& a, const Value& b, Eq&& elementEqual) {
  if (auto aa = a.arrayRef()) {
    auto ba = b.arrayRef();
    if (!ba) return false;
    if (aa == ba) return true;
    if (aa->size() != ba->size()) return false;
    for (std::size_t i = 0; i < aa->size(); ++i) {
      if (!elementEqual((*aa)[i], (*ba)[i])) return false;
    }
    return true;
  }
  if (auto ad = a.dictionaryRef()) {
    auto bd = b.dictionaryRef();
    if (!bd) return false;
    if (ad == bd) return true;
    if (ad->size() != bd->size()) return false;
    for (const auto& [k, v] : *ad) {
      const Value* other = bd->find(k);
      if (!other || !elementEqual(v, *other)) return false;
    }
    return true;
  }
  return false;
}

}  // namespace

bool Value::operator==(const Value& other) const {
  Family fa = familyOf(kind()), fb = familyOf(other.kind());
  if (fa != Family::None || fb != Family::None) {
    if (fa != fb) return false;
    if (fa == Family::Bool) return boolValue() == other.boolValue();
    return numbersEqual(*this, other);
  }
  if (kind() != other.kind()) return false;
  switch (kind()) {
    case Kind::Nil:
    case Kind::Null: return true;
    case Kind::String: return string() == other.string();
    case Kind::Data: return data() == other.data();
    case Kind::Date: return date() == other.date();
    case Kind::Array:
    case Kind::Dictionary:
      return deepEqual(*this, other, [](const Value& x, const Value& y) { return x == y; });
    case Kind::Object: return object() == other.object();
    default: return false;
  }
}

bool Value::isEqual(const Value& other) const {
  if (isNumber() && other.isNumber()) return numbersEqual(*this, other);
  if (isArray() || isDictionary()) {
    return deepEqual(*this, other, [](const Value& x, const Value& y) { return x.isEqual(y); });
  }
  return *this == other;
}

// ---- text forms ------------------------------------------------------------

std::string formatShortest(double d) {
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, r.ptr);
}

std::string formatShortest(float f) {
  if (std::isnan(f)) return "nan";
  if (std::isinf(f)) return f < 0 ? "-inf" : "inf";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, f);
  return std::string(buf, r.ptr);
}

namespace {

// Strings inside a container description are quoted unless they are made only
// of letters, digits and "_", ".", "$", ":", "/" (the old-style plist rule).
bool needsQuotes(const std::string& s) {
  if (s.empty()) return true;
  for (unsigned char c : s) {
    if (c >= 0x80) return true;
    if (!(std::isalnum(c) || c == '_' || c == '.' || c == '$' || c == ':' || c == '/')) {
      return true;
    }
  }
  return false;
}

std::string quoted(const std::string& s) {
  if (!needsQuotes(s)) return s;
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\%03o", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string dateText(pf::Date d) {
  // Beyond what the calendar conversion takes (the year must fit an int), and
  // for NaN or infinity, the seconds themselves are shown.
  const double seconds = std::floor(d.secondsSince1970);
  std::tm tm{};
  std::time_t t = 0;
  if (!(std::fabs(seconds) < 1e16) ||
      (t = static_cast<std::time_t>(seconds), gmtime_r(&t, &tm) == nullptr)) {
    return formatShortest(d.secondsSince1970) + " seconds since 1970";
  }
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S +0000", &tm);
  return buf;
}

void describe(const Value& v, int indent, bool nested, std::string& out) {
  const std::string pad(static_cast<std::size_t>(indent) * 4, ' ');
  const std::string inner(static_cast<std::size_t>(indent + 1) * 4, ' ');
  switch (v.kind()) {
    case Value::Kind::Array: {
      auto a = v.arrayRef();
      out += "(\n";
      for (std::size_t i = 0; i < a->size(); ++i) {
        out += inner;
        describe((*a)[i], indent + 1, true, out);
        if (i + 1 < a->size()) out += ",";
        out += "\n";
      }
      out += pad + ")";
      return;
    }
    case Value::Kind::Dictionary: {
      auto d = v.dictionaryRef();
      out += "{\n";
      for (const auto& [k, item] : *d) {
        out += inner + quoted(k) + " = ";
        // The platform indents a nested container once more after "key = ".
        if (item.isArray() || item.isDictionary()) out += inner;
        describe(item, indent + 1, true, out);
        out += ";\n";
      }
      out += pad + "}";
      return;
    }
    case Value::Kind::String:
      out += nested ? quoted(v.string()) : v.string();
      return;
    case Value::Kind::Null:
    case Value::Kind::Data:
    case Value::Kind::Date:
      out += nested ? quoted(v.description()) : v.description();
      return;
    default:
      out += v.description();
  }
}

}  // namespace

std::string Value::description() const {
  switch (kind()) {
    case Kind::Nil: return "(null)";
    case Kind::Null: return "<null>";
    case Kind::Bool: return std::get<bool>(v_) ? "1" : "0";
    case Kind::Int32: return std::to_string(std::get<std::int32_t>(v_));
    case Kind::Int64: return std::to_string(std::get<std::int64_t>(v_));
    case Kind::UInt64: return std::to_string(std::get<std::uint64_t>(v_));
    case Kind::Float: return formatShortest(std::get<float>(v_));
    case Kind::Double: return formatShortest(std::get<double>(v_));
    case Kind::String: return std::get<std::string>(v_);
    case Kind::Data: {
      static const char* hex = "0123456789abcdef";
      std::string out = "<";
      const auto& bytes = data();
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0 && i % 4 == 0) out += ' ';
        out += hex[bytes[i] >> 4];
        out += hex[bytes[i] & 15];
      }
      out += ">";
      return out;
    }
    case Kind::Date: return dateText(date());
    case Kind::Array:
    case Kind::Dictionary: {
      std::string out;
      describe(*this, 0, false, out);
      return out;
    }
    case Kind::Object: {
      auto o = object();
      return o ? o->description() : "(null)";
    }
  }
  return "";
}

const char* Value::kindName(Kind k) {
  switch (k) {
    case Kind::Nil: return "nil";
    case Kind::Null: return "null";
    case Kind::Bool: return "bool";
    case Kind::Int32: return "int32";
    case Kind::Int64: return "int64";
    case Kind::UInt64: return "uint64";
    case Kind::Float: return "float";
    case Kind::Double: return "double";
    case Kind::String: return "string";
    case Kind::Data: return "data";
    case Kind::Date: return "date";
    case Kind::Array: return "array";
    case Kind::Dictionary: return "dictionary";
    case Kind::Object: return "object";
  }
  return "?";
}

}  // namespace pf

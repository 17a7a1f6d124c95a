// pf::Value — the dynamic value of the platform layer.
//
// It stands for the objects that JSON, property lists, user defaults, user
// info dictionaries and script-bridge arguments carry:
//   * nil (absent) and null (an explicit null object) are different kinds;
//   * numbers keep their kind (bool, 32/64-bit signed, unsigned, float,
//     double), because the kind decides how they are bound, coded and printed;
//   * strings (UTF-8), data (bytes) and dates;
//   * arrays and dictionaries are held by shared reference, like the
//     platform's mutable containers: copying a Value that holds a container
//     copies the reference, and a change made through one copy is seen through
//     every other. `copy()` makes an independent deep copy;
//   * dictionaries keep insertion order, so every output is deterministic;
//   * an object reference (a record or entity) through pf::Object.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace pf {

class Value;
class Object;

using Data = std::vector<std::uint8_t>;
using Array = std::vector<Value>;

// A point in time as seconds since 1970-01-01 00:00:00 UTC.
struct Date {
  double secondsSince1970 = 0;

  // Seconds between 1970 and the platform's reference date (2001-01-01).
  static constexpr double kReferenceDateOffset = 978307200.0;

  static Date fromReferenceDate(double secondsSince2001) {
    return Date{secondsSince2001 + kReferenceDateOffset};
  }
  double sinceReferenceDate() const { return secondsSince1970 - kReferenceDateOffset; }
  bool operator==(const Date&) const = default;
};

// An insertion-ordered dictionary with text keys.
class Dictionary {
 public:
  using Entry = std::pair<std::string, Value>;
  using const_iterator = std::vector<Entry>::const_iterator;
  using iterator = std::vector<Entry>::iterator;

  Dictionary() = default;
  Dictionary(std::initializer_list<Entry> entries);

  // The members that touch entries_ are defined below Value: Value is still
  // incomplete here, and clang instantiates std::vector's constexpr members
  // where they are defined.
  std::size_t size() const;
  bool empty() const;
  bool contains(std::string_view key) const;

  // The value for `key`, nil when there is none.
  Value get(std::string_view key) const;
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);

  // Sets `key`; an existing key keeps its place. Setting nil removes the key,
  // as the platform's setValue:forKey: does.
  void set(std::string key, Value value);
  bool erase(std::string_view key);
  void clear();

  std::vector<std::string> keys() const;
  const std::vector<Entry>& entries() const { return entries_; }
  const_iterator begin() const;
  const_iterator end() const;
  iterator begin();
  iterator end();

 private:
  void reindex();
  std::vector<Entry> entries_;
  std::unordered_map<std::string, std::size_t> index_;
};

class Value {
 public:
  enum class Kind {
    Nil,
    Null,
    Bool,
    Int32,
    Int64,
    UInt64,
    Float,
    Double,
    String,
    Data,
    Date,
    Array,
    Dictionary,
    Object,
  };

  struct NullTag {};
  static constexpr NullTag Null{};

  Value() = default;  // nil
  // Copying, moving and destroying are defined once, in Value.cpp: inline,
  // every file that handles a Value would instantiate the storage's visiting
  // tables again, which was a large part of what the tree cost to compile.
  Value(const Value& other);
  Value(Value&& other) noexcept;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value();

  Value(NullTag) : v_(NullTag{}) {}
  Value(bool b) : v_(b) {}
  // Signed integers of 32 bits or fewer are Int32, 64-bit ones Int64; every
  // unsigned type is UInt64.
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
  Value(T n) : v_(integerStorage(n)) {}
  Value(float f) : v_(f) {}
  Value(double d) : v_(d) {}
  Value(const char* s) : v_(std::string(s ? s : "")) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(pf::Data d) : v_(std::make_shared<const pf::Data>(std::move(d))) {}
  Value(pf::Date d) : v_(d) {}
  // Wrap a new container (the Value becomes its first owner).
  Value(pf::Array a) : v_(std::make_shared<pf::Array>(std::move(a))) {}
  Value(pf::Dictionary d) : v_(std::make_shared<pf::Dictionary>(std::move(d))) {}
  // Share an existing container.
  Value(std::shared_ptr<pf::Array> a);
  Value(std::shared_ptr<pf::Dictionary> d);
  Value(std::shared_ptr<pf::Object> o);

  static Value null() { return Value(NullTag{}); }
  static Value array(std::initializer_list<Value> items = {}) { return Value(pf::Array(items)); }
  static Value dictionary(std::initializer_list<Dictionary::Entry> entries = {}) {
    return Value(pf::Dictionary(entries));
  }

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool isNil() const { return kind() == Kind::Nil; }
  bool isNull() const { return kind() == Kind::Null; }
  // nil or null: "nothing there" in the sense most readers of server data mean.
  bool isNilOrNull() const { return isNil() || isNull(); }
  bool isBool() const { return kind() == Kind::Bool; }
  bool isNumber() const;  // Bool and every numeric kind
  bool isInteger() const;  // Int32, Int64, UInt64
  bool isFloating() const;  // Float, Double
  bool isString() const { return kind() == Kind::String; }
  bool isData() const { return kind() == Kind::Data; }
  bool isDate() const { return kind() == Kind::Date; }
  bool isArray() const { return kind() == Kind::Array; }
  bool isDictionary() const { return kind() == Kind::Dictionary; }
  bool isObject() const { return kind() == Kind::Object; }
  explicit operator bool() const = delete;  // say what you mean: isNil(), boolValue()

  // The platform's value accessors. Numbers convert between kinds as C casts
  // do; strings are read leniently (leading blanks, sign, digits, stop: "x" is
  // 0); every other kind gives 0 / false.
  bool boolValue() const;
  std::int32_t intValue() const;
  std::int64_t integerValue() const;
  std::uint64_t unsignedLongLongValue() const;
  float floatValue() const;
  double doubleValue() const;

  // The text itself for a string; for a number its description; "" otherwise.
  std::string stringValue() const;

  // Direct access. Each returns an empty/default value when the kind differs.
  const std::string& string() const;
  const pf::Data& data() const;
  pf::Date date() const;
  std::shared_ptr<pf::Array> arrayRef() const;  // null when not an array
  std::shared_ptr<pf::Dictionary> dictionaryRef() const;
  std::shared_ptr<pf::Object> object() const;
  template <class T>
  std::shared_ptr<T> objectAs() const {
    return std::dynamic_pointer_cast<T>(object());
  }

  // Array conveniences. On a non-array: count() is 0, at() is nil and the
  // mutators do nothing.
  std::size_t count() const;
  Value at(std::size_t index) const;  // nil when out of range
  void push(Value v) const;
  void insert(std::size_t index, Value v) const;  // index clamped to count
  void removeAt(std::size_t index) const;
  void replaceAt(std::size_t index, Value v) const;

  // Dictionary conveniences. On a non-dictionary: get() is nil and the
  // mutators do nothing. Note the mutators are const: they act on the shared
  // container, not on the Value.
  Value get(std::string_view key) const;
  bool has(std::string_view key) const;
  void set(std::string key, Value v) const;
  void remove(std::string_view key) const;
  std::vector<std::string> keys() const;

  // Count of a container (array items, dictionary entries); 0 otherwise.
  std::size_t size() const;

  // A deep copy: new containers all the way down. Data, dates, strings and
  // numbers are values already; object references are shared.
  Value copy() const;
  // A new top-level container whose elements are the same as this one's
  // (the platform's mutableCopy).
  Value shallowCopy() const;

  // Equality. Numbers are equal when their values are, within one family:
  // bool only equals bool, integers equal integers of any width, floating
  // kinds equal floating kinds. Containers compare deeply, objects by identity.
  bool operator==(const Value& other) const;
  // The platform's isEqual: every number compares by numeric value.
  bool isEqual(const Value& other) const;

  // The platform's text form (what a log line shows): nil is "(null)", null
  // "<null>", numbers as their shortest text, dictionaries and arrays in the
  // platform's old-style property-list form with four-space indentation.
  std::string description() const;

  // Short kind name for messages ("string", "dictionary", ...).
  static const char* kindName(Kind k);

 private:
  using Storage =
      std::variant<std::monostate, NullTag, bool, std::int32_t, std::int64_t, std::uint64_t, float,
                   double, std::string, std::shared_ptr<const pf::Data>, pf::Date,
                   std::shared_ptr<pf::Array>, std::shared_ptr<pf::Dictionary>,
                   std::shared_ptr<pf::Object>>;
  // Built in place (a returned prvalue is not moved): no assignment, which
  // would visit the storage.
  template <class T>
  static Storage integerStorage(T n) {
    if constexpr (std::is_signed_v<T>) {
      if constexpr (sizeof(T) <= 4) {
        return Storage(std::in_place_type<std::int32_t>, static_cast<std::int32_t>(n));
      } else {
        return Storage(std::in_place_type<std::int64_t>, static_cast<std::int64_t>(n));
      }
    } else {
      return Storage(std::in_place_type<std::uint64_t>, static_cast<std::uint64_t>(n));
    }
  }
  Storage v_;
};

inline std::size_t Dictionary::size() const { return entries_.size(); }
inline bool Dictionary::empty() const { return entries_.empty(); }
inline Dictionary::const_iterator Dictionary::begin() const { return entries_.begin(); }
inline Dictionary::const_iterator Dictionary::end() const { return entries_.end(); }
inline Dictionary::iterator Dictionary::begin() { return entries_.begin(); }
inline Dictionary::iterator Dictionary::end() { return entries_.end(); }

// Shortest decimal text that reads back as the same value ("0.1", "1e+300").
std::string formatShortest(double d);
std::string formatShortest(float f);

}  // namespace pf

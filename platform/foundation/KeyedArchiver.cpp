// The archive layout, version 1.
//
// The bytes are a binary property list whose root dictionary is
//   { "$archiver": "PFKeyedArchiver", "$version": 1, "$top": <encoded value> }
// (keys in that order). Every value is encoded as a property-list array whose
// first item is a tag naming the kind:
//   ["nil"]                       nil
//   ["null"]                      null
//   ["bool", <boolean>]
//   ["int32", <integer>]          within the 32-bit range
//   ["int64", <integer>]
//   ["uint64", <integer>]         read back unsigned (>= 0)
//   ["float", <real>]             a real exactly representable as a float
//   ["double", <real>]
//   ["string", <string>]          or ["string", <data>] holding the raw bytes
//                                 when the text has a NUL or is not UTF-8
//   ["data", <data>]
//   ["date", <real>]              seconds since 1970, exactly
//   ["array", <v1>, <v2>, ...]    each item encoded
//   ["dict", <k1>, <v1>, <k2>, <v2>, ...]
//                                 keys as plain strings (or data, as for
//                                 strings), values encoded, in insertion order
// Object references cannot be archived. A container that appears twice is
// stored twice (and comes back as two containers); one that holds itself is
// refused.
#include "platform/foundation/KeyedArchiver.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/PropertyList.h"

namespace pf {

namespace {

constexpr const char* kArchiveDebugDescriptionKey = "NSDebugDescription";
constexpr const char* kArchiverName = "PFKeyedArchiver";
constexpr std::int64_t kArchiveVersion = 1;

// The root dictionary and the tagged arrays each add a level of property-list
// nesting, so deeper values could be written but not read back.
constexpr std::size_t kMaxValueDepth = PropertyList::kMaxDepth - 2;

ErrorPtr archiveReadError(const std::string& detail) {
  return Error::make(
      KeyedArchiver::kErrorDomain, KeyedArchiver::kReadErrorCode,
      Value::dictionary(
          {{kLocalizedDescriptionKey,
            "The data couldn\u2019t be read because it isn\u2019t in the correct format."},
           {kArchiveDebugDescriptionKey, detail}}));
}

ErrorPtr archiveWriteError(const std::string& detail) {
  return Error::make(KeyedArchiver::kErrorDomain, KeyedArchiver::kWriteErrorCode,
                     Value::dictionary({{kLocalizedDescriptionKey, detail},
                                        {kArchiveDebugDescriptionKey, detail}}));
}

// A text as a property-list value: itself, or its bytes when a string
// property cannot hold it.
Value textPayload(const std::string& s) {
  if (PropertyList::canHoldText(s)) return Value(s);
  return Value(pf::Data(s.begin(), s.end()));
}

// ---- encoding --------------------------------------------------------------

class Encoder {
 public:
  // nil on failure (a tagged value is never nil).
  Value encode(const Value& v, std::size_t depth) {
    if (depth > kMaxValueDepth) return fail("Value is nested too deeply to archive.");
    switch (v.kind()) {
      case Value::Kind::Nil: return Value::array({"nil"});
      case Value::Kind::Null: return Value::array({"null"});
      case Value::Kind::Bool: return Value::array({"bool", v.boolValue()});
      case Value::Kind::Int32: return Value::array({"int32", v.integerValue()});
      case Value::Kind::Int64: return Value::array({"int64", v.integerValue()});
      case Value::Kind::UInt64: return Value::array({"uint64", v.unsignedLongLongValue()});
      case Value::Kind::Float: return Value::array({"float", v.doubleValue()});
      case Value::Kind::Double: return Value::array({"double", v.doubleValue()});
      case Value::Kind::String: return Value::array({"string", textPayload(v.string())});
      case Value::Kind::Data: return Value::array({"data", v});
      case Value::Kind::Date: return Value::array({"date", v.date().secondsSince1970});
      case Value::Kind::Array: {
        auto items = v.arrayRef();
        if (!enter(items.get())) return Value();
        Value out = Value::array({"array"});
        for (const Value& item : *items) {
          Value e = encode(item, depth + 1);
          if (e.isNil()) return Value();
          out.push(std::move(e));
        }
        path_.pop_back();
        return out;
      }
      case Value::Kind::Dictionary: {
        auto dict = v.dictionaryRef();
        if (!enter(dict.get())) return Value();
        Value out = Value::array({"dict"});
        for (const auto& [key, item] : *dict) {
          Value e = encode(item, depth + 1);
          if (e.isNil()) return Value();
          out.push(textPayload(key));
          out.push(std::move(e));
        }
        path_.pop_back();
        return out;
      }
      case Value::Kind::Object: break;
    }
    return fail("An object reference cannot be archived.");
  }

  const std::string& failure() const { return failure_; }

 private:
  Value fail(std::string message) {
    if (failure_.empty()) failure_ = std::move(message);
    return Value();
  }

  bool enter(const void* container) {
    if (std::find(path_.begin(), path_.end(), container) != path_.end()) {
      fail("A container that holds itself cannot be archived.");
      return false;
    }
    path_.push_back(container);
    return true;
  }

  std::vector<const void*> path_;
  std::string failure_;
};

// ---- decoding --------------------------------------------------------------

class Decoder {
 public:
  // On failure returns false with failure() set; `out` is then unspecified.
  bool decode(const Value& encoded, Value& out) {
    auto items = encoded.arrayRef();
    if (!items || items->empty() || !(*items)[0].isString()) {
      return fail("An archived value is not a tagged array.");
    }
    const std::string& tag = (*items)[0].string();
    const std::size_t n = items->size();
    auto payload = [&]() -> const Value& { return (*items)[1]; };
    auto arity = [&](std::size_t expected) {
      if (n == expected) return true;
      return fail("Archived \"" + tag + "\" has the wrong number of items.");
    };
    auto badPayload = [&]() { return fail("Archived \"" + tag + "\" has a bad payload."); };

    if (tag == "nil") {
      if (!arity(1)) return false;
      out = Value();
      return true;
    }
    if (tag == "null") {
      if (!arity(1)) return false;
      out = Value::null();
      return true;
    }
    if (tag == "array") {
      pf::Array result;
      result.reserve(n - 1);
      for (std::size_t i = 1; i < n; ++i) {
        Value item;
        if (!decode((*items)[i], item)) return false;
        result.push_back(std::move(item));
      }
      out = Value(std::move(result));
      return true;
    }
    if (tag == "dict") {
      if (n % 2 != 1) return fail("Archived \"dict\" has a key without a value.");
      pf::Dictionary result;
      for (std::size_t i = 1; i < n; i += 2) {
        std::string key;
        if (!text((*items)[i], key)) return fail("Archived \"dict\" has a bad key.");
        Value item;
        if (!decode((*items)[i + 1], item)) return false;
        // A nil member cannot exist in a dictionary; keep the archive honest.
        if (item.isNil()) return fail("Archived \"dict\" holds nil.");
        result.set(std::move(key), std::move(item));
      }
      out = Value(std::move(result));
      return true;
    }

    if (!arity(2)) return false;
    const Value& p = payload();
    if (tag == "bool") {
      if (!p.isBool()) return badPayload();
      out = Value(p.boolValue());
    } else if (tag == "int32") {
      if (p.kind() != Value::Kind::Int64 || p.integerValue() < INT32_MIN ||
          p.integerValue() > INT32_MAX) {
        return badPayload();
      }
      out = Value(static_cast<std::int32_t>(p.integerValue()));
    } else if (tag == "int64") {
      if (p.kind() != Value::Kind::Int64) return badPayload();
      out = Value(p.integerValue());
    } else if (tag == "uint64") {
      if (p.kind() == Value::Kind::Int64 && p.integerValue() >= 0) {
        out = Value(static_cast<std::uint64_t>(p.integerValue()));
      } else if (p.kind() == Value::Kind::UInt64) {
        out = Value(p.unsignedLongLongValue());
      } else {
        return badPayload();
      }
    } else if (tag == "float") {
      if (p.kind() != Value::Kind::Double) return badPayload();
      const double d = p.doubleValue();
      if (std::isfinite(d)) {
        // Out of range, or with more precision than a float holds: not ours.
        if (std::fabs(d) > FLT_MAX || static_cast<double>(static_cast<float>(d)) != d) {
          return badPayload();
        }
      }
      out = Value(static_cast<float>(d));
    } else if (tag == "double") {
      if (p.kind() != Value::Kind::Double) return badPayload();
      out = Value(p.doubleValue());
    } else if (tag == "string") {
      std::string s;
      if (!text(p, s)) return badPayload();
      out = Value(std::move(s));
    } else if (tag == "data") {
      if (!p.isData()) return badPayload();
      out = p;
    } else if (tag == "date") {
      if (p.kind() != Value::Kind::Double) return badPayload();
      out = Value(Date{p.doubleValue()});
    } else {
      return fail("Archive holds an unknown tag \"" + tag + "\".");
    }
    return true;
  }

  const std::string& failure() const { return failure_; }

 private:
  bool fail(std::string message) {
    if (failure_.empty()) failure_ = std::move(message);
    return false;
  }

  static bool text(const Value& v, std::string& out) {
    if (v.isString()) {
      out = v.string();
      return true;
    }
    if (v.isData()) {
      out.assign(v.data().begin(), v.data().end());
      return true;
    }
    return false;
  }

  std::string failure_;
};

}  // namespace

Data KeyedArchiver::archive(const Value& v, ErrorPtr* error) {
  if (error) *error = nullptr;
  Encoder encoder;
  Value top = encoder.encode(v, 0);
  if (top.isNil()) {
    if (error) *error = archiveWriteError(encoder.failure());
    return {};
  }
  Value root = Value::dictionary(
      {{"$archiver", kArchiverName}, {"$version", kArchiveVersion}, {"$top", top}});
  ErrorPtr plistError;
  Data bytes = PropertyList::write(root, PlistFormat::Binary, &plistError);
  if (bytes.empty()) {
    if (error) {
      *error = archiveWriteError(plistError ? plistError->localizedDescription()
                                     : "The archive could not be written.");
    }
    return {};
  }
  return bytes;
}

Value KeyedArchiver::unarchive(const Data& bytes, ErrorPtr* error) {
  if (error) *error = nullptr;
  auto failed = [&](const std::string& detail) {
    if (error) *error = archiveReadError(detail);
    return Value();
  };
  ErrorPtr plistError;
  PlistFormat format = PlistFormat::Xml;
  Value root = PropertyList::read(bytes, &plistError, &format);
  if (root.isNil()) {
    std::string detail = "The archive is not a property list.";
    if (plistError) {
      Value debug = plistError->userInfo().get(kArchiveDebugDescriptionKey);
      if (debug.isString()) detail += " " + debug.string();
    }
    return failed(detail);
  }
  if (format != PlistFormat::Binary) return failed("The archive is not a binary property list.");
  if (!root.isDictionary()) return failed("The archive's root is not a dictionary.");
  Value archiver = root.get("$archiver");
  if (!archiver.isString() || archiver.string() != kArchiverName) {
    return failed("The archive was not written by PFKeyedArchiver.");
  }
  Value version = root.get("$version");
  if (version.kind() != Value::Kind::Int64 || version.integerValue() != kArchiveVersion) {
    return failed("The archive's version is not supported.");
  }
  if (!root.has("$top")) return failed("The archive has no $top.");
  Decoder decoder;
  Value out;
  if (!decoder.decode(root.get("$top"), out)) return failed(decoder.failure());
  return out;
}

}  // namespace pf

/*
 * Turns a record into archive bytes and back, driven by the field tables instead of code for each
 * record. encodeData builds a dictionary with archiveDictionary and archives it; setEncodeData
 * unarchives the bytes and passes the dictionary to restoreFromDictionary. Both directions walk
 * the class chain from the record's own class upwards and recurse into nested records. Nested
 * records are found by class name, so registerZodRecordClasses has to run before a restore.
 */
#include "Zod/protocol/ZodLocalObject.h"

#include <mutex>
#include <string>

#include "Zod/ZodConsoleLog.h"
#include "Zod/protocol/ZodExpObj.h"
#include "Zod/protocol/ZodLocalStrategy.h"
#include "Zod/protocol/ZodSummaryInfo.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/KeyedArchiver.h"

namespace zod {
namespace {

pf::Value archiveValue(const pf::Value& v);

pf::Value archiveRecord(const ZodLocalObject& record) { return record.archiveDictionary(); }

// A field's value as the archive holds it: records become dictionaries.
pf::Value archiveValue(const pf::Value& v) {
  // Only ZodLocalObject records can be archived; an object of another type gives nil, and
  // archiveDictionary then leaves the field out.
  if (v.isObject()) {
    auto record = v.objectAs<ZodLocalObject>();
    return record ? archiveRecord(*record) : pf::Value();
  }
  if (v.isArray()) {
    pf::Value out = pf::Value::array();
    for (std::size_t i = 0; i < v.count(); ++i) {
      pf::Value e = archiveValue(v.at(i));
      // Elements that come out nil are dropped, so the archived array can be shorter than the live
      // one.
      if (!e.isNil()) out.push(e);
    }
    return out;
  }
  return v;
}

// A nested record from its dictionary; null unless it names a record class
// that is (or derives from) `expected`.
std::shared_ptr<ZodLocalObject> restoreRecord(const pf::Value& dict, std::string_view expected) {
  if (!dict.isDictionary()) return nullptr;
  const pf::Value name = dict.get(ZodLocalObject::kClassKey);
  if (!name.isString()) return nullptr;
  const pf::rt::ClassInfo* cls = pf::rt::classNamed(name.string());
  // The name comes from the archive, so the class is checked before create() runs. An empty
  // `expected`, which the array case passes, accepts any registered ZodLocalObject subclass.
  if (!cls || !cls->isSubclassOf(ZodLocalObject::classInfoStatic()) ||
      (!expected.empty() && !cls->isSubclassOf(expected))) {
    return nullptr;
  }
  auto record = std::dynamic_pointer_cast<ZodLocalObject>(cls->create());
  if (!record) return nullptr;
  record->restoreFromDictionary(dict);
  return record;
}

// What a field of `kind` accepts from an archive; nil when the stored value
// does not fit (a damaged or foreign archive), so the field keeps its value.
pf::Value restoreValue(const pf::rt::FieldInfo& field, const pf::Value& v) {
  using pf::rt::FieldKind;
  switch (field.kind) {
    case FieldKind::Text:
      return v.isString() ? v : pf::Value();
    case FieldKind::Number:
      return v.isNumber() ? v : pf::Value();
    case FieldKind::Data:
      return v.isData() ? v : pf::Value();
    case FieldKind::Date:
      return v.isDate() ? v : pf::Value();
    case FieldKind::Dict:
      return v.isDictionary() ? v : pf::Value();
    case FieldKind::Record: {
      auto record = restoreRecord(v, field.recordClass);
      return record ? pf::Value(std::static_pointer_cast<pf::Object>(record)) : pf::Value();
    }
    case FieldKind::Array: {
      if (!v.isArray()) return pf::Value();
      pf::Value out = pf::Value::array();
      for (std::size_t i = 0; i < v.count(); ++i) {
        const pf::Value e = v.at(i);
        // A dictionary with "$class" is taken as a record and is left out when it cannot be
        // restored; other elements go in unchanged. From [5, {"$class": an unknown name}, "a"] the
        // field gets [5, "a"].
        if (e.isDictionary() && e.has(ZodLocalObject::kClassKey)) {
          if (auto record = restoreRecord(e, "")) {
            out.push(pf::Value(std::static_pointer_cast<pf::Object>(record)));
          }
        } else {
          out.push(e);
        }
      }
      return out;
    }
    case FieldKind::Object:
      return pf::Value();
    default:
      return v.isNumber() ? v : pf::Value();
  }
}

}  // namespace

// These names are the archive keys. After a rename, restoreFromDictionary no longer finds the
// value in archives written earlier, and the field keeps its default.
PF_FIELDS(ZodLocalObject,
          PF_FIELD(md5, Int64),
          PF_FIELD(time, Int64),
          PF_FIELD(dcount, Int32),
          PF_FIELD(encLen, Int64))

void registerZodRecordClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    // restoreRecord looks classes up by name, so a new record class that is to be nested in
    // another record must be added here.
    pf::rt::registerClass<ZodLocalObject>();
    pf::rt::registerClass<ZodSummaryInfo>();
    pf::rt::registerClass<ZodExpObj>();
    pf::rt::registerClass<ZodAppInfo>();
    pf::rt::registerClass<ZodAppSession>();
    pf::rt::registerClass<ZodExpAttachment>();
    pf::rt::registerClass<ZodLocalStrategy>();
  });
}

pf::Value ZodLocalObject::archiveDictionary() const {
  pf::Value dict = pf::Value::dictionary();
  dict.set(kClassKey, className());
  for (const pf::rt::ClassInfo* c = classInfo(); c; c = c->superclass) {
    for (const pf::rt::FieldInfo& field : c->fields) {
      if (dict.has(field.name)) continue;  // a lower class's field of the same name wins
      pf::Value v = archiveValue(field.get(*this));
      if (!v.isNil()) dict.set(field.name, v);
    }
  }
  return dict;
}

void ZodLocalObject::restoreFromDictionary(const pf::Value& dict) {
  if (!dict.isDictionary()) return;
  for (const pf::rt::ClassInfo* c = classInfo(); c; c = c->superclass) {
    for (const pf::rt::FieldInfo& field : c->fields) {
      const pf::Value stored = dict.get(field.name);
      // Fields that were nil when archived have no entry. Restoring into a record already in use
      // therefore does not clear them; they keep their present value.
      if (stored.isNil()) continue;
      const pf::Value v = restoreValue(field, stored);
      if (!v.isNil()) field.set(*this, v);
    }
  }
}

pf::Data ZodLocalObject::encodeData() {
  registerZodRecordClasses();
  pf::ErrorPtr error;
  pf::Data bytes = pf::KeyedArchiver::archive(archiveDictionary(), &error);
  encLen = static_cast<std::int64_t>(bytes.size());
  return bytes;
}

bool ZodLocalObject::setEncodeData(const pf::Data& data) {
  if (data.empty()) {
    consoleLog(kConsoleWarn, "<WARN> Ruzar: data is nil, can not instance %s", className().c_str());
    return false;
  }
  registerZodRecordClasses();
  pf::ErrorPtr error;
  // The whole archive is decoded before the first field is touched, so a failure here leaves the
  // record as it was.
  const pf::Value dict = pf::KeyedArchiver::unarchive(data, &error);
  if (error || !dict.isDictionary()) {
    const std::string reason = error ? error->localizedDescription() : "archive root is not a record";
    consoleLog(kConsoleError, "<ERROR> Ruzar: got %s in ZodPersistObject setEncodeData for %s",
               "NSInvalidArchiveOperationException", reason.c_str());
    return false;
  }
  restoreFromDictionary(dict);
  // Set after the restore because encLen is itself an archived field: restoreFromDictionary may
  // just have put the older, stored length there.
  encLen = static_cast<std::int64_t>(data.size());
  return true;
}

}  // namespace zod

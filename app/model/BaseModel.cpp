/*
 * Fills records from server dictionaries by walking the runtime field table of the object's own
 * class, so subclasses need only list their fields.
 */
#include "app/model/BaseModel.h"

namespace app {

PF_FIELDS(BaseModel)

namespace {

bool isNullText(const pf::Value& value) { return value.isString() && value.string() == "NULL"; }

}  // namespace

BaseModel& BaseModel::initWithAttributes(const pf::Value& attributes) {
  if (!attributes.isDictionary()) return *this;
  const pf::rt::ClassInfo* info = classInfo();
  for (const pf::rt::FieldInfo& field : info->fields) {
    // The lookup tells an absent key, which keeps the field's old value, from JSON null, which
    // clears it below.
    const pf::Value* value = attributes.dictionaryRef()->find(field.name);
    if (value == nullptr) continue;
    if (value->isNull()) {
      field.set(*this, pf::Value(""));
    } else {
      field.set(*this, *value);
    }
  }
  return *this;
}

std::vector<std::string> BaseModel::properties_aps() const { return classInfo()->ownFieldNames(); }

void BaseModel::fillSkippingNulls(const pf::Value& attributes) {
  if (!attributes.isDictionary()) return;
  const pf::rt::ClassInfo* info = classInfo();
  for (const pf::rt::FieldInfo& field : info->fields) {
    pf::Value value = attributes.get(field.name);
    // The text match is exact: "NULL" is skipped, while "null" or "" still reaches the setter.
    if (value.isNilOrNull() || isNullText(value)) continue;
    pf::rt::setValueForKey(*this, field.name, value);
  }
}

}  // namespace app

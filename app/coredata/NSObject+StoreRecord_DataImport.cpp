/*
 * Reads values out of import data and converts them to what the model's attributes expect, steered
 * by the user info of entities, attributes and relationships. A lookup first settles which key
 * path applies, then SR_valueForKeyPath walks the data along it; the attribute version also turns
 * text into dates or colours. The relationship functions find the key value that identifies a
 * related object, falling back on a name derived from the entity name. Whatever is missing or
 * unreadable comes back as an empty value, an empty string or null. The code keeps no state
 * between calls.
 */
#include "app/coredata/NSObject+StoreRecord_DataImport.h"

#include <cctype>
#include <memory>

#include <unicode/locid.h>
#include <unicode/parsepos.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "app/coredata/NSEntityDescription+StoreRecord_DataImport.h"
#include "app/coredata/NSManagedObject+StoreRecord.h"
#include "platform/coredata/ManagedObject.h"
#include "platform/foundation/Text.h"
#include "platform/runtime/Runtime.h"

namespace app {

namespace {

// The user-info text under `key`, "" when there is none.
std::string userInfoText(const pf::Value& userInfo, const std::string& key) {
  pf::Value value = userInfo.get(key);
  // A user-info entry that is not text counts as not set.
  return value.isString() ? value.string() : std::string();
}

// The value of one key of an object or a dictionary; nil when it has none.
pf::Value valueForKey(const pf::Value& container, const std::string& key) {
  if (container.isDictionary()) return container.get(key);
  if (container.isObject()) {
    // A managed object answers through its own valueForKey; other objects go through the runtime's
    // lookup.
    if (auto object = container.objectAs<pf::ManagedObject>()) return object->valueForKey(key);
    if (auto object = container.object()) return pf::rt::valueForKey(*object, key);
  }
  return pf::Value();
}

// A text in the date format, read as local time in the current locale.
pf::Value parseDate(const std::string& text, const std::string& format) {
  UErrorCode status = U_ZERO_ERROR;
  icu::SimpleDateFormat formatter(icu::UnicodeString::fromUTF8(format), icu::Locale::getDefault(),
                                  status);
  if (U_FAILURE(status)) return pf::Value();
  formatter.adoptTimeZone(icu::TimeZone::detectHostTimeZone());
  // Strict parsing refuses impossible dates: 2021-02-30 fails instead of rolling over into March.
  formatter.setLenient(false);
  icu::UnicodeString input = icu::UnicodeString::fromUTF8(text);
  icu::ParsePosition position(0);
  UDate date = formatter.parse(input, position);
  // The whole text must be used up. With the format "yyyy-MM-dd", "2020-01-05 10:00" stops at
  // index 10 of 16 and gives nil.
  if (position.getErrorIndex() >= 0 || position.getIndex() != input.length()) return pf::Value();
  // ICU counts milliseconds and pf::Date takes seconds, so 1500 becomes 1.5.
  return pf::Value(pf::Date{date / 1000.0});
}

// The first character mapped by `map`, the rest unchanged.
std::string mapFirstCharacter(const std::string& text, UChar32 (*map)(UChar32)) {
  if (text.empty()) return text;
  int32_t index = 0;
  UChar32 first;
  U8_NEXT(text.data(), index, static_cast<int32_t>(text.size()), first);
  // U8_NEXT yields a negative code point for malformed UTF-8; such text is returned untouched.
  if (first < 0) return text;
  char buffer[U8_MAX_LENGTH];
  int32_t length = 0;
  UBool error = false;
  U8_APPEND(buffer, length, U8_MAX_LENGTH, map(first), error);
  if (error) return text;
  // index now stands after all bytes of the first character, so a multi-byte character is replaced
  // whole, even if its mapped form has another length.
  return std::string(buffer, static_cast<std::size_t>(length)) + text.substr(index);
}

}  // namespace

// ---- The data side -----------------------------------------------------------------------------------

namespace NSObject {

pf::Value SR_valueForKeyPath(const pf::Value& data, const std::string& keyPath) {
  pf::Value current = data;
  std::size_t start = 0;
  for (;;) {
    // For "product.id" the first round reads "product" (dot at 7, next start 8) and the second
    // reads "id" from that result. A path without a dot takes one round.
    std::size_t dot = keyPath.find('.', start);
    std::string key =
        keyPath.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    current = valueForKey(current, key);
    // A nil on the way ends the walk early, since there is nothing left to look the remaining keys
    // up in.
    if (current.isNil() || dot == std::string::npos) return current;
    start = dot + 1;
  }
}

std::string SR_lookupKeyForAttribute(const pf::Value& data,
                                     const pf::AttributeDescriptionPtr& attribute) {
  if (!attribute || data.isNumber()) return "";
  const pf::Value& userInfo = attribute->userInfo();
  std::string key = userInfoText(userInfo, "mappedKeyName");
  if (key.empty()) key = attribute->name();
  if (!SR_valueForKeyPath(data, key).isNil()) return key;
  for (unsigned long n = 1; n <= 9; ++n) {
    std::string alternative = userInfoText(userInfo, pf::text::format("%s.%lu", "mappedKeyName", n));
    // The numbered alternatives must follow on without a gap: if "mappedKeyName.1" and ".3" are
    // set but ".2" is not, the search ends at 2 and ".3" is not tried.
    if (alternative.empty()) return "";
    if (!SR_valueForKeyPath(data, alternative).isNil()) return alternative;
  }
  return "";
}

pf::Value SR_valueForAttribute(const pf::Value& data, const pf::AttributeDescriptionPtr& attribute) {
  std::string key = SR_lookupKeyForAttribute(data, attribute);
  return key.empty() ? pf::Value() : SR_valueForKeyPath(data, key);
}

std::string SR_lookupKeyForRelationship(const pf::Value& /*data*/,
                                        const pf::RelationshipDescriptionPtr& relationship) {
  if (!relationship) return "";
  auto destination = relationship->destinationEntity();
  if (!destination) return "";
  // For a destination entity "Product" without overrides the attribute sought is "productID"; if
  // that attribute has the mappedKeyName "id", the result is "id". Unlike the attribute lookup,
  // this neither checks the data for a value nor tries numbered alternatives.
  auto attribute = destination->attributeNamed(NSRelationshipDescription::SR_primaryKey(relationship));
  if (!attribute) return "";
  std::string mapped = userInfoText(attribute->userInfo(), "mappedKeyName");
  return mapped.empty() ? attribute->name() : mapped;
}

pf::Value SR_relatedValueForRelationship(const pf::Value& data,
                                         const pf::RelationshipDescriptionPtr& relationship) {
  if (data.isNumber()) return data;  // a bare number is the key value itself
  std::string key = SR_lookupKeyForRelationship(data, relationship);
  return key.empty() ? pf::Value() : SR_valueForKeyPath(data, key);
}

pf::Value SR_valueForUndefinedKey(const pf::Value& /*data*/, const std::string& /*key*/) {
  return pf::Value();
}

}  // namespace NSObject

// ---- The model side ----------------------------------------------------------------------------------

namespace NSEntityDescription {

// Follows the same naming rule as NSRelationshipDescription::SR_primaryKey but reads the entity's
// own user info, so a "relatedByAttribute" set on a relationship has no effect here. Null when the
// entity has no attribute of the resulting name.
pf::AttributeDescriptionPtr SR_primaryAttributeToRelateBy(const pf::EntityDescriptionPtr& entity) {
  if (!entity || entity->attributeCount() == 0) return nullptr;
  std::string name = userInfoText(entity->userInfo(), "relatedByAttribute");
  if (name.empty()) name = NSString::primaryKeyNameForEntityName(entity->name());
  return entity->attributeNamed(name);
}

pf::ManagedObjectPtr SR_createInstanceInContext(const pf::EntityDescriptionPtr& entity,
                                                const pf::ManagedObjectContextPtr& context) {
  if (!entity) return nullptr;
  return NSManagedObject::SR_createInContext(
      NSManagedObject::EntityClass(entity->managedObjectClassName()), context);
}

}  // namespace NSEntityDescription

namespace NSRelationshipDescription {

std::string SR_primaryKey(const pf::RelationshipDescriptionPtr& relationship) {
  if (!relationship) return "";
  std::string name = userInfoText(relationship->userInfo(), "relatedByAttribute");
  if (!name.empty()) return name;
  return NSString::primaryKeyNameForEntityName(relationship->destinationEntityName());
}

}  // namespace NSRelationshipDescription

namespace NSAttributeDescription {

std::string SR_primaryKey(const pf::AttributeDescriptionPtr& /*attribute*/) { return ""; }

pf::Value SR_valueForKeyPath(const pf::AttributeDescriptionPtr& attribute,
                             const std::string& keyPath, const pf::Value& data) {
  pf::Value value = NSObject::SR_valueForKeyPath(data, keyPath);
  // Without an attribute there is no type to convert to, so the value passes as it is, apart from
  // null becoming an empty value.
  if (!attribute) return value.isNull() ? pf::Value() : value;
  std::string valueClass = userInfoText(attribute->userInfo(), "attributeValueClassName");
  // A value class name takes precedence over the attribute type: once it is set, even a Date
  // attribute is not parsed, and a class name that does not end in "Color" leaves the value
  // unchanged.
  if (!valueClass.empty()) {
    if (pf::text::endsWith(valueClass, "Color")) {
      auto color = colorFromString(value.isString() ? value.string() : value.description());
      value = color ? color->toValue() : pf::Value();
    }
  } else if (attribute->attributeType() == pf::AttributeType::Date && !value.isDate()) {
    std::string format = userInfoText(attribute->userInfo(), "dateFormat");
    if (format.empty()) format = "yyyy-MM-dd'T'HH:mm:ss'Z'";
    value = parseDate(value.isString() ? value.string() : value.description(), format);
  }
  if (value.isNull()) return pf::Value();
  return value;
}

pf::Value Color::toValue() const {
  return pf::Value::dictionary({{"red", red}, {"green", green}, {"blue", blue}, {"alpha", alpha}});
}

std::optional<Color> colorFromString(const std::string& text) {
  std::size_t open = text.find('(');
  // Only the start of the text before the parenthesis is compared, so "rgba (" passes as well,
  // while "rgb(" is refused.
  if (open == std::string::npos || !pf::text::startsWith(text.substr(0, open), "rgba")) {
    return std::nullopt;
  }
  auto isSeparator = [](char c) {
    return c == '(' || c == ',' || c == ')' || std::isspace(static_cast<unsigned char>(c));
  };
  // Scanning starts on the parenthesis itself, which is skipped as a separator. "rgba(255, 0, 51,
  // 1)" gives the components 255, 0, 51 and 1.
  std::size_t pos = open;
  long components[4];
  for (long& component : components) {
    while (pos < text.size() && isSeparator(text[pos])) ++pos;
    std::size_t start = pos;
    if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) ++pos;
    std::size_t digits = pos;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) ++pos;
    // A component needs at least one digit. The limit of nine keeps the number within a 32-bit
    // long, so std::stol cannot throw for its range.
    if (pos == digits || pos - digits > 9) return std::nullopt;
    component = std::stol(text.substr(start, pos - start));
  }
  // Only the closing of the list may follow.
  while (pos < text.size() && isSeparator(text[pos])) ++pos;
  // Components are whole numbers: in "rgba(0, 0, 0, 0.5)" the last one reads as 0, the rest ".5)"
  // remains, and the text is refused.
  if (pos != text.size()) return std::nullopt;
  // The colour channels are scaled from 255 to 1.0 (51 becomes 0.2), while alpha is taken
  // unscaled. Nothing is clamped, so 510 gives 2.0.
  return Color{components[0] / 255.0, components[1] / 255.0, components[2] / 255.0,
               static_cast<double>(components[3])};
}

}  // namespace NSAttributeDescription

namespace NSString {

std::string SR_capitalizedFirstCharacterString(const std::string& text) {
  return mapFirstCharacter(text, u_totitle);
}

std::string primaryKeyNameForEntityName(const std::string& entityName) {
  // "Product" becomes "productID"; an empty entity name gives just "ID".
  return mapFirstCharacter(entityName, u_tolower) + "ID";
}

}  // namespace NSString

}  // namespace app

// The model side of an import: primary attributes, primary keys, value
// conversion of attributes, and a text helper.
#pragma once

#include <optional>
#include <string>

#include "platform/coredata/ManagedObject.h"
#include "platform/coredata/ManagedObjectContext.h"
#include "platform/coredata/ManagedObjectModel.h"
#include "platform/foundation/Value.h"

namespace app {

namespace NSEntityDescription {

// The attribute named by the entity's "relatedByAttribute", else by the
// derived primary-key name of the entity's name; null when there is none.
pf::AttributeDescriptionPtr SR_primaryAttributeToRelateBy(const pf::EntityDescriptionPtr& entity);
// A new object of the entity's class in the context.
pf::ManagedObjectPtr SR_createInstanceInContext(const pf::EntityDescriptionPtr& entity,
                                                const pf::ManagedObjectContextPtr& context);

}  // namespace NSEntityDescription

namespace NSRelationshipDescription {

// The relationship's "relatedByAttribute", else the derived primary-key name of
// the destination entity's name.
std::string SR_primaryKey(const pf::RelationshipDescriptionPtr& relationship);

}  // namespace NSRelationshipDescription

namespace NSAttributeDescription {

// Attributes have no primary key: always "" (nothing).
std::string SR_primaryKey(const pf::AttributeDescriptionPtr& attribute);
// The data's value at the key, converted for the attribute: a colour text for
// an "attributeValueClassName" ending in "Color"; a text date for a date
// attribute ("dateFormat", default "yyyy-MM-dd'T'HH:mm:ss'Z'", read as local
// time in the current locale; nil when it does not match); null becomes nil.
pf::Value SR_valueForKeyPath(const pf::AttributeDescriptionPtr& attribute,
                             const std::string& keyPath, const pf::Value& data);

// A colour: red, green and blue in 0…1, alpha as given.
struct Color {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 0;
  // {"red": r, "green": g, "blue": b, "alpha": a}: how a colour is kept in an
  // attribute value.
  pf::Value toValue() const;
};
// "rgba(255,128,0,1)": the text before the first "(" must begin with "rgba",
// then four integers each after a run of "(", "," or ")"; red, green and blue
// are divided by 255, alpha is the integer itself. Nothing for any other text.
std::optional<Color> colorFromString(const std::string& text);

}  // namespace NSAttributeDescription

namespace NSString {

// The first character capitalised, the rest unchanged; "" stays "".
std::string SR_capitalizedFirstCharacterString(const std::string& text);
// The derived primary-key name of an entity name: first letter in lower case,
// then "ID" ("Product" -> "productID").
std::string primaryKeyNameForEntityName(const std::string& entityName);

}  // namespace NSString

}  // namespace app

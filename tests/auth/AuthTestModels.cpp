/*
 * Describes the mapper tests' model classes to the runtime: a field table for each class, then one
 * function that registers them. The tables carry the kind of each property, which the C++ type
 * cannot tell, since most members are plain pf::Value. A test has to call the registration before
 * it needs the runtime to know these classes.
 */
#include "tests/auth/AuthTestModels.h"

#include "auth/SOAPObject.h"

namespace auth::testing {

// `shared` is listed here and again under Derived, because the two classes each have a member of
// that name.
PF_FIELDS(Base, PF_FIELD(baseName, Text), PF_FIELD(shared, Text))
PF_FIELDS(Item, PF_FIELD(name, Text), PF_FIELD(price, Double))
PF_FIELDS(Derived,
          PF_FIELD(title, Text),
          PF_FIELD(count, Int32),
          PF_FIELD(ratio, Double),
          PF_FIELD(flag, Bool),
          PF_FIELD(anything, Object),
          PF_FIELD(created, Date),
          PF_FIELD(payload, Data),
          PF_FIELD(tags, Array),
          PF_FIELD(amount, Number),
          PF_RECORD_FIELD(child, Item),
          PF_FIELD(description_mine, Text),
          PF_FIELD(shared, Text),
          PF_FIELD(meta, Dict))
PF_FIELDS(Holder,
          PF_FIELD(items, Array),
          PF_FIELD(names, Array),
          PF_FIELD(ArrayOfItem, Array),
          PF_FIELD(propertyArrayMap, Dict),
          PF_RECORD_FIELD(item, Item),
          PF_RECORD_FIELD(next, Holder),
          PF_FIELD(label, Text),
          PF_FIELD(description_mine, Text),
          PF_FIELD(when, Date))
PF_FIELDS(Renamed, PF_FIELD(name, Text), PF_FIELD(other, Text))
PF_FIELDS(LoginRequest, PF_FIELD(user, Text))
PF_FIELDS(LoginHeader, PF_FIELD(token, Text))
PF_FIELDS(Document,
          PF_FIELD(id, Text),
          PF_FIELD(text, Text),
          PF_FIELD(number, Number),
          PF_FIELD(when, Date),
          PF_FIELD(blob, Data),
          PF_FIELD(tags, Array),
          PF_FIELD(ArrayOfItem, Array),
          PF_FIELD(level, Int32),
          PF_FIELD(anything, Object))
PF_FIELDS(Person, PF_FIELD(name, Text))

void registerTestModels() {
  pf::rt::registerClass<Base>();
  pf::rt::registerClass<Item>();
  pf::rt::registerClass<Derived>();
  pf::rt::registerClass<Holder>();
  pf::rt::registerClass<Renamed>();
  pf::rt::registerClass<LoginRequest>();
  pf::rt::registerClass<LoginHeader>();
  pf::rt::registerClass<Document>();
  pf::rt::registerClass<Person>();
  // Comes from the client and not from the models' header, but is registered here along with them.
  pf::rt::registerClass<SOAPObject>();
}

}  // namespace auth::testing

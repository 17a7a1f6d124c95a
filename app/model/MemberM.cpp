/*
 * Keeps the signed-in member in the store. Signing in deletes the stored members, creates one and
 * fills it from the reply, all in the current thread's context before a single waiting save. The
 * fill is driven by the field table, so it follows the attribute list in the header.
 */
#include "app/model/MemberM.h"

#include <string>

#include "app/coredata/NSManagedObjectContext+StoreSaves.h"
#include "app/coredata/NSManagedObjectContext+StoreThreading.h"

namespace app {

APP_ENTITY_FIELDS(MemberM, MEMBERM_ATTRIBUTES)

namespace {

// Does not save: each caller saves afterwards, which lets a replacement put the deletions and the
// new member into one save.
void deleteAllMembersIn(const pf::ManagedObjectContextPtr& context) {
  if (auto all = MemberM::findAllInContext(context)) {
    for (const auto& member : *all) {
      if (member) member->deleteEntity();
    }
  }
}

}  // namespace

MemberM& MemberM::initWithAttributes(const pf::Value& attributes) {
  // Walks the declared attributes rather than the reply, so reply keys that match no attribute are
  // ignored.
  for (const pf::rt::FieldInfo& field : classInfoStatic().fields) {
    const std::string& key = field.name;
    if (key == "birthday") {
      model_entity::assign(*this, key, pf::Value(""));
    } else if (key == "gender") {
      model_entity::assign(*this, key, pf::Value(1));
    } else {
      pf::Value value = attributes.get(key);
      // With age 30 and city "NULL" in the reply, age is set and city is skipped.
      if (value.isNilOrNull() || (value.isString() && value.string() == "NULL")) continue;
      model_entity::assign(*this, key, value);
    }
  }
  return *this;
}

void MemberM::deleteAllDataFromDB() {
  auto context = NSManagedObjectContext::SR_contextForCurrentThread();
  deleteAllMembersIn(context);
  NSManagedObjectContext::SR_saveToPersistentStoreAndWait(context);
}

std::shared_ptr<MemberM> MemberM::fetchLoginUserInfo() { return findFirst(); }

std::shared_ptr<MemberM> MemberM::replaceLoginUserInfo(const pf::Value& reply) {
  auto context = NSManagedObjectContext::SR_contextForCurrentThread();
  // Must come before createInContext, or the new member would be found and deleted along with the
  // old ones.
  deleteAllMembersIn(context);
  auto member = createInContext(context);
  if (member) member->initWithAttributes(reply);
  NSManagedObjectContext::SR_saveToPersistentStoreAndWait(context);
  return member;
}

}  // namespace app

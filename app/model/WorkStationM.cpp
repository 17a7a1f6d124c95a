/*
 * Stores the signed-in station by deleting what is there before inserting the new one. Writes use
 * the calling thread's context and wait for the save, while the read opens a local context on the
 * store file.
 */
#include "app/model/WorkStationM.h"

#include "app/coredata/NSManagedObjectContext+StoreSaves.h"
#include "app/coredata/NSManagedObjectContext+StoreThreading.h"
#include "app/model/NSObject+Wrapper.h"

namespace app {

APP_ENTITY_FIELDS(WorkStationM, WORKSTATIONM_ATTRIBUTES)

namespace {

// Leaves saving to the caller, so that a delete and an insert can share one save.
void deleteAllWorkStationsIn(const pf::ManagedObjectContextPtr& context) {
  if (auto all = WorkStationM::findAllInContext(context)) {
    for (const auto& station : *all) {
      if (station) station->deleteEntity();
    }
  }
}

}  // namespace

WorkStationM& WorkStationM::initWithAttributes(const pf::Value& attributes) {
  // Walks the field table, so an attribute added to WORKSTATIONM_ATTRIBUTES is copied without a
  // change here.
  for (const pf::rt::FieldInfo& field : classInfoStatic().fields) {
    model_entity::assign(*this, field.name, attributes.get(field.name));
  }
  return *this;
}

void WorkStationM::deleteAllDataFromDB() {
  auto context = NSManagedObjectContext::SR_contextForCurrentThread();
  deleteAllWorkStationsIn(context);
  NSManagedObjectContext::SR_saveToPersistentStoreAndWait(context);
}

std::shared_ptr<WorkStationM> WorkStationM::fetchLoginStationInfo() {
  auto context = createLocalContext();
  auto station = findFirstInContext(context);
  // Must come before the return, because the local context ends with this function.
  model_entity::loadValues(station);
  return station;
}

pf::ManagedObjectContextPtr WorkStationM::createLocalContext() {
  return Wrapper::createLocalContext();
}

std::shared_ptr<WorkStationM> WorkStationM::replaceLoginStationInfo(const pf::Value& reply) {
  auto context = NSManagedObjectContext::SR_contextForCurrentThread();
  deleteAllWorkStationsIn(context);
  auto station = createInContext(context);
  if (station) station->initWithAttributes(reply);
  NSManagedObjectContext::SR_saveToPersistentStoreAndWait(context);
  return station;
}

}  // namespace app

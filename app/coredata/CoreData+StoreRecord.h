// The whole store convenience layer in one include.
#pragma once

#include "app/coredata/NSDictionary+Merging.h"
#include "app/coredata/NSEntityDescription+StoreRecord_DataImport.h"
#include "app/coredata/NSManagedObject+StoreAggregation.h"
#include "app/coredata/NSManagedObject+StoreFinders.h"
#include "app/coredata/NSManagedObject+StoreRequests.h"
#include "app/coredata/NSManagedObject+StoreRecord.h"
#include "app/coredata/NSManagedObject+StoreRecord_DataImport.h"
#include "app/coredata/NSManagedObjectContext+StoreObserving.h"
#include "app/coredata/NSManagedObjectContext+StoreSaves.h"
#include "app/coredata/NSManagedObjectContext+StoreThreading.h"
#include "app/coredata/NSManagedObjectContext+StoreRecord.h"
#include "app/coredata/NSManagedObjectModel+StoreRecord.h"
#include "app/coredata/NSObject+StoreRecord_DataImport.h"
#include "app/coredata/NSPersistentStore+StoreRecord.h"
#include "app/coredata/NSPersistentStoreCoordinator+StoreRecord.h"
#include "app/coredata/StoreEntity.h"
#include "app/coredata/StoreRecord.h"

namespace app {


}  // namespace app

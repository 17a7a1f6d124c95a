// The default persistent store of the stack and where store files live.
//
// A store file is looked for first in the Documents directory (where an earlier
// installation kept it) and then in Application Support/<bundle name>/, where a
// new store is always made.
#pragma once

#include <string>

#include "app/coredata/StoreRecordShorthand.h"
#include "platform/coredata/PersistentStoreCoordinator.h"
#include "platform/foundation/FileManager.h"

namespace app {

namespace NSPersistentStore {

// The default persistent store (null when none).
pf::PersistentStorePtr SR_defaultPersistentStore();
void SR_setDefaultPersistentStore(pf::PersistentStorePtr store);

// The sandbox directory of that kind (the user domain's only entry).
std::string SR_directory(pf::SearchPathDirectory directory);
// The Documents directory.
std::string SR_applicationDocumentsDirectory();
// Application Support with the main bundle's bundle name appended.
std::string SR_applicationStorageDirectory();
// The store file's location (a path): Documents/<name> when a file is there,
// else Application Support/<bundle name>/<name> (whether or not it exists).
std::string SR_urlForStoreName(const std::string& storeFileName);
// SR_urlForStoreName of "CoreDataStore.sqlite".
std::string SR_defaultLocalStoreUrl();
// The cloud location of a ubiquity container: there is no such service here,
// so always "" (nothing).
std::string SR_cloudURLForUbiqutiousContainer(const std::string& containerID);

SR_SHORTHAND(defaultPersistentStore)
SR_SHORTHAND(setDefaultPersistentStore)
SR_SHORTHAND(directory)
SR_SHORTHAND(applicationDocumentsDirectory)
SR_SHORTHAND(applicationStorageDirectory)
SR_SHORTHAND(urlForStoreName)
SR_SHORTHAND(defaultLocalStoreUrl)
SR_SHORTHAND(cloudURLForUbiqutiousContainer)

}  // namespace NSPersistentStore

}  // namespace app

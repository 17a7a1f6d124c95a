// The default model of the store stack and the model resources of the main
// bundle (model files of the object store's own format, "*.mom" or a "*.momd"
// directory holding them).
#pragma once

#include <string>

#include "app/coredata/StoreRecordShorthand.h"
#include "platform/coredata/ManagedObjectModel.h"

namespace app {

namespace NSManagedObjectModel {

// The default model. When none is set and the auto-create option is on (the
// default), the main bundle's merged model becomes the default first.
pf::ManagedObjectModelPtr SR_defaultManagedObjectModel();
// Replaces the default model (null clears it).
void SR_setDefaultManagedObjectModel(pf::ManagedObjectModelPtr model);
// Every model resource of the main bundle merged into one model (null when
// there is none).
pf::ManagedObjectModelPtr SR_mergedObjectModelFromMainBundle();
// The main bundle's model resource of that file name (with its extension);
// null when there is no such resource or it cannot be read.
pf::ManagedObjectModelPtr SR_newManagedObjectModelNamed(const std::string& modelFileName);
// The same for a resource in a directory inside the main bundle.
pf::ManagedObjectModelPtr SR_newModelNamed(const std::string& modelFileName,
                                           const std::string& bundleDirectory);
// SR_newManagedObjectModelNamed (models are shared, so the two are one).
pf::ManagedObjectModelPtr SR_managedObjectModelNamed(const std::string& modelFileName);

SR_SHORTHAND(defaultManagedObjectModel)
SR_SHORTHAND(setDefaultManagedObjectModel)
SR_SHORTHAND(mergedObjectModelFromMainBundle)
SR_SHORTHAND(newManagedObjectModelNamed)
SR_SHORTHAND(newModelNamed)
SR_SHORTHAND(managedObjectModelNamed)

}  // namespace NSManagedObjectModel

}  // namespace app

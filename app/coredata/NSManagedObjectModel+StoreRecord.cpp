/*
 * Finds and loads object models for the store stack: the shared default and the named model
 * resources of the main bundle. The default is held by StoreStack; asking for it returns the model
 * set there or, with auto-creation on, merges the bundle's models and hands the result to the
 * stack. Named lookups turn a file name into a bundle path and load from it, leaving the default
 * as it is.
 */
#include "app/coredata/NSManagedObjectModel+StoreRecord.h"

#include "app/coredata/StoreStack.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"

namespace app {

namespace NSManagedObjectModel {

namespace {

// A model file, or a model directory ("*.momd") whose files are merged.
pf::ManagedObjectModelPtr modelAtPath(const std::string& path) {
  // An empty path ends in null without a call to handleError; only a load that was tried and
  // failed is reported.
  if (path.empty()) return nullptr;
  pf::ErrorPtr error;
  bool isDirectory = false;
  pf::ManagedObjectModelPtr model;
  if (pf::FileManager::fileExists(path, &isDirectory) && isDirectory) {
    model = pf::ManagedObjectModel::mergedModelFromDirectories({path}, &error);
  } else {
    model = pf::ManagedObjectModel::modelWithContentsOfFile(path, &error);
  }
  if (!model) StoreStack::shared().handleError(error);
  return model;
}

}  // namespace

pf::ManagedObjectModelPtr SR_defaultManagedObjectModel() {
  auto& stack = StoreStack::shared();
  if (auto model = stack.model()) return model;
  if (!StoreStack::shared().autoCreateModel()) return nullptr;
  // The caller gets what adoptModel returns, not the merged model directly. A merge that gave null
  // is passed on too.
  return stack.adoptModel(SR_mergedObjectModelFromMainBundle());
}

void SR_setDefaultManagedObjectModel(pf::ManagedObjectModelPtr model) {
  // The old model is released here, after the stack's lock.
  StoreStack::shared().exchangeModel(std::move(model));
}

pf::ManagedObjectModelPtr SR_mergedObjectModelFromMainBundle() {
  pf::ErrorPtr error;
  // The error stays local, so null is the only sign of a failed merge, while modelAtPath reports
  // its failures to the stack.
  return pf::ManagedObjectModel::mergedModelFromDirectories({pf::Bundle::main().resourcePath()},
                                                            &error);
}

pf::ManagedObjectModelPtr SR_newManagedObjectModelNamed(const std::string& modelFileName) {
  // The name is split for the lookup: "Shop.momd" is asked for as "Shop" with the extension
  // "momd".
  std::string path = pf::Bundle::main().pathForResource(
      pf::FileManager::deletingPathExtension(modelFileName),
      pf::FileManager::pathExtension(modelFileName));
  return modelAtPath(path);
}

pf::ManagedObjectModelPtr SR_newModelNamed(const std::string& modelFileName,
                                           const std::string& bundleDirectory) {
  std::string path = pf::Bundle::main().pathForResource(
      pf::FileManager::deletingPathExtension(modelFileName),
      pf::FileManager::pathExtension(modelFileName), bundleDirectory);
  return modelAtPath(path);
}

pf::ManagedObjectModelPtr SR_managedObjectModelNamed(const std::string& modelFileName) {
  return SR_newManagedObjectModelNamed(modelFileName);
}

}  // namespace NSManagedObjectModel

}  // namespace app

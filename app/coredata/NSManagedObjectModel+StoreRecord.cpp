#include "app/coredata/NSManagedObjectModel+StoreRecord.h"

#include <mutex>

#include "app/coredata/StoreRecord.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"

namespace NSManagedObjectModel {

namespace {

struct ModelState {
  std::mutex mutex;
  pf::ManagedObjectModelPtr defaultModel;
};

ModelState& modelState() {
  static auto* state = new ModelState;
  return *state;
}

// A model file, or a model directory ("*.momd") whose files are merged.
pf::ManagedObjectModelPtr modelAtPath(const std::string& path) {
  if (path.empty()) return nullptr;
  pf::ErrorPtr error;
  bool isDirectory = false;
  pf::ManagedObjectModelPtr model;
  if (pf::FileManager::fileExists(path, &isDirectory) && isDirectory) {
    model = pf::ManagedObjectModel::mergedModelFromDirectories({path}, &error);
  } else {
    model = pf::ManagedObjectModel::modelWithContentsOfFile(path, &error);
  }
  if (!model) StoreRecord::handleErrors(error);
  return model;
}

}  // namespace

pf::ManagedObjectModelPtr SR_defaultManagedObjectModel() {
  auto& s = modelState();
  {
    std::lock_guard lock(s.mutex);
    if (s.defaultModel) return s.defaultModel;
  }
  if (!StoreRecord::shouldAutoCreateManagedObjectModel()) return nullptr;
  auto merged = SR_mergedObjectModelFromMainBundle();
  std::lock_guard lock(s.mutex);
  if (!s.defaultModel) s.defaultModel = merged;
  return s.defaultModel;
}

void SR_setDefaultManagedObjectModel(pf::ManagedObjectModelPtr model) {
  auto& s = modelState();
  pf::ManagedObjectModelPtr old;
  std::lock_guard lock(s.mutex);
  old = std::move(s.defaultModel);
  s.defaultModel = std::move(model);
}

pf::ManagedObjectModelPtr SR_mergedObjectModelFromMainBundle() {
  pf::ErrorPtr error;
  return pf::ManagedObjectModel::mergedModelFromDirectories({pf::Bundle::main().resourcePath()},
                                                            &error);
}

pf::ManagedObjectModelPtr SR_newManagedObjectModelNamed(const std::string& modelFileName) {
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

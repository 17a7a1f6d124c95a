/*
 * Gives access to the stack's default persistent store and works out the paths of store files. The
 * store itself is held by StoreStack; the path functions build on one another, from sandbox
 * directory to storage directory to the file's full path, and only compute strings, creating
 * neither directories nor files.
 */
#include "app/coredata/NSPersistentStore+StoreRecord.h"

#include "app/coredata/StoreStack.h"
#include "platform/foundation/Bundle.h"

namespace app {

namespace NSPersistentStore {

namespace {

std::string bundleName() {
  pf::Value name = pf::Bundle::main().objectForInfoDictionaryKey("CFBundleName");
  return name.isString() ? name.string() : std::string();
}

}  // namespace

pf::PersistentStorePtr SR_defaultPersistentStore() { return StoreStack::shared().store(); }

void SR_setDefaultPersistentStore(pf::PersistentStorePtr store) {
  StoreStack::shared().exchangeStore(std::move(store));
}

std::string SR_directory(pf::SearchPathDirectory directory) {
  return pf::sandbox::directory(directory);
}

std::string SR_applicationDocumentsDirectory() {
  return SR_directory(pf::SearchPathDirectory::Documents);
}

std::string SR_applicationStorageDirectory() {
  std::string directory = SR_directory(pf::SearchPathDirectory::ApplicationSupport);
  std::string name = bundleName();
  // Without a bundle name in the info dictionary the path is Application Support itself, with no
  // subdirectory.
  return name.empty() ? directory : pf::FileManager::joinPath(directory, name);
}

std::string SR_urlForStoreName(const std::string& storeFileName) {
  std::string inDocuments =
      pf::FileManager::joinPath(SR_applicationDocumentsDirectory(), storeFileName);
  // The check is made anew on each call, so the result for one name can change once a file appears
  // in or leaves Documents.
  if (pf::FileManager::fileExists(inDocuments)) return inDocuments;
  // Where new stores are made, whether or not the file is there yet.
  return pf::FileManager::joinPath(SR_applicationStorageDirectory(), storeFileName);
}

std::string SR_defaultLocalStoreUrl() { return SR_urlForStoreName("CoreDataStore.sqlite"); }

std::string SR_cloudURLForUbiqutiousContainer(const std::string& /*containerID*/) { return ""; }

}  // namespace NSPersistentStore

}  // namespace app

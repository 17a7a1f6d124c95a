// CategoryM — a category of the stored catalogue. The categories are deleted
// and written anew at every sign-in.
#pragma once

#include "app/coredata/StoreEntity.h"
#include "app/model/ModelEntity.h"

namespace app {

#define CATEGORYM_ATTRIBUTES(X)          \
  X(categoryId, CategoryId, Text)        \
  X(categoryName, CategoryName, Text)

class CategoryM : public StoreEntity<CategoryM> {
  PF_CLASS(CategoryM, StoreEntity<CategoryM>)

 public:
  CATEGORYM_ATTRIBUTES(APP_ENTITY_ATTRIBUTE_ACCESSORS)

  // Copies `categoryId` and `categoryName` from the same keys and logs the
  // identifier ("categoryId === <id>").
  CategoryM& initWithAttributes(const pf::Value& attributes);

  // One new category per dictionary of the array, created and filled in the
  // calling thread's context, which is then saved through to the store file
  // before the call returns. Elements that are not dictionaries are skipped.
  static void saveInterfaceDataToDB(const pf::Value& categories);
  // The category dictionaries ({categoryId, categoryName}) of every stored
  // category, sorted by `categoryId` ascending, read in a new local context.
  static pf::Value fetchAllDataFromDB();
  // Deletes every category of the calling thread's context and saves it
  // through to the store file, waiting.
  static void deleteAllDataFromDB();
  // deleteAllDataFromDB and saveInterfaceDataToDB in one save: the old
  // categories go only when the new ones are stored with them, so a failed
  // save loses nothing.
  static void replaceAllDataInDB(const pf::Value& categories);
};

}  // namespace app

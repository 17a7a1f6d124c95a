// Error domain and codes of the object store, with the platform's numbers so
// that callers can test them exactly as they would on the phone.
#pragma once

#include <cstdint>

namespace pf {

struct CoreDataError {
  // Every failure of the object store is reported in this domain.
  static constexpr const char* kDomain = "NSCocoaErrorDomain";

  enum Code : std::int64_t {
    FileReadUnknown = 256,           // the store file could not be read
    FileReadCorruptFile = 259,       // the store file is not a database of ours
    FileWriteUnknown = 512,          // the store file or its directory could not be written
    ManagedObjectValidation = 1550,  // a value does not fit its attribute
    ValidationMissingMandatoryProperty = 1570,  // a non-optional property is empty at save
    ManagedObjectReferentialIntegrity = 133000,  // an object id whose row no longer exists
    ManagedObjectMerge = 133020,     // optimistic-locking conflict at save
    PersistentStoreInvalidType = 134000,  // unknown store type
    PersistentStoreSave = 134030,    // the store refused a save
    CoreData = 134060,               // misuse: no entity, unknown sort key, no store, ...
    PersistentStoreOperation = 134070,    // a store operation that is not possible
    PersistentStoreOpen = 134080,    // the store file could not be opened
    PersistentStoreIncompatibleVersionHash = 134100,  // store made for another model
    MigrationMissingSourceModel = 134130,  // migration asked for, no model of the store
    SQLite = 134180,                 // the database engine reported a failure
  };
};

// User-info keys of the store's errors.
inline constexpr const char* kSQLiteErrorKey = "NSSQLiteErrorDomain";  // sqlite's result code
inline constexpr const char* kAffectedObjectsErrorKey = "NSAffectedObjectsErrorKey";
inline constexpr const char* kValidationKeyErrorKey = "NSValidationErrorKey";
inline constexpr const char* kStoreModelVersionHashesKey = "NSStoreModelVersionHashes";

}  // namespace pf

#include "platform/coredata/PersistentStoreCoordinator.h"

#include <openssl/rand.h>
#include <sys/random.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include <nlohmann/json.hpp>

#include "platform/coredata/internal/CoreDataInternal.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"
#include "platform/sqlite/SQLiteFile.h"

namespace pf {


using coredata::makeError;
using coredata::sqliteError;
using coredata::Statement;

namespace {

std::string newUUID() {
  unsigned char b[16];
  // From the kernel directly: a store is made on the main thread at start-up,
  // and the first use of OpenSSL's generator there would set up the whole
  // library first (configuration file, providers).
  if (::getrandom(b, sizeof b, 0) != static_cast<ssize_t>(sizeof b) &&
      RAND_bytes(b, sizeof b) != 1) {
    // Never expected; fall back to the address and time so ids stay distinct.
    auto t = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&b));
    std::memcpy(b, &t, 8);
    std::memset(b + 8, 0x5a, 8);
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  return text::format("%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0],
                      b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12],
                      b[13], b[14], b[15]);
}

std::string hashHex(const Data& d) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (auto byte : d) {
    s += digits[byte >> 4];
    s += digits[byte & 15];
  }
  return s;
}

// Pragma names and values are code-given but still never spliced unchecked:
// names are identifiers, values identifiers or numbers.
bool isPragmaName(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  });
}
bool isPragmaValue(const std::string& s) {
  return !s.empty() && s.size() < 64 && std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
  });
}


// True when `rc` (of a statement run on `db`) is SQLITE_OK; otherwise the
// error, described by `what`.
bool succeeded(sqlite3* db, int rc, ErrorPtr* error, std::int64_t code, const std::string& what) {
  if (rc != SQLITE_OK) {
    if (error) *error = sqliteError(db, rc, code, what);
    return false;
  }
  return true;
}


std::string hashesText(const ManagedObjectModel& model) {
  nlohmann::json j = nlohmann::json::object();
  for (const auto& e : model.entities()) j[e->name()] = hashHex(e->versionHash());
  return j.dump();
}

Value hashesValue(const std::string& text) {
  Dictionary d;
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_object()) {
    for (auto it = j.begin(); it != j.end(); ++it) {
      if (it.value().is_string()) d.set(it.key(), Value(it.value().get<std::string>()));
    }
  }
  return Value(std::move(d));
}

}  // namespace

// ---- PersistentStore ----

PersistentStore::PersistentStore(std::string type, std::string path, Value options,
                                 std::string identifier, Value versionHashes,
                                 std::weak_ptr<PersistentStoreCoordinator> coordinator)
    : type_(std::move(type)),
      path_(std::move(path)),
      options_(options.isDictionary() ? options : Value::dictionary()),
      identifier_(std::move(identifier)),
      versionHashes_(std::move(versionHashes)),
      coordinator_(std::move(coordinator)) {}

Value PersistentStore::metadata() const {
  return Value::dictionary({{kStoreUUIDKey, Value(identifier_)},
                            {kStoreTypeKey, Value(type_)},
                            {kStoreModelVersionHashesKey, versionHashes_.copy()}});
}

std::string PersistentStore::description() const {
  return text::format("<%s: %p> (URL: file://%s)", className().c_str(),
                      static_cast<const void*>(this), path_.empty() ? "/dev/null" : path_.c_str());
}

// ---- PersistentStoreCoordinator ----

struct PersistentStoreCoordinator::Impl {
  // Primary keys this coordinator has reserved in the store but not handed
  // out yet: [next, end). Reserving them a block at a time spares the commit
  // (and its sync) that reserving them one save at a time would cost.
  struct KeyBlock {
    std::int64_t next = 0;
    std::int64_t end = 0;
    std::int64_t size = 0;  // of the last block; grows while keys are in demand
  };
  static constexpr std::int64_t kFirstBlock = 16;
  static constexpr std::int64_t kLargestBlock = 1024;

  RecursiveMutex mutex;
  // The contexts use the connection under `mutex`, taken through
  // StoreAccess::mutex, which the analysis cannot relate to this member.
  sqlite3* db = nullptr;
  std::shared_ptr<coredata::StatementCache> statements PF_GUARDED_BY(mutex);
  PersistentStorePtr store PF_GUARDED_BY(mutex);
  std::unordered_map<std::string, KeyBlock> keyBlocks PF_GUARDED_BY(mutex);  // by entity name

  // Keys left in a block go back to the store when nobody has reserved keys
  // after them, so a store used by one coordinator keeps its keys dense.
  // Best effort: a busy store keeps the gap, which costs nothing but numbers.
  void returnUnusedKeys() PF_REQUIRES(mutex) {
    bool any = false;
    for (const auto& [name, block] : keyBlocks) any = any || block.next < block.end;
    if (!db || !any) return;
    sqlite3_busy_timeout(db, 0);
    if (sqlite3_get_autocommit(db) &&
        coredata::beginWrite(db) == SQLITE_OK) {
      bool ok;
      {
        coredata::Statement up(db, coredata::kReturnKeysSQL);
        ok = up.ok();
        for (const auto& [name, block] : keyBlocks) {
          if (!ok || block.next >= block.end) continue;
          up.reset();
          up.bindAll({Value(block.next - 1), Value(name), Value(block.end - 1)});
          ok = up.step() == SQLITE_DONE;
        }
      }
      if (ok) {
        coredata::commit(db);
      } else {
        coredata::rollback(db);
      }
      if (!sqlite3_get_autocommit(db)) coredata::rollback(db);
    }
    keyBlocks.clear();
  }

  void close() PF_REQUIRES(mutex) {
    returnUnusedKeys();
    if (statements) statements->close();
    statements.reset();
    if (db) sqlite3_close_v2(db);
    db = nullptr;
    store.reset();
  }
};

PersistentStoreCoordinator::PersistentStoreCoordinator() : impl_(std::make_unique<Impl>()) {}

PersistentStoreCoordinator::~PersistentStoreCoordinator() { impl_->close(); }

PersistentStoreCoordinatorPtr PersistentStoreCoordinator::create(ManagedObjectModelPtr model) {
  auto c = PersistentStoreCoordinatorPtr(new PersistentStoreCoordinator());
  c->model_ = std::move(model);
  return c;
}

std::vector<PersistentStorePtr> PersistentStoreCoordinator::persistentStores() const {
  RecursiveMutexLock g(impl_->mutex);
  if (!impl_->store) return {};
  return {impl_->store};
}

// The caller's own hold across several calls; the calls in between take the
// (recursive) lock again, which the analysis cannot follow.
void PersistentStoreCoordinator::lock() PF_NO_THREAD_SAFETY_ANALYSIS { impl_->mutex.lock(); }
void PersistentStoreCoordinator::unlock() PF_NO_THREAD_SAFETY_ANALYSIS { impl_->mutex.unlock(); }

PersistentStorePtr PersistentStoreCoordinator::addPersistentStore(const std::string& type,
                                                                  const std::string& configuration,
                                                                  const std::string& url,
                                                                  const Value& options,
                                                                  ErrorPtr* error) {
  auto fail = [&](ErrorPtr e) -> PersistentStorePtr {
    if (error) *error = std::move(e);
    return nullptr;
  };
  RecursiveMutexLock g(impl_->mutex);
  if (!model_) {
    return fail(makeError(CoreDataError::CoreData, "The coordinator has no managed object model."));
  }
  if (impl_->store) {
    return fail(makeError(CoreDataError::PersistentStoreOperation,
                          "The coordinator already has a persistent store."));
  }
  if (!configuration.empty()) {
    return fail(makeError(CoreDataError::PersistentStoreOperation,
                          "Unknown configuration \"" + configuration + "\"."));
  }
  bool inMemory = type == kInMemoryStoreType;
  if (!inMemory && type != kSQLiteStoreType) {
    return fail(makeError(CoreDataError::PersistentStoreInvalidType,
                          "Unknown store type \"" + type + "\"."));
  }
  std::string path;
  if (!inMemory) {
    path = url.rfind("file://", 0) == 0 ? url.substr(7) : url;
    if (path.empty()) {
      return fail(makeError(CoreDataError::PersistentStoreOpen, "An SQLite store needs a URL."));
    }
  }
  Value opts = options.isDictionary() ? options : Value::dictionary();

  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  int rc = pf::SQLiteFile::open(inMemory ? ":memory:" : path, &db, flags);
  if (rc != SQLITE_OK) {
    Value info = Value::dictionary({{kSQLiteErrorKey, Value(static_cast<std::int64_t>(rc))},
                                    {"NSFilePath", Value(path)}});
    std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return fail(makeError(CoreDataError::PersistentStoreOpen,
                          "The store at " + path + " could not be opened: " + msg, info));
  }
  auto closeAndFail = [&](ErrorPtr e) {
    sqlite3_close_v2(db);
    return fail(std::move(e));
  };
  sqlite3_busy_timeout(db, 10000);
  sqlite3_extended_result_codes(db, 1);

  // Is it a database at all? (Reading the schema fails on anything else.)
  {
    Statement probe(db, coredata::kProbeStoreSQL);
    int prc = probe.ok() ? probe.step() : probe.prepareCode();
    if (prc != SQLITE_ROW) {
      Value info = Value::dictionary({{kSQLiteErrorKey, Value(static_cast<std::int64_t>(prc))},
                                      {"NSFilePath", Value(path)}});
      return closeAndFail(makeError(CoreDataError::FileReadCorruptFile,
                                    "The file " + path + " is not a store: " + sqlite3_errstr(prc),
                                    info));
    }
  }

  // Pragmas: WAL by default for files, then the caller's. A connection on a
  // file system without locks has no shared memory: there SQLite keeps the
  // rollback journal and answers the pragma with it (SQLiteFile).
  ErrorPtr err;
  if (!inMemory && !succeeded(db, coredata::exec(db, coredata::kWALModeSQL), &err, CoreDataError::PersistentStoreOpen,
                         "Setting the journal mode failed")) {
    return closeAndFail(err);
  }
  Value pragmas = opts.get(kSQLitePragmasOption);
  if (pragmas.isDictionary()) {
    for (const auto& [name, value] : *pragmas.dictionaryRef()) {
      std::string v = value.isString() ? value.string() : value.stringValue();
      if (!isPragmaName(name) || !isPragmaValue(v)) {
        return closeAndFail(makeError(CoreDataError::PersistentStoreOpen,
                                      "Invalid pragma \"" + name + "\" in the store options."));
      }
      if (!succeeded(db, coredata::exec(db, coredata::pragmaSQL(name, v).c_str()), &err, CoreDataError::PersistentStoreOpen,
                "Pragma " + name + " failed")) {
        return closeAndFail(err);
      }
    }
  }

  // Schema and metadata, in one write transaction so that two coordinators
  // opening one new file at once cannot both create it.
  if (!succeeded(db, coredata::beginWrite(db), &err, CoreDataError::PersistentStoreOpen,
            "The store could not be locked")) {
    return closeAndFail(err);
  }
  auto rollbackAndFail = [&](ErrorPtr e) {
    coredata::rollback(db);
    return closeAndFail(std::move(e));
  };
  bool hasMetadata = false;
  bool hasOtherTables = false;
  {
    Statement st(db, coredata::kTableNamesSQL);
    if (!st.ok()) {
      return rollbackAndFail(sqliteError(db, st.prepareCode(), CoreDataError::PersistentStoreOpen,
                                         "Reading the schema failed"));
    }
    while (st.step() == SQLITE_ROW) {
      std::string name = st.rawValue(0).string();
      if (name == "Z_METADATA") {
        hasMetadata = true;
      } else {
        hasOtherTables = true;
      }
    }
  }
  std::string modelHashes = hashesText(*model_);
  std::string uuid;
  std::string storedHashes;
  if (hasMetadata) {
    Statement st(db, coredata::kReadMetadataSQL);
    if (!st.ok()) {
      return rollbackAndFail(sqliteError(db, st.prepareCode(), CoreDataError::PersistentStoreOpen,
                                         "Reading the store's metadata failed"));
    }
    while (st.step() == SQLITE_ROW) {
      std::string key = st.rawValue(0).string();
      if (key == kStoreUUIDKey) uuid = st.rawValue(1).string();
      if (key == kStoreModelVersionHashesKey) storedHashes = st.rawValue(1).string();
    }
    if (uuid.empty()) {
      return rollbackAndFail(makeError(CoreDataError::FileReadCorruptFile,
                                       "The store at " + path + " has no identifier."));
    }
    if (hashesValue(storedHashes) != hashesValue(modelHashes)) {
      bool migrate = opts.get(kMigratePersistentStoresAutomaticallyOption).boolValue();
      Value info = Value::dictionary({{"NSFilePath", Value(path)},
                                      {kStoreModelVersionHashesKey, hashesValue(storedHashes)}});
      if (migrate) {
        return rollbackAndFail(makeError(CoreDataError::MigrationMissingSourceModel,
                                         "Can't find model for source store", info));
      }
      return rollbackAndFail(
          makeError(CoreDataError::PersistentStoreIncompatibleVersionHash,
                    "The model used to open the store is incompatible with the one used to "
                    "create the store",
                    info));
    }
  } else if (hasOtherTables) {
    return rollbackAndFail(makeError(CoreDataError::FileReadCorruptFile,
                                     "The file " + path + " is a database, but not a store."));
  }
  for (const auto& sql : coredata::schemaStatements(*model_)) {
    if (!succeeded(db, coredata::exec(db, sql.c_str()), &err, CoreDataError::PersistentStoreOpen,
                   "Creating the store failed")) {
      return rollbackAndFail(err);
    }
  }
  if (!hasMetadata) {
    uuid = newUUID();
    Statement st(db, coredata::kWriteMetadataSQL);
    st.bindAll({Value(kStoreUUIDKey), Value(uuid), Value(kStoreModelVersionHashesKey),
                Value(modelHashes), Value(kStoreTypeKey), Value(type)});
    if (!st.ok() || st.step() != SQLITE_DONE) {
      return rollbackAndFail(sqliteError(db, SQLITE_ERROR, CoreDataError::PersistentStoreOpen,
                                         "Writing the store's metadata failed"));
    }
  }
  if (!succeeded(db, coredata::commit(db), &err, CoreDataError::PersistentStoreOpen,
                 "Creating the store failed")) {
    return rollbackAndFail(err);
  }
  impl_->db = db;
  impl_->statements = std::make_shared<coredata::StatementCache>(db);
  impl_->keyBlocks.clear();
  impl_->store = std::make_shared<PersistentStore>(
      type, path, opts, uuid, model_->entityVersionHashesByName(),
      std::static_pointer_cast<PersistentStoreCoordinator>(shared_from_this()));
  return impl_->store;
}

// ---- StoreAccess ----

RecursiveMutex& StoreAccess::mutex(const PersistentStoreCoordinator& c) {
  return c.impl_->mutex;
}

sqlite3* StoreAccess::db(const PersistentStoreCoordinator& c) { return c.impl_->db; }

std::string StoreAccess::storeIdentifier(const PersistentStoreCoordinator& c) {
  RecursiveMutexLock g(c.impl_->mutex);
  return c.impl_->store ? c.impl_->store->identifier() : std::string();
}

std::shared_ptr<coredata::StatementCache> StoreAccess::statements(
    const PersistentStoreCoordinator& c) {
  RecursiveMutexLock g(c.impl_->mutex);
  return c.impl_->statements;
}

std::int64_t StoreAccess::reserveKeys(const PersistentStoreCoordinator& c,
                                      const EntityDescription& entity, std::int64_t count,
                                      ErrorPtr* error) {
  using KeyBlock = PersistentStoreCoordinator::Impl::KeyBlock;
  auto& impl = *c.impl_;
  RecursiveMutexLock g(impl.mutex);
  sqlite3* db = impl.db;
  if (!db) {
    if (error) *error = makeError(CoreDataError::CoreData, "There is no persistent store.");
    return 0;
  }
  if (count <= 0) count = 1;
  KeyBlock& block = impl.keyBlocks[entity.name()];
  if (block.end - block.next >= count) {
    std::int64_t first = block.next;
    block.next += count;
    return first;
  }
  // A new block. Inside the caller's transaction only what is asked for is
  // reserved: a rollback would undo the reservation, and spare keys kept in
  // memory could then be reserved again by another coordinator.
  bool ownTransaction = sqlite3_get_autocommit(db) != 0;
  std::int64_t reserve = count;
  if (ownTransaction) {
    std::int64_t size =
        std::min(block.size == 0 ? PersistentStoreCoordinator::Impl::kFirstBlock : block.size * 2,
                 PersistentStoreCoordinator::Impl::kLargestBlock);
    block.size = size;
    reserve = std::max(count, size);
  }
  if (ownTransaction && !succeeded(db, coredata::beginWrite(impl.statements), error, CoreDataError::PersistentStoreSave,
                              "The store could not be locked")) {
    return 0;
  }
  std::int64_t last = 0;
  {
    auto cache = impl.statements;
    Statement up(cache, coredata::kReserveKeysSQL);
    bool ok = up.ok();
    if (ok) {
      up.bindAll({Value(reserve), Value(entity.name())});
      ok = up.step() == SQLITE_ROW;
      if (ok) last = up.int64(0);
      ok = ok && up.step() == SQLITE_DONE;
    }
    if (!ok) {
      if (error) *error = sqliteError(db, sqlite3_errcode(db), CoreDataError::PersistentStoreSave,
                                      "Reserving keys failed");
      if (ownTransaction) coredata::rollback(db);
      return 0;
    }
  }
  if (ownTransaction && !succeeded(db, coredata::commit(impl.statements), error, CoreDataError::PersistentStoreSave,
                              "Reserving keys failed")) {
    coredata::rollback(db);
    return 0;
  }
  std::int64_t first = last - reserve + 1;
  if (ownTransaction) {
    // Whatever was left of the old block stays unused (a gap in the keys).
    block.next = first + count;
    block.end = last + 1;
  }
  return first;
}

}  // namespace pf

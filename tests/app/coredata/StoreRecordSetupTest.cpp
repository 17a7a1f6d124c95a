// The store stack: its name, where the store file lives, set-up and clean-up,
// a store made for another model, and the stack's description.
#include <sqlite3.h>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "tests/app/coredata/StoreRecordFixtures.h"

using namespace store_test;
using pf::FileManager;

namespace {

// Exercises the global store stack: naming, file location, set-up, clean-up, model mismatch,
// options and error routing. Set-up calls change shared defaults (coordinator, store, contexts,
// model, error handler), and the tests read those defaults back and look for files below the
// fixture's home directory. Since a second set-up has no effect while a stack exists, a test that
// needs another stack calls cleanUp first. Error sinks and log captures have to be in place before
// the call whose errors they collect. The mismatch tests use their own fixture, which writes a
// store file with a different model before any set-up runs.
class SetupTest : public StoreRecordTest {};

TEST_F(SetupTest, DefaultStoreNameFollowsTheBundleName) {
  struct Case {
    const char* bundleName;
    const char* expected;
  };
  // The name gets ".sqlite" unless it already ends with those letters, with or without the dot. A
  // missing and an empty bundle name both lead to the fixed fallback.
  const Case cases[] = {
      {"Shop", "Shop.sqlite"},
      {"Shop.sqlite", "Shop.sqlite"},
      {"Shopsqlite", "Shopsqlite"},  // ends with the letters: no extension added
      {nullptr, "CoreDataStore.sqlite"},
      {"", "CoreDataStore.sqlite"},
  };
  for (const auto& c : cases) {
    writeBundle(c.bundleName);
    // The failure message replaces a null name because streaming a null char pointer is undefined.
    EXPECT_EQ(StoreRecord::defaultStoreName(), c.expected)
        << "bundle name " << (c.bundleName ? c.bundleName : "(none)");
  }
}

TEST_F(SetupTest, FirstLaunchCreatesTheStoreUnderApplicationSupport) {
  // Not even the directory exists yet, so set-up has to create it along with the file.
  ASSERT_FALSE(FileManager::fileExists(storagePath("")));
  StoreRecord::setupCoreDataStackWithStoreNamed("brenoxa.sqlite");

  EXPECT_TRUE(FileManager::fileExists(storagePath("brenoxa.sqlite")));
  EXPECT_FALSE(FileManager::fileExists(documentsPath("brenoxa.sqlite")));
  auto store = NSPersistentStore::SR_defaultPersistentStore();
  ASSERT_TRUE(store);
  EXPECT_EQ(store->URL(), storagePath("brenoxa.sqlite"));
  ASSERT_TRUE(NSPersistentStoreCoordinator::SR_defaultStoreCoordinator());
  // The default store and the coordinator's first store have to be the same object, not two
  // openings of one file.
  EXPECT_EQ(NSPersistentStoreCoordinator::SR_defaultStoreCoordinator()->persistentStores().front(),
            store);

  // The stack works end to end: a save from the main thread reaches the file.
  auto item = TestItem::createEntity();
  ASSERT_TRUE(item);
  item->setValueForKey("itemId", "a1");
  NSManagedObjectContext::SR_saveToPersistentStoreAndWait(NSManagedObjectContext::SR_defaultContext());
  // Counts rows in the file, so the item must have passed from the default context through to the
  // store.
  EXPECT_EQ(storedCount(storagePath("brenoxa.sqlite"), "TestItem"), 1u);
}

TEST_F(SetupTest, AStoreFoundInDocumentsIsUsedThere) {
  // An earlier installation's store, with one row in it.
  {
    // Made with a coordinator of its own, which leaves the stack's defaults unset; otherwise the
    // set-up below would do nothing. The enclosing block lets these handles go before the stack
    // opens the file.
    auto coordinator = pf::PersistentStoreCoordinator::create(testModel());
    ASSERT_TRUE(coordinator->addPersistentStore(pf::kSQLiteStoreType, "",
                                                documentsPath("brenoxa.sqlite"), pf::Value()));
    auto context = NSManagedObjectContext::SR_contextWithStoreCoordinator(coordinator);
    auto item = TestItem::createInContext(context);
    item->setValueForKey("itemId", "old");
    ASSERT_TRUE(context->save());
  }
  StoreRecord::setupCoreDataStackWithStoreNamed("brenoxa.sqlite");

  // A file already in Documents takes precedence over the usual storage place for the same name.
  EXPECT_EQ(NSPersistentStore::SR_urlForStoreName("brenoxa.sqlite"), documentsPath("brenoxa.sqlite"));
  ASSERT_TRUE(NSPersistentStore::SR_defaultPersistentStore());
  EXPECT_EQ(NSPersistentStore::SR_defaultPersistentStore()->URL(), documentsPath("brenoxa.sqlite"));
  // No second, empty store appears in the usual place.
  EXPECT_FALSE(FileManager::fileExists(storagePath("brenoxa.sqlite")));
  auto found = TestItem::findFirst();
  ASSERT_TRUE(found);
  // The old row shows that the file was opened as it was and not made anew.
  EXPECT_EQ(found->valueForKey("itemId").string(), "old");
}

TEST_F(SetupTest, ASecondSetUpDoesNothingAndCleanUpAllowsANewOne) {
  StoreRecord::setupCoreDataStackWithStoreNamed("brenoxa.sqlite");
  // Kept to the end of the test: first to show that nothing was replaced, then to show that the
  // new stack has different objects.
  auto coordinator = NSPersistentStoreCoordinator::SR_defaultStoreCoordinator();
  auto context = NSManagedObjectContext::SR_defaultContext();
  auto root = NSManagedObjectContext::SR_rootSavingContext();
  ASSERT_TRUE(coordinator && context && root);

  // Uses another name, so that an unwanted second stack would reveal itself by its file.
  StoreRecord::setupCoreDataStackWithStoreNamed("other.sqlite");
  EXPECT_EQ(NSPersistentStoreCoordinator::SR_defaultStoreCoordinator(), coordinator);
  EXPECT_EQ(NSManagedObjectContext::SR_defaultContext(), context);
  EXPECT_FALSE(FileManager::fileExists(storagePath("other.sqlite")));

  // Registers a target and an action, so that the clean-up has an error handler to clear.
  auto sink = captureErrors();
  StoreRecord::cleanUp();
  EXPECT_FALSE(NSPersistentStoreCoordinator::SR_defaultStoreCoordinator());
  EXPECT_FALSE(NSPersistentStore::SR_defaultPersistentStore());
  EXPECT_FALSE(NSManagedObjectContext::SR_defaultContext());
  EXPECT_FALSE(NSManagedObjectContext::SR_rootSavingContext());
  EXPECT_FALSE(StoreRecord::errorHandlerTarget());
  EXPECT_FALSE(StoreRecord::errorHandlerAction());

  StoreRecord::setupCoreDataStackWithStoreNamed("other.sqlite");
  EXPECT_TRUE(FileManager::fileExists(storagePath("other.sqlite")));
  EXPECT_NE(NSPersistentStoreCoordinator::SR_defaultStoreCoordinator(), coordinator);
  EXPECT_NE(NSManagedObjectContext::SR_defaultContext(), context);
  EXPECT_EQ(NSPersistentStore::SR_defaultPersistentStore()->URL(), storagePath("other.sqlite"));
}

// A store file made with another model.
class ModelMismatchTest : public StoreRecordTest {
 protected:
  // Leaves a store with one row at the very path that set-up will open, written with another
  // model. Tests in this fixture must not need a stack at the start, as none has been set up.
  void SetUp() override {
    StoreRecordTest::SetUp();
    path_ = storagePath("brenoxa.sqlite");
    // No set-up has run to make the storage directory, so the fixture makes it, missing parents
    // included.
    ASSERT_TRUE(FileManager::createDirectory(FileManager::deletingLastPathComponent(path_), true));
    auto coordinator = pf::PersistentStoreCoordinator::create(testModel("OtherModel.mom"));
    ASSERT_TRUE(coordinator->addPersistentStore(pf::kSQLiteStoreType, "", path_, pf::Value()));
    auto context = NSManagedObjectContext::SR_contextWithStoreCoordinator(coordinator);
    auto old = pf::EntityDescription::insertNewObjectForEntityForName("TestItem", context);
    old->setValueForKey("itemId", "from the old model");
    // The saved row gives the recreation test something to lose: it expects 0 items afterwards.
    ASSERT_TRUE(context->save());
  }
  std::string path_;
};

TEST_F(ModelMismatchTest, ReachesTheRegisteredHandlerAndLeavesTheStoreAlone) {
  // The mismatch is reported during set-up, so the handler has to be registered before it.
  auto sink = captureErrors();
  StoreRecord::setupCoreDataStackWithStoreNamed("brenoxa.sqlite");

  ASSERT_EQ(sink->errors.size(), 1u);
  EXPECT_EQ(sink->errors[0]->domain(), "NSCocoaErrorDomain");
  EXPECT_EQ(sink->errors[0]->code(), 134100);
  // The stack runs without a store; the file is untouched.
  auto coordinator = NSPersistentStoreCoordinator::SR_defaultStoreCoordinator();
  ASSERT_TRUE(coordinator);
  // Set-up still makes a coordinator and a default context. A non-null coordinator therefore does
  // not mean that there is a store to save to.
  EXPECT_TRUE(coordinator->persistentStores().empty());
  EXPECT_FALSE(NSPersistentStore::SR_defaultPersistentStore());
  EXPECT_TRUE(NSManagedObjectContext::SR_defaultContext());
  EXPECT_TRUE(FileManager::fileExists(path_));

  // Saves fail and say so.
  sink->errors.clear();
  // Gives the save a pending change to write.
  TestItem::createEntity();
  // Shared with the completion: a failed wait ends the test before it runs.
  auto done = std::make_shared<bool>(false);
  // Starts as true, so that only a completion that really reports failure can turn it false.
  auto succeeded = std::make_shared<bool>(true);
  NSManagedObjectContext::SR_saveToPersistentStoreWithCompletion(
      NSManagedObjectContext::SR_defaultContext(), [done, succeeded](bool success, const pf::ErrorPtr& error) {
        *succeeded = success;
        EXPECT_TRUE(error);
        *done = true;
      });
  // The completion may arrive later by way of the main loop, which is run here until the flag is
  // set. This lambda can capture by reference because it is used only during the wait.
  ASSERT_TRUE(runMainUntil([&] { return *done; }));
  EXPECT_FALSE(*succeeded);
  EXPECT_FALSE(sink->errors.empty());
}

TEST_F(ModelMismatchTest, WithoutAHandlerTheErrorIsLogged) {
  // No sink is registered, so the error takes the default route to the log. The capture has to be
  // alive before set-up starts.
  pf::LogCapture log;
  StoreRecord::setupCoreDataStackWithStoreNamed("brenoxa.sqlite");
  EXPECT_TRUE(log.containsFragment("134100"));
}

TEST_F(ModelMismatchTest, IsRecreatedWhenDeletingOnMismatchIsOn) {
  // Journals of the old store that must not be replayed into the new one:
  // a rollback journal, which a store whose journal persists keeps after
  // each write (its header cleared), and a WAL.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
  // Creating a table forces a write, and PERSIST keeps the rollback journal after it. The check
  // below makes sure that the leftover really exists before set-up meets it.
  ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode=PERSIST; CREATE TABLE old_only(x);", nullptr, nullptr, nullptr),
            SQLITE_OK);
  // Closed so that this connection holds nothing on the file when set-up replaces it.
  sqlite3_close(db);
  ASSERT_TRUE(FileManager::fileExists(path_ + "-journal"));
  // Written after the close, so that the connection above never deals with this made-up WAL.
  pf::testing::writeFile(path_ + "-wal", "stale journal");
  // An unrelated file in the same directory: recreating the store may remove the store's own files
  // but not the directory's other content.
  pf::testing::writeFile(FileManager::joinPath(FileManager::deletingLastPathComponent(path_),
                                               "neighbour.txt"),
                         "kept");
  // The option is off by default and is read during set-up, so it has to be switched on first.
  StoreRecord::setShouldDeleteStoreOnModelMismatch(true);
  auto sink = captureErrors();
  StoreRecord::setupCoreDataStackWithStoreNamed("brenoxa.sqlite");

  // With the option on, the mismatch is handled by replacing the store and does not reach the
  // error handler.
  EXPECT_TRUE(sink->errors.empty());
  ASSERT_TRUE(NSPersistentStore::SR_defaultPersistentStore());
  EXPECT_EQ(TestItem::countOfEntities(), 0u);
  EXPECT_TRUE(FileManager::fileExists(
      FileManager::joinPath(FileManager::deletingLastPathComponent(path_), "neighbour.txt")));
  auto item = TestItem::createEntity();
  item->setValueForKey("itemId", "new");
  NSManagedObjectContext::SR_saveToPersistentStoreAndWait(NSManagedObjectContext::SR_defaultContext());
  // The new file takes a save under the current model: 0 rows after the replacement, then 1.
  EXPECT_EQ(storedCount(path_, "TestItem"), 1u);
  EXPECT_FALSE(FileManager::fileExists(path_ + "-journal"));
}

TEST_F(SetupTest, DefaultPersistentStoreIsOnlySetWhenThereIsNone) {
  // Each coordinator brings one in-memory store, and neither becomes a default until it is set
  // below.
  auto first = NSPersistentStoreCoordinator::SR_coordinatorWithInMemoryStore();
  auto second = NSPersistentStoreCoordinator::SR_coordinatorWithInMemoryStore();
  ASSERT_EQ(first->persistentStores().size(), 1u);

  NSPersistentStoreCoordinator::SR_setDefaultStoreCoordinator(first);
  EXPECT_EQ(NSPersistentStore::SR_defaultPersistentStore(), first->persistentStores().front());
  NSPersistentStoreCoordinator::SR_setDefaultStoreCoordinator(second);
  // The default coordinator is now the second one, while the default store is still the first
  // one's. The two defaults can belong to different coordinators, and even setting a null
  // coordinator leaves the store in place.
  EXPECT_EQ(NSPersistentStore::SR_defaultPersistentStore(), first->persistentStores().front());
  NSPersistentStoreCoordinator::SR_setDefaultStoreCoordinator(nullptr);
  EXPECT_EQ(NSPersistentStore::SR_defaultPersistentStore(), first->persistentStores().front());
  EXPECT_FALSE(NSPersistentStoreCoordinator::SR_defaultStoreCoordinator());
}

TEST_F(SetupTest, EveryNamedCoordinatorIsANewOneOnTheSameFile) {
  StoreRecord::setupCoreDataStackWithStoreNamed("brenoxa.sqlite");
  auto a = NSPersistentStoreCoordinator::SR_coordinatorWithSqliteStoreNamed("brenoxa.sqlite");
  auto b = NSPersistentStoreCoordinator::coordinatorWithSqliteStoreNamed("brenoxa.sqlite");
  // Asking twice for the same name gives two coordinators, so nothing is shared between them
  // except the file.
  ASSERT_NE(a, b);
  ASSERT_EQ(a->persistentStores().size(), 1u);
  EXPECT_EQ(a->persistentStores().front()->URL(), storagePath("brenoxa.sqlite"));

  auto writer = NSManagedObjectContext::SR_contextWithStoreCoordinator(a);
  TestItem::createInContext(writer)->setValueForKey("itemId", "shared");
  ASSERT_TRUE(writer->save());
  auto reader = NSManagedObjectContext::contextWithStoreCoordinator(b);
  // The reader uses the other coordinator, so it can find the row only through the file, after the
  // writer's save.
  EXPECT_TRUE(TestItem::findFirstByAttribute("itemId", "shared", reader));
  EXPECT_TRUE(TestItem::findFirstByAttribute("itemId", "shared"));  // the stack sees it too
}

TEST_F(SetupTest, StoresGivenByLocation) {
  // The test makes neither of the two directories, so adding the store has to create them both.
  std::string path = FileManager::joinPath(home_.path(), "elsewhere/deeper/my.sqlite");
  auto byPath = NSPersistentStoreCoordinator::SR_coordinatorWithSqliteStoreNamed(path);
  ASSERT_EQ(byPath->persistentStores().size(), 1u);
  EXPECT_TRUE(FileManager::fileExists(path));

  // Takes the location from an existing store and opens it with a new coordinator.
  auto byURL = NSPersistentStoreCoordinator::SR_coordinatorWithPersistentStore(
      byPath->persistentStores().front());
  ASSERT_EQ(byURL->persistentStores().size(), 1u);
  EXPECT_EQ(byURL->persistentStores().front()->URL(), path);

  // The real path has a space where the file URL below has %20, so the URL must be decoded before
  // the file is made.
  std::string spaced = FileManager::joinPath(home_.path(), "with space/s.sqlite");
  auto byFileURL = NSPersistentStoreCoordinator::SR_coordinatorWithSqliteStoreNamed(
      "file://" + FileManager::joinPath(home_.path(), "with%20space/s.sqlite"));
  ASSERT_EQ(byFileURL->persistentStores().size(), 1u);
  EXPECT_TRUE(FileManager::fileExists(spaced));
}

TEST_F(SetupTest, OtherStacksAndModels) {
  StoreRecord::setupCoreDataStackWithInMemoryStore();
  ASSERT_TRUE(NSPersistentStore::SR_defaultPersistentStore());
  EXPECT_EQ(NSPersistentStore::SR_defaultPersistentStore()->type(), pf::kInMemoryStoreType);
  TestItem::createEntity()->setValueForKey("itemId", "m");
  NSManagedObjectContext::SR_saveToPersistentStoreAndWait(NSManagedObjectContext::SR_defaultContext());
  EXPECT_EQ(TestItem::countOfEntities(), 1u);
  // Without this, the next set-up would find a stack in place and do nothing.
  StoreRecord::cleanUp();

  StoreRecord::setupAutoMigratingCoreDataStack();
  ASSERT_TRUE(NSPersistentStore::SR_defaultPersistentStore());
  // No name was given, so the file is named by the default store name.
  EXPECT_EQ(NSPersistentStore::SR_defaultPersistentStore()->URL(), storagePath("StoreApp.sqlite"));
  EXPECT_EQ(NSPersistentStore::SR_defaultPersistentStore()->options().get(pf::kSQLitePragmasOption)
                .get("journal_mode")
                .string(),
            "WAL");
  StoreRecord::cleanUp();

  // The model: named resources, the merged bundle model, and no model for a
  // resource that is not there.
  EXPECT_TRUE(NSManagedObjectModel::SR_managedObjectModelNamed("StoreTest.mom"));
  EXPECT_FALSE(NSManagedObjectModel::SR_newManagedObjectModelNamed("Missing.mom"));
  auto merged = NSManagedObjectModel::SR_mergedObjectModelFromMainBundle();
  ASSERT_TRUE(merged);
  EXPECT_TRUE(merged->entityNamed("Category"));
  // With automatic creation off, no default model is returned until one is named. This also relies
  // on the clean-up above, since a model left from the earlier stack would still be returned.
  StoreRecord::setShouldAutoCreateManagedObjectModel(false);
  EXPECT_FALSE(NSManagedObjectModel::SR_defaultManagedObjectModel());
  StoreRecord::setDefaultModelNamed("StoreTest.mom");
  EXPECT_TRUE(NSManagedObjectModel::defaultManagedObjectModel());
}

TEST_F(SetupTest, CurrentStackDescribesTheStack) {
  StoreRecord::setupCoreDataStackWithStoreNamed("brenoxa.sqlite");
  std::string text = StoreRecord::currentStack();
  auto context = NSManagedObjectContext::SR_defaultContext();
  auto coordinator = NSPersistentStoreCoordinator::SR_defaultStoreCoordinator();
  auto store = NSPersistentStore::SR_defaultPersistentStore();
  // Built from the objects' own descriptions, so the comparison fixes the layout, the order and
  // the line ends but not the wording of each part.
  std::string expected =
      "Current Default Core Data Stack: ---- \n"
      "Model:           " +
      NSManagedObjectModel::SR_defaultManagedObjectModel()->entityVersionHashesByName().description() +
      "\n"
      "Coordinator:     " +
      coordinator->description() +
      "\n"
      "Store:           " +
      store->description() +
      "\n"
      "Default Context: " +
      NSManagedObjectContext::SR_description(context) +
      "\n"
      "Context Chain:   \n" +
      NSManagedObjectContext::SR_parentChain(context) + "\n";
  EXPECT_EQ(text, expected);
  // The two searches catch what the comparison cannot: a description that has lost its content
  // would change both sides alike.
  EXPECT_NE(text.find("brenoxa.sqlite"), std::string::npos);
  EXPECT_NE(text.find("*** DEFAULT ***"), std::string::npos);

  StoreRecord::cleanUp();
  // Reading the default model would otherwise create one, and the model line would not be (null).
  StoreRecord::setShouldAutoCreateManagedObjectModel(false);
  EXPECT_EQ(StoreRecord::currentStack(),
            "Current Default Core Data Stack: ---- \n"
            "Model:           (null)\n"
            "Coordinator:     (null)\n"
            "Store:           (null)\n"
            "Default Context: (null)\n"
            "Context Chain:   \n(null)\n");
}

TEST_F(SetupTest, OptionsAndTheirDefaults) {
  // These five checks describe the state before any option is changed, so they have to come first.
  EXPECT_TRUE(StoreRecord::shouldAutoCreateManagedObjectModel());
  EXPECT_FALSE(StoreRecord::shouldAutoCreateDefaultPersistentStoreCoordinator());
  EXPECT_FALSE(StoreRecord::shouldDeleteStoreOnModelMismatch());
  EXPECT_FALSE(StoreRecord::isICloudEnabled());
  EXPECT_TRUE(StoreRecord::shorthandMethodsInstalled());

  // With auto-creation on, reading the default coordinator makes one on the
  // default store name.
  EXPECT_FALSE(NSPersistentStoreCoordinator::SR_defaultStoreCoordinator());
  StoreRecord::setShouldAutoCreateDefaultPersistentStoreCoordinator(true);
  auto made = NSPersistentStoreCoordinator::SR_defaultStoreCoordinator();
  ASSERT_TRUE(made);
  // The second read returns the same object: creation happens once, not at each read.
  EXPECT_EQ(NSPersistentStoreCoordinator::SR_defaultStoreCoordinator(), made);
  EXPECT_EQ(NSPersistentStore::SR_defaultPersistentStore()->URL(), storagePath("StoreApp.sqlite"));
}

TEST_F(SetupTest, ErrorRouting) {
  // Nothing for no error; the default handler logs.
  {
    pf::LogCapture log;
    StoreRecord::handleErrors(nullptr);
    EXPECT_TRUE(log.lines().empty());
    StoreRecord::handleErrors(pf::Error::withMessage("TestDomain", 7, "it broke"));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("it broke"), std::string::npos);
  }
  // A registered target and action get the error instead.
  {
    pf::LogCapture log;
    auto sink = captureErrors();
    auto error = pf::Error::make("TestDomain", 8);
    StoreRecord::handleErrors(error);
    ASSERT_EQ(sink->errors.size(), 1u);
    // The handler receives the very error object that was passed in, not a copy.
    EXPECT_EQ(sink->errors[0], error);
    EXPECT_TRUE(log.lines().empty());
    // With the handler removed, the same error goes to the log again: the sink stays at 1 and the
    // log gets its first line.
    StoreRecord::cleanUpErrorHanding();
    StoreRecord::handleErrors(error);
    EXPECT_EQ(sink->errors.size(), 1u);
    EXPECT_EQ(log.lines().size(), 1u);
  }
  // A store directory that cannot be made: reported, and the store is not added.
  {
    auto sink = captureErrors();
    std::string blocker = FileManager::joinPath(home_.path(), "blocker");
    // A plain file stands where the directory is needed, so the directory cannot be made whatever
    // the user's rights are.
    pf::testing::writeFile(blocker, "a file where a directory should be");
    auto coordinator = NSPersistentStoreCoordinator::SR_coordinatorWithSqliteStoreNamed(
        FileManager::joinPath(blocker, "x.sqlite"));
    EXPECT_TRUE(coordinator->persistentStores().empty());
    // More than one report is expected, and the exact number is left open.
    EXPECT_GE(sink->errors.size(), 2u);
  }
}

TEST_F(SetupTest, MergingDictionaries) {
  // For a key in both dictionaries the second one wins: b is 2, then 3, and the result holds 3.
  auto merged = NSDictionary::SR_dictionaryByMergingDictionary(
      pf::Value::dictionary({{"a", 1}, {"b", 2}}), pf::Value::dictionary({{"b", 3}, {"c", 4}}));
  EXPECT_EQ(merged, pf::Value::dictionary({{"a", 1}, {"b", 3}, {"c", 4}}));
  auto options = NSPersistentStoreCoordinator::SR_autoMigrationOptions();
  EXPECT_EQ(options.get(pf::kMigratePersistentStoresAutomaticallyOption), pf::Value(true));
  EXPECT_EQ(options.get(pf::kInferMappingModelAutomaticallyOption), pf::Value(true));
  EXPECT_EQ(options.get(pf::kSQLitePragmasOption), pf::Value::dictionary({{"journal_mode", "WAL"}}));
}

TEST_F(SetupTest, CloudSetUpFallsBackToALocalStore) {
  // Shared with the observer and the completion: a failed wait ends the test
  // before they run.
  auto completed = std::make_shared<bool>(false);
  auto notified = std::make_shared<bool>(false);
  // The observer is added before set-up starts, so the notification cannot be posted before anyone
  // listens.
  auto token = pf::NotificationCenter::defaultCenter().addObserverForName(
      NSPersistentStoreCoordinator::kStoreRecordPSCDidCompleteiCloudSetupNotification, nullptr,
      nullptr, [notified](const pf::Notification&) { *notified = true; });
  StoreRecord::setupCoreDataStackWithiCloudContainer("iCloud.com.brenoxa", "content",
                                                     "cloud.sqlite", "logs",
                                                     [completed] { *completed = true; });
  // The default context is there as soon as the call returns, before the wait for the completion.
  EXPECT_TRUE(NSManagedObjectContext::SR_defaultContext());
  // Both signals are awaited, as the test does not fix which one comes first.
  ASSERT_TRUE(runMainUntil([&] { return *completed && *notified; }));
  pf::NotificationCenter::defaultCenter().removeObserver(token);
  EXPECT_FALSE(StoreRecord::isICloudEnabled());
  EXPECT_EQ(NSPersistentStore::SR_cloudURLForUbiqutiousContainer("iCloud.com.brenoxa"), "");
  ASSERT_TRUE(NSPersistentStore::SR_defaultPersistentStore());
  // With cloud support reported as off, the given store name is used for a local store in the
  // usual storage place.
  EXPECT_EQ(NSPersistentStore::SR_defaultPersistentStore()->URL(), storagePath("cloud.sqlite"));
}

}  // namespace

/*
 * Exercises a key-value store kept in one property list file, from typed reads down to the bytes,
 * mode and inode of the file. A set goes straight to the file, so many tests open a second
 * instance on the same path to see what was really saved rather than what the first one holds in
 * memory. Others make the file corrupt or its folder unusable and check that the store recovers.
 * Preferred languages, the home folder and the standard instance are process-wide, so tests that
 * touch them use a scoped home or put the setting back.
 */
#include "platform/foundation/UserDefaults.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Object.h"
#include "tests/support/TestSupport.h"

namespace pf {
namespace {

using testing::ScopedHome;
using testing::TempDir;
using testing::readFile;
using testing::writeFile;

// Gives 0 when the file cannot be read, which never equals the expected 0600. The mask keeps the
// set-id and sticky bits too, so a file carrying one of those would not pass as 0600 either.
unsigned fileModeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

TEST(UserDefaultsTest, AppleLanguagesComeFromThePreferredLanguagesUnlessSet) {
  TempDir t;
  UserDefaults d(t.file("prefs.plist"));
  Locale::setPreferredLanguages(std::vector<std::string>{"zh-Hans-CN", "en"});
  EXPECT_EQ(Value::array({"zh-Hans-CN", "en"}), d.objectForKey("AppleLanguages"));
  EXPECT_EQ(Value::array({"zh-Hans-CN", "en"}), d.arrayForKey("AppleLanguages"));
  // The languages are worked out when asked for. They must not show up among the stored values, or
  // a later change of the preferred languages would be hidden by an old copy.
  EXPECT_FALSE(d.dictionaryRepresentation().has("AppleLanguages"));  // not stored
  d.setObject("AppleLanguages", Value::array({"fr"}));
  EXPECT_EQ(Value::array({"fr"}), d.objectForKey("AppleLanguages"));
  // The preferred languages outlive this test, so the override is taken away again for the tests
  // after it.
  Locale::setPreferredLanguages(std::nullopt);
}

TEST(UserDefaultsTest, ValuesSurviveReopening) {
  TempDir t;
  const std::string path = t.file("prefs.plist");
  const Value list = Value::array({1, "two", 3.5});
  const Value dict = Value::dictionary({{"a", 1}, {"b", Value::array({true})}});
  {
    UserDefaults d(path);
    d.setString("name", "Zoë");
    // Nine billion does not fit in 32 bits, so a narrowed integer would show here.
    d.setInteger("count", 9'000'000'000LL);
    d.setDouble("ratio", 0.25);
    d.setBool("on", true);
    d.setObject("list", list);
    d.setObject("dict", dict);
    d.setObject("blob", Value(Data{0, 1, 255}));
    d.setObject("when", Value(Date{1'700'000'000.5}));
  }
  // Every set was written through: a second instance on the file sees it all.
  UserDefaults again(path);
  EXPECT_EQ(again.stringForKey("name"), "Zoë");
  EXPECT_EQ(again.integerForKey("count"), 9'000'000'000LL);
  EXPECT_DOUBLE_EQ(again.doubleForKey("ratio"), 0.25);
  EXPECT_TRUE(again.boolForKey("on"));
  // The value must come back as a boolean, not as the integer 1, which boolForKey alone would not
  // tell apart.
  EXPECT_TRUE(again.objectForKey("on").isBool());
  EXPECT_EQ(again.arrayForKey("list"), list);
  EXPECT_EQ(again.dictionaryForKey("dict"), dict);
  EXPECT_EQ(again.dataForKey("blob").data(), (Data{0, 1, 255}));
  EXPECT_DOUBLE_EQ(again.objectForKey("when").date().secondsSince1970, 1'700'000'000.5);
  // One entry for each of the eight sets above, and nothing added by the store itself.
  EXPECT_EQ(again.dictionaryRepresentation().size(), 8u);
}

TEST(UserDefaultsTest, FileStaysPrivateAcrossRewrites) {
  TempDir t;
  const std::string path = t.file("prefs.plist");
  UserDefaults d(path);
  d.setInteger("a", 1);
  EXPECT_EQ(fileModeOf(path), 0600u);
  // These eight characters open a binary property list.
  EXPECT_EQ(readFile(path).substr(0, 8), "bplist00");  // the platform's own format
  // Even a file someone widened is narrowed again by the next write.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  d.setInteger("a", 2);
  EXPECT_EQ(fileModeOf(path), 0600u);
  EXPECT_TRUE(d.synchronize());
  EXPECT_EQ(fileModeOf(path), 0600u);
  // The exact listing also shows that the rewrites left no temporary file beside the real one.
  EXPECT_EQ(FileManager::contentsOfDirectory(t.path()), std::vector<std::string>{"prefs.plist"});
}

// Gives 0 when there is no such file; callers must rule that out before comparing, since two
// missing files would look the same.
unsigned long inodeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<unsigned long>(st.st_ino) : 0;
}

// Every set writes through: synchronize syncs that write, and writes again
// only what a failed write left out of the file (each write replaces the
// file, a new inode).
TEST(UserDefaultsTest, SynchronizeWritesOnlyWhatIsNotInTheFileYet) {
  TempDir t;
  // The folder does not exist yet, so the first synchronize has to create it as well as the file.
  const std::string dir = t.file("prefs");
  const std::string path = dir + "/prefs.plist";
  UserDefaults d(path);
  EXPECT_TRUE(d.synchronize()) << "a fresh instance writes its file";
  d.setInteger("a", 1);
  const unsigned long written = inodeOf(path);
  // Without this check, a file missing both times would give 0 twice and pass as unchanged.
  ASSERT_NE(written, 0u);
  EXPECT_TRUE(d.synchronize());
  EXPECT_EQ(inodeOf(path), written) << "nothing new to write";

  // A write that fails (its folder is a file now) leaves the value unsaved...
  ASSERT_TRUE(FileManager::removeItem(dir));
  // With a plain file where the folder should be, prefs.plist cannot be created under it, whatever
  // rights the test runs with.
  writeFile(dir, "in the way");
  LogCapture log;
  d.setInteger("a", 2);
  EXPECT_FALSE(d.synchronize());
  // ...until a synchronize can write it.
  ASSERT_TRUE(FileManager::removeItem(dir));
  // The value 2 was held in memory through the failed write. With the obstacle gone, synchronize
  // creates the folder again and writes it.
  EXPECT_TRUE(d.synchronize());
  EXPECT_EQ(UserDefaults(path).integerForKey("a"), 2);
}

TEST(UserDefaultsTest, CorruptFileReadsAsEmptyAndIsRepaired) {
  // Three kinds of damage: plain text, a binary header with nothing usable after it, and a
  // well-formed property list whose root is an array instead of a dictionary.
  for (const std::string& junk : {std::string("not a plist at all"), std::string("bplist00\x01\x02"),
                                  std::string("<plist><array/></plist>")}) {
    SCOPED_TRACE(junk);
    TempDir t;
    const std::string path = t.file("prefs.plist");
    writeFile(path, junk);
    LogCapture log;
    UserDefaults d(path);
    EXPECT_EQ(d.dictionaryRepresentation().size(), 0u);
    EXPECT_TRUE(d.objectForKey("anything").isNil());
    d.setString("k", "v");
    UserDefaults reread(path);
    EXPECT_EQ(reread.stringForKey("k"), "v");
    // Just the new key is in the file: the first set replaced the junk instead of adding to it.
    EXPECT_EQ(reread.dictionaryRepresentation().size(), 1u);
  }
}

TEST(UserDefaultsTest, TypedGetters) {
  TempDir t;
  UserDefaults d(t.file("prefs.plist"));
  struct Case {
    const char* key;
    Value stored;
    std::string asString;
    std::int64_t asInteger;
    double asDouble;
    bool asBool;
  };
  // Each row holds a stored value and the answer of the four scalar getters. Text is read as a
  // number where it is one, and integers drop the fraction: "3.75" gives 3 and 3.75. "YES" is true
  // as a boolean yet 0 as a number, while "hello" is false and 0. Containers and data give the
  // empty answers rather than a conversion.
  const std::vector<Case> cases = {
      {"text12", "12", "12", 12, 12.0, true},
      {"textFloat", "3.75", "3.75", 3, 3.75, true},
      {"textYes", "YES", "YES", 0, 0.0, true},
      {"textWord", "hello", "hello", 0, 0.0, false},
      {"int5", 5, "5", 5, 5.0, true},
      {"zero", 0, "0", 0, 0.0, false},
      {"double", 2.5, "2.5", 2, 2.5, true},
      {"boolTrue", true, "1", 1, 1.0, true},
      {"array", Value::array({1}), "", 0, 0.0, false},
      {"dict", Value::dictionary({{"a", 1}}), "", 0, 0.0, false},
      {"data", Value(Data{1}), "", 0, 0.0, false},
  };
  for (const Case& c : cases) d.setObject(c.key, c.stored);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(d.stringForKey(c.key), c.asString);
    EXPECT_EQ(d.integerForKey(c.key), c.asInteger);
    EXPECT_DOUBLE_EQ(d.doubleForKey(c.key), c.asDouble);
    EXPECT_EQ(d.boolForKey(c.key), c.asBool);
  }
  // Absent keys give the empty answers.
  EXPECT_EQ(d.stringForKey("none"), "");
  EXPECT_EQ(d.integerForKey("none"), 0);
  EXPECT_FALSE(d.boolForKey("none"));
  // The container getters answer only for their own kind.
  EXPECT_TRUE(d.dictionaryForKey("dict").isDictionary());
  // Asking for the wrong container kind gives nil, not an empty container.
  EXPECT_TRUE(d.dictionaryForKey("array").isNil());
  EXPECT_TRUE(d.arrayForKey("array").isArray());
  EXPECT_TRUE(d.arrayForKey("text12").isNil());
  EXPECT_TRUE(d.dataForKey("data").isData());
  EXPECT_TRUE(d.dataForKey("dict").isNil());
}

TEST(UserDefaultsTest, NilRemoves) {
  TempDir t;
  const std::string path = t.file("prefs.plist");
  UserDefaults d(path);
  d.setString("a", "1");
  d.setString("b", "2");
  // Storing nil is the same as removing the key.
  d.setObject("a", Value());
  d.removeObject("b");
  EXPECT_TRUE(d.objectForKey("a").isNil());
  EXPECT_TRUE(d.objectForKey("b").isNil());
  // Read from the file by a new instance, so the removals were written through as well.
  EXPECT_EQ(UserDefaults(path).dictionaryRepresentation().size(), 0u);
}

TEST(UserDefaultsTest, StoredValuesAreCopies) {
  TempDir t;
  UserDefaults d(t.file("prefs.plist"));
  // A container Value is a shared handle: dict holds this same array, so the push below changes
  // dict's list too. A shallow copy in setObject would let that through.
  Value inner = Value::array({1});
  Value dict = Value::dictionary({{"list", inner}});
  d.setObject("d", dict);
  // Changing what was stored, at any depth, does not reach the defaults...
  dict.set("extra", 2);
  inner.push(2);
  Value stored = d.objectForKey("d");
  EXPECT_FALSE(stored.has("extra"));
  EXPECT_EQ(stored.get("list").count(), 1u);
  // ...and neither does changing what was read back.
  stored.set("extra", 3);
  stored.get("list").push(9);
  // Still the one-element list, after a change to the stored dictionary, to its inner array and to
  // the copy read back.
  EXPECT_EQ(d.objectForKey("d"), Value::dictionary({{"list", Value::array({1})}}));
  Value all = d.dictionaryRepresentation();
  all.remove("d");
  EXPECT_TRUE(d.objectForKey("d").isDictionary());
}

TEST(UserDefaultsTest, RefusesWhatAPropertyListCannotHold) {
  TempDir t;
  const std::string path = t.file("prefs.plist");
  UserDefaults d(path);
  d.setString("kept", "yes");
  LogCapture log;
  d.setObject("null", Value::null());
  d.setObject("object", Value(std::make_shared<Object>()));
  // One bad entry refuses the whole dictionary; the good "ok" entry is not stored on its own.
  d.setObject("nested", Value::dictionary({{"ok", 1}, {"bad", Value::null()}}));
  // A refused value leaves the earlier one in place, so "kept" is still "yes" below. This differs
  // from storing nil, which removes the key.
  d.setObject("kept", Value::array({1, Value::null()}));
  // One log line for each of the four refused sets.
  EXPECT_EQ(log.lines().size(), 4u);
  EXPECT_TRUE(log.containsFragment("for key nested"));
  EXPECT_TRUE(d.objectForKey("null").isNil());
  EXPECT_TRUE(d.objectForKey("object").isNil());
  EXPECT_TRUE(d.objectForKey("nested").isNil());
  EXPECT_EQ(d.stringForKey("kept"), "yes");
  EXPECT_EQ(UserDefaults(path).dictionaryRepresentation().size(), 1u);
}

TEST(UserDefaultsTest, StandardLivesInPreferences) {
  ScopedHome home;
  UserDefaults& d = UserDefaults::standard();
  EXPECT_EQ(&d, &UserDefaults::standard());
  EXPECT_EQ(d.path(), home.path() + "/Library/Preferences/com.brenoxa.mobile.plist");
  d.setBool("launched", true);
  EXPECT_TRUE(FileManager::fileExists(d.path()));
  // After the reset, standard() is asked again and must find the value saved in the preferences
  // file.
  UserDefaults::resetStandard();
  EXPECT_TRUE(UserDefaults::standard().boolForKey("launched"));
}

TEST(UserDefaultsTest, ConcurrentSetsAreAllKept) {
  TempDir t;
  const std::string path = t.file("prefs.plist");
  UserDefaults d(path);
  constexpr int kThreads = 4;
  constexpr int kKeys = 15;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The thread number is captured by value because the loop goes on changing i while the thread
    // runs. The store is captured by reference and must outlive the threads, which the joins below
    // ensure.
    threads.emplace_back([&d, i] {
      for (int k = 0; k < kKeys; ++k) {
        // Keys such as "t0k0" and "t3k14" differ between threads, so no set replaces another and a
        // missing key can only mean a lost update.
        std::string key = "t" + std::to_string(i) + "k" + std::to_string(k);
        d.setInteger(key, k);
        EXPECT_EQ(d.integerForKey(key), k);
      }
    });
  }
  for (auto& th : threads) th.join();
  UserDefaults reread(path);
  // 4 threads with 15 keys each make 60 entries in the file.
  EXPECT_EQ(reread.dictionaryRepresentation().size(), static_cast<std::size_t>(kThreads * kKeys));
  EXPECT_EQ(reread.integerForKey("t3k14"), 14);
}

}  // namespace
}  // namespace pf

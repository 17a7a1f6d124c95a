// The keychain's listing of generic passwords and its key items.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/security/Keychain.h"
#include "tests/support/TestSupport.h"

namespace {

// Exercises a keychain kept in a temporary folder: how passwords are listed by service, and what
// makes two key items the same. Both tests build their own folder and keychain, so no item carries
// over between them. Output variables are reused from call to call, so a check on one depends on
// the call just before it.
pf::Data dataOf(const std::string& s) { return pf::Data(s.begin(), s.end()); }

TEST(KeychainItemsTest, ListsGenericPasswordsOfAllOrOneService) {
  pf::testing::TempDir dir;
  pf::Keychain keychain(dir.file("chain"));
  std::vector<pf::Keychain::GenericPasswordAttributes> items;
  // An empty service asks for the passwords of all services; finding none is a status of its own,
  // not success with an empty list.
  EXPECT_EQ(keychain.genericPasswords("", &items), pf::errSecItemNotFound);

  ASSERT_EQ(keychain.addGenericPassword("a", "one", dataOf("1")), pf::errSecSuccess);
  ASSERT_EQ(keychain.addGenericPassword("a", "two", dataOf("2")), pf::errSecSuccess);
  ASSERT_EQ(keychain.addGenericPassword("b", "one", dataOf("3")), pf::errSecSuccess);
  // Key items are not passwords.
  ASSERT_EQ(keychain.addKey(pf::kSecAttrKeyTypeRSA, pf::kSecAttrKeyClassPublic, dataOf("t"),
                            dataOf("k")),
            pf::errSecSuccess);

  ASSERT_EQ(keychain.genericPasswords("", &items), pf::errSecSuccess);
  // Two passwords of "a" and one of "b" make 3; counting the key item would give 4.
  EXPECT_EQ(items.size(), 3u);
  ASSERT_EQ(keychain.genericPasswords("a", &items), pf::errSecSuccess);
  std::vector<std::string> accounts;
  for (const auto& item : items) {
    EXPECT_EQ(item.service, "a");
    accounts.push_back(item.account);
  }
  // Sorting keeps the check independent of the order in which items are listed.
  std::sort(accounts.begin(), accounts.end());
  EXPECT_EQ(accounts, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(keychain.genericPasswords("c", &items), pf::errSecItemNotFound);
  // The vector still held the two items of "a", so a listing that finds nothing has to clear it.
  EXPECT_TRUE(items.empty());
}

TEST(KeychainItemsTest, KeyItemsAreNamedByTypeClassAndTag) {
  pf::testing::TempDir dir;
  pf::Keychain keychain(dir.file("chain"));
  const std::string rsa = pf::kSecAttrKeyTypeRSA;
  const std::string pub = pf::kSecAttrKeyClassPublic;
  pf::Data key;
  EXPECT_EQ(keychain.findKey(rsa, pub, dataOf("tag"), &key), pf::errSecItemNotFound);
  EXPECT_EQ(keychain.deleteKey(rsa, pub, dataOf("tag")), pf::errSecItemNotFound);
  EXPECT_EQ(keychain.addKey(rsa, pub, pf::Data(), dataOf("k")), pf::errSecParam);

  ASSERT_EQ(keychain.addKey(rsa, pub, dataOf("tag"), dataOf("first")), pf::errSecSuccess);
  // The key's bytes are no part of its identity: different data under the same type, class and tag
  // is a duplicate, and the first data stays.
  EXPECT_EQ(keychain.addKey(rsa, pub, dataOf("tag"), dataOf("second")), pf::errSecDuplicateItem);
  ASSERT_EQ(keychain.findKey(rsa, pub, dataOf("tag"), &key), pf::errSecSuccess);
  EXPECT_EQ(key, dataOf("first"));
  // Another class or tag is another item.
  EXPECT_EQ(keychain.findKey(rsa, pf::kSecAttrKeyClassPrivate, dataOf("tag"), &key),
            pf::errSecItemNotFound);
  // "tag2" begins with the stored "tag", so a match by prefix would show here.
  EXPECT_EQ(keychain.findKey(rsa, pub, dataOf("tag2"), &key), pf::errSecItemNotFound);

  // This runs before the delete below, while the key's file is still there to check.
  for (const auto& entry : std::filesystem::directory_iterator(dir.file("chain"))) {
    struct stat st {};
    ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << entry.path();
  }
  EXPECT_EQ(keychain.deleteKey(rsa, pub, dataOf("tag")), pf::errSecSuccess);
  EXPECT_EQ(keychain.findKey(rsa, pub, dataOf("tag"), &key), pf::errSecItemNotFound);
}

}  // namespace

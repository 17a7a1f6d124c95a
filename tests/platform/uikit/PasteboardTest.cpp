/*
 * Checks pasteboards whose contents live in a store and not in the handle: a board is found by
 * name, and a second handle sees what the first one wrote. In the file store a board is one file
 * in the Pasteboards folder of the device directory, so each test opens its ScopedDeviceDir before
 * it touches a board. One test switches to the memory store and has to switch back before it ends.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "platform/foundation/FileManager.h"
#include "platform/uikit/Pasteboard.h"
#include "tests/platform/uikit/UIKitFixtures.h"

namespace pf {
namespace {

using testing::ScopedDeviceDir;

Data bytes(const std::string& s) { return Data(s.begin(), s.end()); }

TEST(PasteboardTest, NamedBoardKeepsTypedItemsInOnePrivateFile) {
  ScopedDeviceDir device;
  EXPECT_EQ(Pasteboard::withName("yoowa_data", false), nullptr) << "no board before it is made";
  EXPECT_FALSE(FileManager::fileExists(device.path() + "/Pasteboards")) << "a look-up makes no folder";
  auto board = Pasteboard::withName("yoowa_data", true);
  ASSERT_NE(board, nullptr);
  // The outer braces list items and the next level lists one item's type and data pairs, so this
  // stores two items, the first with two types. The hex escape stops at 89 because P is not a hex
  // digit, which makes the image data four bytes long.
  board->setItems({{{"content", bytes("plist bytes")}, {"public.png", bytes("\x89PNG")}},
                   {{"public.utf8-plain-text", bytes("second")}}});

  // Another handle on the same board (as another app would open it) reads the
  // file afresh.
  auto other = Pasteboard::withName("yoowa_data", false);
  ASSERT_NE(other, nullptr);
  auto items = other->items();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0][0].first, "content");
  EXPECT_EQ(items[0][1].first, "public.png");
  EXPECT_EQ(other->dataForPasteboardType("content"), bytes("plist bytes"));
  EXPECT_EQ(other->dataForPasteboardType("missing"), std::nullopt);
  // The second item's text type is absent from this list: types are reported for the first item
  // only.
  EXPECT_EQ(other->pasteboardTypes(), (std::vector<std::string>{"content", "public.png"}));
  EXPECT_TRUE(other->containsPasteboardTypes({"x", "public.png"}));

  struct stat st {};
  ASSERT_EQ(::stat(board->filePath().c_str(), &st), 0);
  // The mask drops the file-type bits of st_mode, leaving the permissions: read and write for the
  // owner, nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // One file per board, nothing left behind by the atomic writes.
  auto dir = FileManager::deletingLastPathComponent(board->filePath());
  EXPECT_EQ(FileManager::contentsOfDirectory(dir).size(), 1u);
}

TEST(PasteboardTest, WritesBumpTheChangeCountAndReplaceItems) {
  ScopedDeviceDir device;
  auto board = Pasteboard::general();
  EXPECT_EQ(board->numberOfItems(), 0u);
  EXPECT_EQ(board->string(), std::nullopt);
  board->setString("first");
  // Taken after the first write, so the comparison below measures setData alone.
  auto c1 = board->changeCount();
  board->setData(bytes("x"), "public.url");
  EXPECT_GT(board->changeCount(), c1);
  EXPECT_EQ(board->string(), std::nullopt) << "setData replaced every item";
  board->addItems({{{Pasteboard::kTextType, bytes("added")}}});
  EXPECT_EQ(board->numberOfItems(), 2u);
  EXPECT_EQ(board->dataForPasteboardType("public.url"), bytes("x")) << "first item unchanged";
}

// Made, persistent and filled in one write; nothing written when there is
// nothing to change; a board left as it was when the change declines.
TEST(PasteboardTest, UpdatePersistentWritesAtMostOnce) {
  ScopedDeviceDir device;
  // A change edits the item list in place and returns true to have it stored; returning false
  // declines, as keep does below.
  auto fill = [](std::vector<Pasteboard::Item>& items) {
    items = {{{"content", bytes("v1")}}};
    return true;
  };
  auto keep = [](std::vector<Pasteboard::Item>&) { return false; };
  struct Case {
    const char* name;
    bool before;  // a board there already (not persistent, with one item)
    bool change;
    // Expected rise of the change count over the one updatePersistent call. It is 1 even where the
    // change declines, because making the board or turning it persistent is itself a write; for
    // new-filled, making, marking and filling must together still add only 1.
    std::int64_t writes;
    std::optional<Data> content;
  } cases[] = {
      {"new-filled", false, true, 1, bytes("v1")},
      {"new-declined", false, false, 1, std::nullopt},
      {"old-filled", true, true, 1, bytes("v1")},
      {"old-declined", true, false, 1, bytes("old")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Stays 0 for a board that does not exist yet, so its making is counted too.
    std::int64_t start = 0;
    if (c.before) {
      auto old = Pasteboard::withName(c.name, true);
      old->setData(bytes("old"), "content");
      start = old->changeCount();
    }
    // The two lambdas have different types, so both are wrapped in std::function to give the
    // conditional expression one common type.
    auto board = Pasteboard::updatePersistent(c.name, c.change ? std::function(fill) : std::function(keep));
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(board->changeCount() - start, c.writes);
    EXPECT_TRUE(board->isPersistent());
    EXPECT_EQ(board->dataForPasteboardType("content"), c.content);
    // Made and persistent already: a declined change writes nothing.
    const std::int64_t count = board->changeCount();
    Pasteboard::updatePersistent(c.name, keep);
    EXPECT_EQ(board->changeCount(), count);
  }
  EXPECT_EQ(Pasteboard::updatePersistent("", fill), nullptr);
}

TEST(PasteboardTest, NamesCannotReachOutsideTheFolderAndRemoveDeletes) {
  ScopedDeviceDir device;
  for (std::string name : {"../escape", "a/b", ".", "..", "name with spaces"}) {
    auto board = Pasteboard::withName(name, true);
    ASSERT_NE(board, nullptr) << name;
    board->setString(name);
    // Had "a/b" been used as a path just as it stands, the parent folder here would be "a" and not
    // Pasteboards.
    std::string dir = FileManager::deletingLastPathComponent(board->filePath());
    EXPECT_EQ(FileManager::lastPathComponent(dir), "Pasteboards") << name;
    EXPECT_EQ(Pasteboard::withName(name, false)->string(), name);
  }
  EXPECT_EQ(Pasteboard::withName("", true), nullptr);
  Pasteboard::removeWithName("a/b");
  EXPECT_EQ(Pasteboard::withName("a/b", false), nullptr);

  auto u1 = Pasteboard::withUniqueName();
  auto u2 = Pasteboard::withUniqueName();
  EXPECT_NE(u1->name(), u2->name());
  EXPECT_NE(Pasteboard::withName(u1->name(), false), nullptr);
}

TEST(PasteboardTest, DamagedFileReadsAsEmptyAndIsRewritten) {
  ScopedDeviceDir device;
  auto board = Pasteboard::withName("damaged", true);
  // Overwrites the file behind the handle's back; the handle already exists, so the reads below
  // show that it goes to the file again.
  testing::writeFile(board->filePath(), "not a property list");
  EXPECT_EQ(board->numberOfItems(), 0u);
  board->setString("fresh");
  EXPECT_EQ(board->string(), "fresh");
}

TEST(PasteboardTest, MemoryStoreKeepsBoardsWithoutFilesAndSwitchingBackDropsThem) {
  ScopedDeviceDir device;
  Pasteboard::withName("on disk", true)->setString("file");
  // The store is a setting shared by all boards, not by this handle or test, so it must go back to
  // Files at the end or later tests in the process would run in memory.
  Pasteboard::setStore(Pasteboard::Store::Memory);

  EXPECT_EQ(Pasteboard::withName("on disk", false), nullptr) << "files are not seen from memory";
  EXPECT_EQ(Pasteboard::withName("slot", false), nullptr);
  auto board = Pasteboard::withName("slot", true);
  ASSERT_NE(board, nullptr);
  EXPECT_EQ(board->filePath(), "");
  board->setPersistent(true);
  auto c1 = board->changeCount();
  board->setData(bytes("record"), "org.example");
  EXPECT_GT(board->changeCount(), c1);
  auto other = Pasteboard::withName("slot", false);
  ASSERT_NE(other, nullptr) << "a second handle finds the board";
  EXPECT_TRUE(other->isPersistent());
  EXPECT_EQ(other->dataForPasteboardType("org.example"), bytes("record"));
  other->addItems({{{Pasteboard::kTextType, bytes("second")}}});
  EXPECT_EQ(board->numberOfItems(), 2u) << "both handles share one board";
  EXPECT_NE(Pasteboard::withName(Pasteboard::withUniqueName()->name(), false), nullptr);

  Pasteboard::removeWithName("slot");
  EXPECT_EQ(Pasteboard::withName("slot", false), nullptr);
  EXPECT_EQ(board->numberOfItems(), 0u) << "a removed board reads as empty";
  // The one entry is the "on disk" board, written before the switch to memory.
  EXPECT_EQ(FileManager::contentsOfDirectory(FileManager::joinPath(device.path(), "Pasteboards")).size(), 1u)
      << "nothing written to the device directory";

  Pasteboard::withName("memory only", true);
  Pasteboard::setStore(Pasteboard::Store::Files);
  EXPECT_EQ(Pasteboard::withName("memory only", false), nullptr);
  EXPECT_EQ(Pasteboard::withName("on disk", false)->string(), "file");
}

TEST(PasteboardTest, ConcurrentAddsFromThreadsLoseNothing) {
  ScopedDeviceDir device;
  auto board = Pasteboard::withName("shared", true);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Captures t by value: the loop goes on changing it while the thread runs. The numbers built
    // from it are distinct, 0 to 9 for the first thread and 300 to 309 for the last.
    threads.emplace_back([board, t] {
      for (int i = 0; i < 10; ++i) {
        board->addItems({{{"n", bytes(std::to_string(t * 100 + i))}}});
      }
    });
  }
  // Joining comes before the count so that every add has finished, and a std::thread destroyed
  // while still joinable would end the process. Four threads adding ten items each give 40; an add
  // that overwrote another's would leave fewer.
  for (auto& th : threads) th.join();
  EXPECT_EQ(board->numberOfItems(), 40u);
}

}  // namespace
}  // namespace pf

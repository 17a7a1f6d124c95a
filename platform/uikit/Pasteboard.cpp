/*
 * Keeps the content of named boards outside the objects: a Pasteboard holds just a name, and
 * load() and save() move a Stored between the caller and either a binary property list file or a
 * map entry, as gInMemory decides. Methods that touch a board take boardsMutex() and then use
 * load(), save() or exists(), which take no lock themselves, so a load, change and save run as one
 * step in this process. The text and type helpers are built on items() and setItems(), which do
 * take the lock, so they must not be called while it is held.
 */
#include "platform/uikit/Pasteboard.h"

#include <atomic>
#include <mutex>
#include <random>

#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/PropertyList.h"
#include "platform/uikit/DeviceDirectory.h"
#include "platform/foundation/NoDestructor.h"

namespace pf {
namespace {

// One lock for every board: a read-modify-write of one file never interleaves
// with another in this process. It guards no data in memory.
Mutex& boardsMutex() {
  static Mutex m;
  return m;
}

// Board names are arbitrary text; the file name is their hex form, so no
// name can reach outside the folder or collide with another.
std::string fileNameFor(const std::string& name) {
  static const char* kHex = "0123456789abcdef";
  std::string out = "pb-";
  // Each byte gives two digits: "a/b" becomes "pb-612f62.plist". The unsigned type matters,
  // because a negative char would index outside kHex.
  for (unsigned char c : name) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out + ".plist";
}

std::atomic<bool> gInMemory{false};

// An empty result means there is no file to use, either because boards are in memory or because
// there is no device folder; callers test for it.
std::string boardPath(const std::string& name) {
  if (gInMemory.load()) return {};
  std::string dir = device::subdirectory("Pasteboards");
  return dir.empty() ? std::string() : FileManager::joinPath(dir, fileNameFor(name));
}

}  // namespace

// `exists` tells a missing board from one that is there but holds no items.
struct Pasteboard::Stored {
  bool exists = false;
  std::int64_t changeCount = 0;
  bool persistent = false;
  std::vector<Item> items;
};

// The boards of Store::Memory, by name; guarded by boardsMutex().
std::map<std::string, Pasteboard::Stored>& Pasteboard::memoryBoards() {
  static pf::NoDestructor<std::map<std::string, Stored>> boards;
  return *boards;
}

void Pasteboard::setStore(Store store) {
  pf::MutexLock lock(boardsMutex());
  // Runs on every call, so setting Memory again also starts with no boards.
  memoryBoards().clear();
  gInMemory.store(store == Store::Memory);
}

// Whether the board is there; a look-up needs no more than that, not the
// board's items.
bool Pasteboard::exists(const std::string& name) {
  // The caller holds boardsMutex(), which guards the map.
  if (gInMemory.load()) return memoryBoards().count(name) != 0;
  // A look-up makes no folders: where they are missing there is no board.
  // (Callers ask for many names in a row, e.g. the numbered slots of a
  // shared identifier, and each folder check costs system calls.)
  std::string path =
      FileManager::joinPath(device::subdirectoryPath("Pasteboards"), fileNameFor(name));
  bool isDirectory = false;
  return FileManager::fileExists(path, &isDirectory) && !isDirectory;
}

Pasteboard::Stored Pasteboard::load() const {
  if (gInMemory.load()) {
    auto found = memoryBoards().find(name_);
    return found == memoryBoards().end() ? Stored{} : found->second;
  }
  Stored s;
  std::string path = boardPath(name_);
  if (path.empty()) return s;
  auto bytes = FileManager::readFile(path);
  if (!bytes) return s;
  // Set before parsing, so a file that cannot be parsed still counts as a board, with no items and
  // a change count of 0.
  s.exists = true;
  Value root = PropertyList::read(*bytes);
  if (!root.isDictionary()) {
    log("Pasteboard: unreadable board file " + path + " treated as empty");
    return s;
  }
  s.changeCount = root.get("changeCount").isNumber() ? root.get("changeCount").integerValue() : 0;
  s.persistent = root.get("persistent").boolValue();
  Value items = root.get("items");
  for (std::size_t i = 0; i < items.count(); ++i) {
    Value entry = items.at(i);
    Item item;
    for (const std::string& type : entry.keys()) {
      Value data = entry.get(type);
      // Entries that are not bytes are skipped, but the item itself is kept, so item positions do
      // not shift.
      if (data.isData()) item.emplace_back(type, data.data());
    }
    s.items.push_back(std::move(item));
  }
  return s;
}

// Call with boardsMutex() held. The count goes up by one from what the caller loaded: a board read
// at 4 is written at 5, and a fresh Stored is written at 1. Failures are logged, not returned.
void Pasteboard::save(Stored& s) const {
  if (gInMemory.load()) {
    s.changeCount += 1;
    s.exists = true;
    memoryBoards()[name_] = s;
    return;
  }
  std::string path = boardPath(name_);
  if (path.empty()) {
    log("Pasteboard: no device directory, board " + name_ + " not written");
    return;
  }
  s.changeCount += 1;
  Value items = Value::array();
  for (const Item& item : s.items) {
    Value entry = Value::dictionary();
    for (const auto& [type, data] : item) entry.set(type, Value(data));
    items.push(entry);
  }
  Value root = Value::dictionary({{"name", Value(name_)},
                                  {"changeCount", Value(s.changeCount)},
                                  {"persistent", Value(s.persistent)},
                                  {"items", items}});
  ErrorPtr error;
  Data bytes = PropertyList::write(root, PlistFormat::Binary, &error);
  if (bytes.empty() || !FileManager::writeFileAtomically(path, bytes, 0600, &error)) {
    log("Pasteboard: writing board " + name_ + " failed: " +
        (error ? error->localizedDescription() : std::string("unknown error")));
    return;
  }
  s.exists = true;
}

std::shared_ptr<Pasteboard> Pasteboard::general() {
  // The constructor is private, so make_shared cannot be used. Nothing is read or written here; a
  // board with no file simply loads as empty.
  return std::shared_ptr<Pasteboard>(new Pasteboard(kGeneralName));
}

std::shared_ptr<Pasteboard> Pasteboard::withName(const std::string& name, bool create) {
  if (name.empty()) return nullptr;
  std::shared_ptr<Pasteboard> board(new Pasteboard(name));
  // The check and the first save share one lock, so two threads asking for the same new name
  // cannot both create it, the second wiping items the first had added.
  pf::MutexLock lock(boardsMutex());
  if (!exists(name)) {
    if (!create) return nullptr;
    Stored s;
    board->save(s);
  }
  return board;
}

std::shared_ptr<Pasteboard> Pasteboard::updatePersistent(
    const std::string& name, const std::function<bool(std::vector<Item>& items)>& change) {
  if (name.empty()) return nullptr;
  std::shared_ptr<Pasteboard> board(new Pasteboard(name));
  pf::MutexLock lock(boardsMutex());
  Stored s = board->load();
  // `change` works on a copy, so edits it makes before answering false are dropped.
  std::vector<Item> items = s.items;
  const bool changed = change(items);
  // Skips the write only when nothing would differ. If `change` answers false for a missing board,
  // the code goes on and saves an empty, persistent one with change count 1.
  if (!changed && s.exists && s.persistent) return board;
  if (changed) s.items = std::move(items);
  s.persistent = true;
  board->save(s);
  return board;
}

std::shared_ptr<Pasteboard> Pasteboard::withUniqueName() {
  std::random_device rd;
  for (;;) {
    std::string name = "pf.pasteboard.unique." + std::to_string(rd()) + std::to_string(rd());
    // The lock lasts for one round, covering the check and the save together, and is released
    // before another name is tried.
    pf::MutexLock lock(boardsMutex());
    std::shared_ptr<Pasteboard> board(new Pasteboard(name));
    if (exists(name)) continue;
    Stored s;
    board->save(s);
    return board;
  }
}

void Pasteboard::removeWithName(const std::string& name) {
  pf::MutexLock lock(boardsMutex());
  if (gInMemory.load()) {
    memoryBoards().erase(name);
    return;
  }
  std::string path = boardPath(name);
  if (!path.empty()) FileManager::removeItem(path);
}

std::string Pasteboard::filePath() const { return boardPath(name_); }

std::int64_t Pasteboard::changeCount() const {
  pf::MutexLock lock(boardsMutex());
  return load().changeCount;
}

bool Pasteboard::isPersistent() const {
  pf::MutexLock lock(boardsMutex());
  return load().persistent;
}

void Pasteboard::setPersistent(bool persistent) {
  pf::MutexLock lock(boardsMutex());
  Stored s = load();
  // save() raises the change count even when the flag already had this value.
  s.persistent = persistent;
  save(s);
}

std::vector<Pasteboard::Item> Pasteboard::items() const {
  pf::MutexLock lock(boardsMutex());
  return load().items;
}

std::size_t Pasteboard::numberOfItems() const { return items().size(); }

void Pasteboard::setItems(const std::vector<Item>& items) {
  pf::MutexLock lock(boardsMutex());
  // Loaded first even though the items are replaced, because save() also writes the change count
  // and the persistent flag, which would otherwise start over.
  Stored s = load();
  s.items = items;
  save(s);
}

void Pasteboard::addItems(const std::vector<Item>& items) {
  pf::MutexLock lock(boardsMutex());
  Stored s = load();
  s.items.insert(s.items.end(), items.begin(), items.end());
  save(s);
}

std::vector<std::string> Pasteboard::pasteboardTypes() const {
  std::vector<std::string> types;
  auto all = items();
  if (!all.empty()) {
    // Only the first item is looked at, so types found in later items are not reported.
    for (const auto& entry : all.front()) types.push_back(entry.first);
  }
  return types;
}

bool Pasteboard::containsPasteboardTypes(const std::vector<std::string>& types) const {
  auto present = pasteboardTypes();
  for (const auto& t : types) {
    for (const auto& p : present) {
      if (p == t) return true;
    }
  }
  return false;
}

std::optional<Data> Pasteboard::dataForPasteboardType(const std::string& type) const {
  auto all = items();
  if (all.empty()) return std::nullopt;
  for (const auto& [t, data] : all.front()) {
    if (t == type) return data;
  }
  return std::nullopt;
}

void Pasteboard::setData(const Data& data, const std::string& type) {
  setItems({Item{{type, data}}});
}

std::optional<std::string> Pasteboard::string() const {
  auto data = dataForPasteboardType(kTextType);
  if (!data) return std::nullopt;
  // The bytes are copied as they are, with no check that they form valid UTF-8.
  return std::string(data->begin(), data->end());
}

void Pasteboard::setString(const std::string& text) {
  setData(Data(text.begin(), text.end()), kTextType);
}

}  // namespace pf

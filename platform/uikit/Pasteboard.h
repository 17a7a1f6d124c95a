// pf::Pasteboard — the general and named pasteboards, shared by the apps of
// one machine.
//
// A board holds a list of items; each item maps type names (uniform type
// identifiers such as "public.utf8-plain-text") to bytes. Every board is one
// file in the device directory's "Pasteboards" folder, mode 0600, written
// atomically (temporary file + rename), and read afresh on every access, so
// another app — in this process or another — sees each change at once.
//
// Thread-safe within the process (one lock over every board's file).
//
// A process that needs no other process to see its boards (fuzzing, tests)
// can keep them in its own memory instead (`setStore(Store::Memory)`): the
// same boards, items and change counts, without the files.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/Value.h"

namespace pf {

class Pasteboard {
 public:
  // The platform's names and types.
  static constexpr const char* kGeneralName = "com.apple.UIKit.pboard.general";
  static constexpr const char* kTextType = "public.utf8-plain-text";
  static constexpr const char* kURLType = "public.url";
  static constexpr const char* kPNGType = "public.png";

  // Type name -> bytes, in the order the types were given.
  using Item = std::vector<std::pair<std::string, Data>>;

  // Where the boards live. Files is the default; switching drops every board
  // kept in memory.
  enum class Store { Files, Memory };
  static void setStore(Store store);

  static std::shared_ptr<Pasteboard> general();
  // The board of that name; with create false, null when no such board exists.
  // An empty name gives null.
  static std::shared_ptr<Pasteboard> withName(const std::string& name, bool create);
  // The board of that name, made when missing and marked persistent, after
  // `change` was given its items to alter: one read and at most one write of
  // its file, under the boards' lock, where withName, setPersistent and
  // setItems take a write each. `change` answers whether its items are to be
  // written; when not, the board is still made and marked persistent (and
  // not written at all when it was both already). `change` must not use a
  // pasteboard. An empty name gives null.
  static std::shared_ptr<Pasteboard> updatePersistent(
      const std::string& name, const std::function<bool(std::vector<Item>& items)>& change);
  // A new board with a name no other board has.
  static std::shared_ptr<Pasteboard> withUniqueName();
  // Deletes the board's file; a Pasteboard object for it reads as empty after.
  static void removeWithName(const std::string& name);

  const std::string& name() const { return name_; }
  // Bumped by every write of the board.
  std::int64_t changeCount() const;
  // Recorded with the board (the platform keeps persistent boards across restarts).
  bool isPersistent() const;
  void setPersistent(bool persistent);

  std::vector<Item> items() const;
  std::size_t numberOfItems() const;
  // Replaces every item.
  void setItems(const std::vector<Item>& items);
  void addItems(const std::vector<Item>& items);

  // The types of the first item.
  std::vector<std::string> pasteboardTypes() const;
  bool containsPasteboardTypes(const std::vector<std::string>& types) const;
  // Bytes of `type` in the first item; nullopt when absent.
  std::optional<Data> dataForPasteboardType(const std::string& type) const;
  // Replaces every item by one item holding `data` as `type`.
  void setData(const Data& data, const std::string& type);

  // Text as kTextType; nullopt when the first item holds none.
  std::optional<std::string> string() const;
  void setString(const std::string& text);

  // The path of the board's file (for tests and diagnostics); "" for boards
  // kept in memory.
  std::string filePath() const;

 private:
  explicit Pasteboard(std::string name) : name_(std::move(name)) {}
  struct Stored;
  static std::map<std::string, Stored>& memoryBoards();
  static bool exists(const std::string& name);
  Stored load() const;
  void save(Stored& stored) const;
  std::string name_;
};

}  // namespace pf

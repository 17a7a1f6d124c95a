/*
 * Passes messages between apps over pasteboards, as a serialized dictionary whose keys are app
 * ids. isiOS7plus() picks the route: older systems use one named board for the property lists and
 * another for file data, newer ones the general pasteboard alone, where the reader looks for the
 * file under the entry's "fileData" key. Both routes store under kContentType, and a successful
 * read empties the board, so a message can be taken once.
 */
#include "yoowa/AppCommunicate.h"

#include "platform/foundation/SequenceChecker.h"
#include "yoowa/YoowaApiUtil.h"

namespace yoowa {
namespace {

std::shared_ptr<pf::Pasteboard> namedBoard(const std::string& name) {
  auto board = pf::Pasteboard::withName(name, true);
  // Persistence lets the data outlive the app that wrote it.
  if (board) board->setPersistent(true);
  return board;
}

// Clearing comes after parsing: unreadable data is left on the board, while data that parses is
// cleared even if its root turns out not to be a dictionary and nil is returned.
pf::Value readAndClear(const std::shared_ptr<pf::Pasteboard>& board) {
  if (!board) return pf::Value();
  auto data = board->dataForPasteboardType(AppCommunicate::kContentType);
  if (!data) return pf::Value();
  pf::Value list = YoowaApiUtil::propertyListFromData(*data);
  if (list.isNil()) return pf::Value();
  board->setData(pf::Data(), AppCommunicate::kContentType);
  return list.isDictionary() ? list : pf::Value();
}

pf::Value entryFor(const pf::Value& all, const Text& appId) {
  if (!appId || !all.isDictionary()) return pf::Value();
  return all.get(*appId);
}

}  // namespace

std::shared_ptr<pf::Pasteboard> AppCommunicate::getDataPasteboard() {
  return namedBoard(getDataPasteboardName());
}

std::shared_ptr<pf::Pasteboard> AppCommunicate::getFilePasteboard() {
  return namedBoard(getFilePasteboardName());
}

std::shared_ptr<pf::Pasteboard> AppCommunicate::getDataPasteboardForiOS7Plus() {
  return pf::Pasteboard::general();
}

pf::Value AppCommunicate::propertyListForAllApp() { return readAndClear(getDataPasteboard()); }

pf::Value AppCommunicate::propertyListForAllAppForiOS7Plus() {
  return readAndClear(getDataPasteboardForiOS7Plus());
}

pf::Value AppCommunicate::propertyListForAppID(const Text& appId) {
  if (!appId) return pf::Value();
  return entryFor(propertyListForAllApp(), appId);
}

pf::Value AppCommunicate::propertyListForAppIDForiOS7Plus(const Text& appId) {
  if (!appId) return pf::Value();
  return entryFor(propertyListForAllAppForiOS7Plus(), appId);
}

bool AppCommunicate::setPropertyList(const pf::Value& propertyList, const Text& appId) {
  if (propertyList.isNil() || !appId) return false;
  pf::Dictionary all;
  // Reading empties the board, so entries for other apps are carried over into the new dictionary
  // and written back with this one; an earlier entry for the same id is replaced.
  pf::Value earlier = propertyListForAllApp();
  if (earlier.isDictionary()) all = *earlier.dictionaryRef();
  all.set(*appId, propertyList);
  Bytes data = YoowaApiUtil::dataFromPropertyList(pf::Value(std::move(all)));
  if (!data) return false;
  auto board = getDataPasteboard();
  if (!board) return false;
  board->setData(*data, kContentType);
  return true;
}

bool AppCommunicate::setPropertyListForiOS7Plus(const pf::Value& propertyList, const Text& appId) {
  if (propertyList.isNil() || !appId) return false;
  // Starts from an empty dictionary, without reading the board first, so the new data holds this
  // app's entry alone.
  pf::Dictionary all;
  all.set(*appId, propertyList);
  Bytes data = YoowaApiUtil::dataFromPropertyList(pf::Value(std::move(all)));
  if (!data) return false;
  auto board = getDataPasteboardForiOS7Plus();
  if (!board) return false;
  board->setData(*data, kContentType);
  return true;
}

bool AppCommunicate::setFileData(const Bytes& data, const Text& appId) {
  if (!appId) return false;
  auto board = getFilePasteboard();
  if (!board) return false;
  // Missing data is written as empty bytes, so a file from an earlier message isn't taken for part
  // of this one.
  board->setData(data && !data->empty() ? *data : pf::Data(), kContentType);
  return true;
}

Bytes AppCommunicate::fileDataForAppID(const Text& /*appId*/) {
  auto board = getFilePasteboard();
  if (!board) return std::nullopt;
  std::optional<pf::Data> data = board->dataForPasteboardType(kContentType);
  // Cleared before the size check, so an oversized file is dropped rather than met again on the
  // next read.
  board->setData(pf::Data(), kContentType);
  if (data && data->size() > YoowaApiUtil::kMaxPropertyListBytes) return std::nullopt;
  return data;
}

bool AppCommunicate::setAppCommunicateData(const AppCommunicateData* message, const Text& appId) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (!message || !appId) return false;
  if (YoowaApiUtil::isiOS7plus()) return setAppCommunicateDataForiOS7Plus(message, appId);
  // The list goes first; if it can't be stored, no file is written without its message.
  if (!setPropertyList(message->propertList(), appId)) return false;
  return setFileData(message->fileData(), appId);
}

bool AppCommunicate::setAppCommunicateDataForiOS7Plus(const AppCommunicateData* message,
                                                      const Text& appId) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (!message || !appId) return false;
  return setPropertyListForiOS7Plus(message->propertList(), appId);
}

std::unique_ptr<AppCommunicateData> AppCommunicate::appCommunicateDataForAppID(const Text& appId) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (!appId) return nullptr;
  if (YoowaApiUtil::isiOS7plus()) return appCommunicateDataForAppIDForiOS7Plus(appId);
  pf::Value entry = propertyListForAppID(appId);
  if (entry.isNil()) return nullptr;
  auto message = AppCommunicateData::initWithPropertList(entry);
  if (!message) return nullptr;
  // Read only once the message has been built, because reading also empties the file board.
  message->setFileData(fileDataForAppID(appId));
  return message;
}

std::unique_ptr<AppCommunicateData> AppCommunicate::appCommunicateDataForAppIDForiOS7Plus(
    const Text& appId) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (!appId) return nullptr;
  pf::Value entry = propertyListForAppIDForiOS7Plus(appId);
  if (entry.isNil()) return nullptr;
  auto message = AppCommunicateData::initWithPropertList(entry);
  if (!message) return nullptr;
  pf::Value file = entry.get("fileData");
  // Any other type under this key counts as no file, and the message is still returned.
  message->setFileData(file.isData() ? Bytes(file.data()) : std::nullopt);
  return message;
}

}  // namespace yoowa

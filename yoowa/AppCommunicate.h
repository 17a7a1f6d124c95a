// AppCommunicate — leaves an inter-app message for the Yoowa app on the
// shared pasteboards, keyed by the app's Yoowa app id, and takes one back,
// clearing what it read. Before iOS 7 the message dictionary of all apps
// lies on the named pasteboard "yoowa_data" and the one file that travels
// with a message on "yoowa_file"; from iOS 7 on the general pasteboard holds
// this app's entry only, file bytes inside it. Items are of type "content",
// binary property lists.
//
// What lies on the pasteboards comes from other apps: it is read with a size
// limit and never trusted to have the expected kinds. Class methods only;
// main thread. A read followed by its clearing is not atomic against other
// processes, as on the phone.
#pragma once

#include <memory>
#include <string>

#include "platform/foundation/Value.h"
#include "platform/uikit/Pasteboard.h"
#include "yoowa/AppCommunicateData.h"
#include "yoowa/YWProperty.h"

namespace yoowa {

class AppCommunicate {
 public:
  static constexpr const char* kContentType = "content";

  static std::string getDataPasteboardName() { return "yoowa_data"; }
  static std::string getFilePasteboardName() { return "yoowa_file"; }
  static std::shared_ptr<pf::Pasteboard> getDataPasteboard();
  static std::shared_ptr<pf::Pasteboard> getFilePasteboard();
  static std::shared_ptr<pf::Pasteboard> getDataPasteboardForiOS7Plus();

  // Read and clear the message dictionary (the whole item, every app's entry).
  static pf::Value propertyListForAllApp();
  static pf::Value propertyListForAllAppForiOS7Plus();
  static pf::Value propertyListForAppID(const Text& appId);
  static pf::Value propertyListForAppIDForiOS7Plus(const Text& appId);
  // Merge this app's entry into the dictionary on "yoowa_data".
  static bool setPropertyList(const pf::Value& propertyList, const Text& appId);
  // A dictionary of this app's entry alone on the general pasteboard.
  static bool setPropertyListForiOS7Plus(const pf::Value& propertyList, const Text& appId);
  static bool setFileData(const Bytes& data, const Text& appId);
  // Reads and clears "yoowa_file" (one file whatever the app).
  static Bytes fileDataForAppID(const Text& appId);

  static bool setAppCommunicateData(const AppCommunicateData* message, const Text& appId);
  static bool setAppCommunicateDataForiOS7Plus(const AppCommunicateData* message,
                                               const Text& appId);
  static std::unique_ptr<AppCommunicateData> appCommunicateDataForAppID(const Text& appId);
  static std::unique_ptr<AppCommunicateData> appCommunicateDataForAppIDForiOS7Plus(
      const Text& appId);
};

}  // namespace yoowa

// Tools — the signed-in state that the pages hand over and read back, the
// company server's reply envelope, and price texts.
//
// Class-level operations only. The values live in memory for the life of the
// process, start empty and change only through their setters. They are read
// and written from page calls on whatever thread runs the page's scripts, so
// every value is guarded by one process-wide lock.
#pragma once

#include <string>

#include "platform/foundation/Value.h"

namespace app {

class Tools {
 public:
  Tools() = delete;

  // Parses the login page's JSON text and keeps exactly its `token`,
  // `userId` and `userType` (a missing key becomes the empty text, any other
  // value is kept as it came) as compact JSON text.
  static void setLoginInfo(const std::string& json);
  // The kept login info text; nil before the first sign-in.
  static pf::Value getLoginInfo();

  static void setLoginUser(const pf::Value& user);
  static pf::Value getLoginUser();

  // The purchase type as the page gave it (the pages use texts such as "3").
  static void setPurchaseType(const pf::Value& type);
  static pf::Value getPurchaseType();

  // Stored as given; read back as a 64-bit integer number (0 when nothing
  // is stored).
  static void setShipmentType(const pf::Value& type);
  static pf::Value getShipmentType();

  static void setAppModel(const pf::Value& model);
  static pf::Value getAppModel();

  // The reply envelope {"resCode": integer, "resData": payload}: the payload
  // (whatever its type, with mutable containers) when `resCode` reads as 0
  // (a missing one counts as 0); nil for any other code and for a text that
  // is not a JSON object.
  static pf::Value convertJasonFromInterFace(const std::string& reply);

  // A number as a price text: "%.0f" when the value is whole, "%.1f" when
  // ten times it is, else "%.2f". Both tests are made in single precision,
  // the formatting in double precision.
  static std::string formatCGFloat(double value);
};

}  // namespace app

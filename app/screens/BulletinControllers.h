// The two home screens on page `home`: DealerBulletinController (scene tag
// 9375) and StationBulletinController (9371, which can also show the tab bar
// again with showNav).
#pragma once

#include "app/screens/BaseVController.h"

namespace app {

// The two page screens share the page `home` and answer getURL alike, but each does so through a
// protocol interface of its own. The overrides hand the base class a name, a page and a scene tag,
// while exportObject supplies what the page's script can call.
class JSExportBulletin {
 public:
  virtual ~JSExportBulletin() = default;
  virtual std::string getURL() = 0;
  static const pf::JSExportTable<JSExportBulletin>& exportTable();
};

class JSExportStationBulletin {
 public:
  virtual ~JSExportStationBulletin() = default;
  virtual std::string getURL() = 0;
  virtual void showNav() = 0;
  static const pf::JSExportTable<JSExportStationBulletin>& exportTable();
};

class DealerBulletinController : public BaseVController, public JSExportBulletin {
 public:
  std::string className() const override { return "DealerBulletinController"; }
  std::string pageResource() const override { return "home"; }
  std::uint64_t sceneTag() const override { return 9375; }
  pf::JSExportObject exportObject() override;
  std::string getURL() override { return "home.html"; }
};

class StationBulletinController : public BaseVController, public JSExportStationBulletin {
 public:
  std::string className() const override { return "StationBulletinController"; }
  std::string pageResource() const override { return "home"; }
  std::uint64_t sceneTag() const override { return 9371; }
  pf::JSExportObject exportObject() override;
  std::string getURL() override { return "home.html"; }
  // Forwards the protocol's operation to the base screen's showNavBar. It exists on this class
  // alone because the dealer protocol declares just getURL.
  void showNav() override { showNavBar(); }
};

}  // namespace app

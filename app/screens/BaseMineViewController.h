// The personal-account screens: BaseMineViewController (bridge protocol
// JSExportMine) and its two subclasses, StationMineController (page
// `my_station`, scene tag 9373) and DealerMineController (page `my_dealer`,
// 9377).
#pragma once

#include "app/screens/BaseVController.h"

namespace app {

class JSExportMine {
 public:
  virtual ~JSExportMine() = default;
  static const pf::JSExportTable<JSExportMine>& exportTable();
};

class BaseMineViewController : public BaseVController, public JSExportMine {
 public:
  std::string className() const override { return "BaseMineViewController"; }
  pf::JSExportObject exportObject() override;

 protected:
  bool evaluatesStyleScripts() const override { return true; }
};

class JSExportStationMine {
 public:
  virtual ~JSExportStationMine() = default;
  virtual std::string getURL() = 0;
  static const pf::JSExportTable<JSExportStationMine>& exportTable();
};

class JSExportDealerMine {
 public:
  virtual ~JSExportDealerMine() = default;
  virtual std::string getURL() = 0;
  static const pf::JSExportTable<JSExportDealerMine>& exportTable();
};

class StationMineController : public BaseMineViewController, public JSExportStationMine {
 public:
  std::string className() const override { return "StationMineController"; }
  std::string pageResource() const override { return "my_station"; }
  std::uint64_t sceneTag() const override { return 9373; }
  pf::JSExportObject exportObject() override;
  std::string getURL() override { return "my_station.html"; }

 protected:
  bool publishesOnViewDidLoad() const override { return true; }
};

class DealerMineController : public BaseMineViewController, public JSExportDealerMine {
 public:
  std::string className() const override { return "DealerMineController"; }
  std::string pageResource() const override { return "my_dealer"; }
  std::uint64_t sceneTag() const override { return 9377; }
  pf::JSExportObject exportObject() override;
  std::string getURL() override { return "my_dealer.html"; }
};

}  // namespace app

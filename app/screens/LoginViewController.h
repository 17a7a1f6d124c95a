// LoginViewController — the login screen: page `login`, scene tag 9406. Its
// own bridge protocol JSExportLogin holds the sign-in operations.
#pragma once

#include "app/screens/BaseVController.h"

namespace app {

class JSExportLogin {
 public:
  virtual ~JSExportLogin() = default;
  static const pf::JSExportTable<JSExportLogin>& exportTable();
};

class LoginViewController : public BaseVController, public JSExportLogin {
 public:
  std::string className() const override { return "LoginViewController"; }
  std::string pageResource() const override { return "login"; }
  std::uint64_t sceneTag() const override { return 9406; }
  pf::JSExportObject exportObject() override;

 protected:
  bool publishesOnViewDidLoad() const override { return true; }
  bool disablesPopGestureOnAppear() const override { return false; }
  bool evaluatesStyleScripts() const override { return true; }
};

}  // namespace app

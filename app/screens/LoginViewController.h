// LoginViewController — the login screen: page `login`, scene tag 9406. Its
// own bridge protocol JSExportLogin takes what the page hands over after a
// successful sign-in: the signed-in state, the login type, the member or the
// service station, the categories and products for the store, the time stamp
// of the last product download, and the remembered user name and password.
//
// When the page has finished loading, the screen also gives it the script
// function `login(text)`, with which the page switches the application to
// the role's tab shell (AppDelegate::setupViewControllers with the role of
// AppDelegate::roleForLogin, called in the page's call on the web thread).
// Before that, the page has `native` but no `login`.
//
// The remembered password is not a user default: it is a keychain item
// (pf::Keychain), and only the bundle's own login page gets it back.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "app/screens/BaseVController.h"

namespace app {

// The operations of the login page. They run on the web thread, like those
// of JSExportBase; `saveProduct` only queues its work and returns.
class JSExportLogin {
 public:
  virtual ~JSExportLogin() = default;

  // Logs the page's text as it is (no "Info" prefix).
  virtual void log(std::optional<std::string> text) = 0;
  // Stores the list of product objects in the background: an existing
  // product (by "productId") is updated, a new one created; one without a
  // "categoryId" is neither. Imports run one after the other, in call order,
  // so two calls never store one product twice.
  virtual void saveProduct(std::optional<std::string> productList) = 0;
  // Replaces the stored categories with the reply's and answers
  // {"data": the stored categories}.
  virtual std::string saveAndLoadCategory(std::optional<std::string> reply) = 0;
  virtual void saveLoginUser(std::optional<std::string> user) = 0;
  virtual void saveLoginInfo(std::optional<std::string> json) = 0;
  virtual std::optional<std::string> getLoginInfo() = 0;
  // The user default "TS", or "0" when it is absent or blank.
  virtual std::string getProductListTS() = 0;
  virtual void setProductListTS(std::optional<std::string> ts) = 0;
  virtual void setLoginType(double type) = 0;
  // Replace the stored member / service station with the reply's.
  virtual void saveUserInfo(std::optional<std::string> reply) = 0;
  virtual void saveStationInfo(std::optional<std::string> reply) = 0;
  // {"userName", "passWord"} as JSON text, each key only when remembered.
  virtual std::string loadUserNameAndPwd() = 0;
  // Remembers both (a missing value forgets it).
  virtual void saveUserNameAndPwd(std::optional<std::string> userName,
                                  std::optional<std::string> passWord) = 0;

  static const pf::JSExportTable<JSExportLogin>& exportTable();
};

class LoginViewController : public BaseVController, public JSExportLogin {
 public:
  std::string className() const override { return "LoginViewController"; }
  std::string pageResource() const override { return "login"; }
  std::uint64_t sceneTag() const override { return 9406; }
  pf::JSExportObject exportObject() override;

  // The UTF-8 text of the bundle's script resource `name` (type "js",
  // directory "www/js"); nothing when it cannot be read.
  static std::optional<std::string> loadJsFile(const std::string& name);

  // Waits until every product import queued so far has finished (tests, the
  // program's shutdown); true when they did within the time. On the main
  // thread it runs the main loop meanwhile (the imports' saves pass through
  // it). Any thread but an import's own.
  static bool waitForProductImports(double timeoutSeconds);

  // ---- Web view callbacks ---------------------------------------------------
  bool shouldStartLoadWithRequest(pf::WebView& webView, const pf::net::URLRequest& request,
                                  pf::WebViewNavigationType type) override;
  void webViewDidFinishLoad(pf::WebView& webView) override;

  // ---- JSExportLogin (and the two operations it shares with JSExportBase) ---
  void log(std::optional<std::string> text) override;
  void saveProduct(std::optional<std::string> productList) override;
  std::string saveAndLoadCategory(std::optional<std::string> reply) override;
  void saveLoginUser(std::optional<std::string> user) override;
  void saveLoginInfo(std::optional<std::string> json) override;
  std::optional<std::string> getLoginInfo() override;
  std::string getProductListTS() override;
  void setProductListTS(std::optional<std::string> ts) override;
  void setLoginType(double type) override;
  void saveUserInfo(std::optional<std::string> reply) override;
  void saveStationInfo(std::optional<std::string> reply) override;
  std::string loadUserNameAndPwd() override;
  void saveUserNameAndPwd(std::optional<std::string> userName,
                          std::optional<std::string> passWord) override;

 protected:
  bool publishesOnViewDidLoad() const override { return true; }
  bool disablesPopGestureOnAppear() const override { return false; }
  bool evaluatesStyleScripts() const override { return true; }
  // Publishes the script function `login`.
  void pageDidFinishLoad(pf::JSContext& context) override;

 private:
  // Is the web view on the bundle's own login page (set before each load,
  // read by the page's calls on the web thread)?
  std::atomic<bool> showsLoginPage_{false};
};

}  // namespace app

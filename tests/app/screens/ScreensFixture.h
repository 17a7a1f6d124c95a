// The page screens' fixture: an app home and a bundle of their own (the
// app's store model plus small pages written by each test into HTML/html),
// every model class registered and the store stack set up on brenoxa.sqlite.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "app/screens/BaseVController.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Value.h"
#include "tests/support/TestSupport.h"

namespace screens_test {

class ScreensTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes a page (or script) into the bundle's HTML/html folder.
  std::string writePage(const std::string& name, const std::string& html);
  // The bundle folder the screens load from.
  const std::string& bundle() const { return bundle_.path(); }

  // Loads the screen's view (and so its page) and waits for the page to
  // finish loading.
  template <class S>
  std::shared_ptr<S> show() {
    auto screen = std::make_shared<S>();
    screen->view();
    EXPECT_TRUE(until([&] { return screen->context() != nullptr; })) << screen->className();
    return screen;
  }
  // The text of `script` evaluated in the screen's current page.
  std::string eval(const app::BaseVController& screen, const std::string& script);

  static bool until(const std::function<bool()>& pred) { return pf::RunLoop::main().runUntil(pred, 60); }

  // A small stored catalogue: categories C1, C2; products 101, 102 (C1) and
  // 201 (C2), each at price 3 and PV 1.
  void storeCatalogue();

  pf::testing::ScopedHome home_;
  pf::testing::TempDir bundle_;
};

pf::Value json(const std::string& text);

}  // namespace screens_test

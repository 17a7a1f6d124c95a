// Shared set-up of the operation and manager tests: the loopback JSON
// service with its CA trusted, and waiting on the main loop.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "platform/foundation/RunLoop.h"
#include "platform/net/Trust.h"
#include "sim/JsonService.h"

namespace http::testing {

// Pumps the main loop (where progress, notifications and completions run)
// until `pred` holds; 60 s guard.
inline bool waitOnMain(const std::function<bool()>& pred) { return pf::RunLoop::main().runUntil(pred, 60); }

class JsonServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service = sim::JsonService::start();
    pf::net::addTrustedAnchor(pf::net::Certificate::createWithPEM(service->ca()->certificatePEM()));
  }
  std::unique_ptr<sim::JsonService> service;
};

}  // namespace http::testing

// An error carried inside a pf::Value (a notification's user info).
#pragma once

#include <memory>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"

namespace vsec::internal {

class ErrorValue : public pf::Object {
 public:
  explicit ErrorValue(pf::ErrorPtr error) : error_(std::move(error)) {}
  std::string className() const override { return "NSError"; }
  const pf::ErrorPtr& error() const { return error_; }

  static pf::Value wrap(pf::ErrorPtr error) { return pf::Value(std::static_pointer_cast<pf::Object>(std::make_shared<ErrorValue>(std::move(error)))); }
  // The error inside `value`; null when it holds none.
  static pf::ErrorPtr unwrap(const pf::Value& value) {
    auto box = value.objectAs<ErrorValue>();
    return box ? box->error() : nullptr;
  }

 private:
  pf::ErrorPtr error_;
};

}  // namespace vsec::internal

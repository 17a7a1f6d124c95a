// pf::ErrorObject — a pf::Error carried inside a pf::Value (as the platform
// puts an NSError into a notification's user info or a dictionary).
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "platform/foundation/Error.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"

namespace pf {

class ErrorObject : public Object {
 public:
  explicit ErrorObject(ErrorPtr error) : error_(std::move(error)) {}
  std::string className() const override { return "NSError"; }
  std::string description() const override { return error_ ? error_->description() : "(null)"; }
  const ErrorPtr& error() const { return error_; }

 private:
  ErrorPtr error_;
};

// The error as a value; nil for a null error.
inline Value errorValue(ErrorPtr error) {
  if (!error) return Value();
  return Value(std::shared_ptr<Object>(std::make_shared<ErrorObject>(std::move(error))));
}

// The error a value made by errorValue() holds; null for any other value.
inline ErrorPtr errorFromValue(const Value& value) {
  auto box = value.objectAs<ErrorObject>();
  return box ? box->error() : nullptr;
}

}  // namespace pf

// The outcome of one send to the collection server (ZodNetRequest): the
// decoded reply with the package that was sent, or the error. Both are
// optional; the defaults do nothing. Called on the URL session's callback
// queue.
#pragma once

#include <memory>

#include "platform/foundation/Error.h"

namespace zod {

class ZodRequestPackage;
class ZodResponsePackage;

class ZodNetRequestDelegate {
 public:
  virtual ~ZodNetRequestDelegate() = default;
  virtual void finishWithResponse(const std::shared_ptr<ZodResponsePackage>& /*response*/,
                                  const std::shared_ptr<ZodRequestPackage>& /*reqPkg*/) {}
  // `error` may be null (a reply the codec turned down without saying why).
  virtual void failWithResponse(const pf::ErrorPtr& /*error*/, const std::shared_ptr<ZodRequestPackage>& /*reqPkg*/) {}
};

}  // namespace zod

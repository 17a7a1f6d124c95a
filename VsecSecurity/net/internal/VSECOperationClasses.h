// Operations rebuilt by class name (archives record the class).
#pragma once

#include <memory>
#include <string>

#include "platform/net/URLRequest.h"

namespace vsec {
class SGDURLConnectionOperation;
}

namespace vsec::internal {

// An operation of the named class of the HTTP family, or a plain connection
// operation when the name is no such class.
std::shared_ptr<SGDURLConnectionOperation> makeOperationOfClass(const std::string& name,
                                                                pf::net::URLRequest request);

}  // namespace vsec::internal

// Helpers shared by the layer's source files (not part of its interface).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/coredata/ManagedObject.h"
#include "platform/coredata/ManagedObjectContext.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace app {

namespace store_record_internal {

// The error reported when an operation is given no context (the stack is not
// set up, or the caller passed none).
pf::ErrorPtr noContextError();
// The error reported when a class names no entity of the context's model.
pf::ErrorPtr noEntityError(const std::string& className);
// The objects among fetch results (other results are skipped).
std::vector<pf::ManagedObjectPtr> objectsOf(const pf::Array& results);
// nil, null or an empty text: no value an object can be identified by.
bool isEmptyKeyValue(const pf::Value& value);
// The context of the calling thread (the default of the operations that take
// no context).
pf::ManagedObjectContextPtr threadContext();

}  // namespace store_record_internal

}  // namespace app

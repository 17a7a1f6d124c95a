// Types shared by the crash reporter's libraries.
#pragma once

#include <memory>

#include "platform/foundation/Value.h"

namespace zod {

// An immutable byte buffer held by reference, as the platform's data objects
// are: null stands for nil, and handing the same object back is observable.
using ZodData = std::shared_ptr<const pf::Data>;

inline ZodData makeData(pf::Data bytes) { return std::make_shared<const pf::Data>(std::move(bytes)); }

}  // namespace zod

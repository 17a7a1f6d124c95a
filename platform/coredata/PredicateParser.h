// The format-text reader behind Predicate::withFormat (internal to the object
// store; callers use Predicate::withFormat).
#pragma once

#include <string>
#include <vector>

#include "platform/coredata/Predicate.h"

namespace pf::predicate_parser {

// Reads `format` with its arguments; nullptr and the error when it is not a
// predicate of the supported forms or the arguments do not fit it.
PredicatePtr parse(const std::string& format, const std::vector<Value>& args, ErrorPtr* error);

}  // namespace pf::predicate_parser

// Merging two dictionaries (pf::Value dictionaries).
#pragma once

#include "platform/foundation/Value.h"

namespace app {

namespace NSDictionary {

// A new dictionary with the receiver's entries and then all of `other`'s; on
// equal keys `other`'s value wins. A receiver that is not a dictionary counts
// as empty.
pf::Value SR_dictionaryByMergingDictionary(const pf::Value& receiver, const pf::Value& other);

}  // namespace NSDictionary

}  // namespace app

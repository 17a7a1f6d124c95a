// Text in the platform's string encodings for the serialisers: decoding a
// body in the charset its response names, encoding parameter text before
// escaping. The platform's conversions, under the names this library uses.
#pragma once

#include "platform/foundation/StringEncoding.h"

namespace http::internal {

using pf::encoding::decodeText;
using pf::encoding::encodeText;
using pf::encoding::encodingForIANACharSetName;
using pf::encoding::ianaCharSetNameOfEncoding;
using pf::encoding::kASCIIStringEncoding;
using pf::encoding::kISOLatin1StringEncoding;
using pf::encoding::kUTF8StringEncoding;

}  // namespace http::internal

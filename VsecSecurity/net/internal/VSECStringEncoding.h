// Text in the platform's string encodings (NSStringEncoding values) for the
// security SDK's operations: which encoding an IANA charset name stands for,
// and reply bytes decoded in it. Backed by ICU's converters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vsec::internal {

// The encoding an IANA character-set name stands for (case-insensitive,
// aliases included), or empty when it is not one the platform knows.
std::optional<std::uint64_t> encodingForIANACharSetName(std::string_view name);
// `bytes` read in `encoding`, as UTF-8; empty when they are not valid text
// of that encoding or the encoding is unknown.
std::optional<std::string> decodeText(std::string_view bytes, std::uint64_t encoding);

}  // namespace vsec::internal

// Text in the platform's string encodings (NSStringEncoding codes): the IANA
// character-set names servers use, and conversion between UTF-8 (how every
// string is held) and the bytes of another encoding. Backed by glibc's iconv.
// Thread-safe (no state).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pf::encoding {

inline constexpr std::uint64_t kASCIIStringEncoding = 1;
inline constexpr std::uint64_t kUTF8StringEncoding = 4;
inline constexpr std::uint64_t kISOLatin1StringEncoding = 5;

// The encoding an IANA character-set name stands for (case-insensitive), or
// empty when it is not one we know (the platform's invalid encoding).
std::optional<std::uint64_t> encodingForIANACharSetName(std::string_view name);
// The IANA name of an encoding ("utf-8"), "" when unknown.
std::string ianaCharSetNameOfEncoding(std::uint64_t encoding);
// `bytes` read in `encoding`, as UTF-8; empty when they are not valid text
// of that encoding (or the encoding is unknown).
std::optional<std::string> decodeText(std::string_view bytes, std::uint64_t encoding);
// UTF-8 `text` written in `encoding`; empty when a character has no form there.
std::optional<std::string> encodeText(std::string_view text, std::uint64_t encoding);

}  // namespace pf::encoding

// The length limits of what travels between the apps. Texts count UTF-16
// units, data bytes; every limit is inclusive and a missing value is exempt.
#pragma once

#include <cstddef>

#include "platform/foundation/Text.h"
#include "yoowa/YWProperty.h"

namespace yoowa::limits {

inline constexpr std::size_t kScope = 1024;
inline constexpr std::size_t kState = 1024;
inline constexpr std::size_t kText = 10240;
inline constexpr std::size_t kTitle = 512;
inline constexpr std::size_t kDescription = 1024;
inline constexpr std::size_t kThumbBytes = 32768;
inline constexpr std::size_t kTagName = 64;
inline constexpr std::size_t kMessageExt = 2048;
inline constexpr std::size_t kMessageAction = 2048;
inline constexpr std::size_t kUrl = 10240;
inline constexpr std::size_t kExtInfo = 2048;
inline constexpr std::size_t kFileExt = 64;
inline constexpr std::size_t kFileBytes = 10485760;
inline constexpr std::size_t kUsername = 1024;
inline constexpr std::size_t kExtMsg = 2048;
inline constexpr std::size_t kCardId = 1024;
inline constexpr std::size_t kCardExt = 2048;
inline constexpr std::size_t kMaxCards = 40;
inline constexpr std::size_t kAppDescription = 1024;

inline std::size_t length(const Text& t) { return t ? pf::text::utf16Length(*t) : 0; }
// Nil passes; a present text passes when it has at most `max` units.
inline bool fits(const Text& t, std::size_t max) { return !t || pf::text::utf16Length(*t) <= max; }
inline bool fits(const Bytes& d, std::size_t max) { return !d || d->size() <= max; }

}  // namespace yoowa::limits

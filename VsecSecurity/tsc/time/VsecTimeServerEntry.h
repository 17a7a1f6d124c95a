// The keys of a time-server entry: a dictionary naming a host (name or
// address literal), optionally a UDP port (text or number; absent or 0 means
// 123) and an authentication flag (text or number; absent means NO, YES
// makes requests 64 bytes). The key texts equal their names.
#pragma once

namespace vsec {

inline constexpr const char* SGDTSCContextTimeSynchronizeHostURL =
    "SGDTSCContextTimeSynchronizeHostURL";
inline constexpr const char* SGDTSCContextTimeSynchronizeHostPort =
    "SGDTSCContextTimeSynchronizeHostPort";
inline constexpr const char* SGDTSCContextTimeSynchronizeIsAuth =
    "SGDTSCContextTimeSynchronizeIsAuth";

}  // namespace vsec

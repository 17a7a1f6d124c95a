// A scannable picture of an authorisation code, as the service would show or
// print it: the text as a QR code (libqrencode, not the client's encoder),
// black on white with a four-module quiet zone, written as a greyscale PNG.
#pragma once

#include <string>

namespace sim {

// False when the code cannot be encoded or the file not written.
bool writeCodePicture(const std::string& text, const std::string& path, int pixelsPerModule = 8);

}  // namespace sim

// Writes small GIF files with giflib for the tests: frames of palette
// indices with their control blocks, and an optional loop count.
#pragma once

#include <gif_lib.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace pf::testing {

// One frame as handed to writeGif(). The position and size are in canvas pixels, and a
// transparentIndex of -1 means that no index is transparent.
struct GifFrameSpec {
  int left = 0, top = 0, width = 0, height = 0;
  std::vector<std::uint8_t> indices;  // width x height
  bool controlBlock = true;
  int disposal = 0;
  int delayCentiseconds = 0;
  int transparentIndex = -1;
};

// The output callback for giflib. UserData is the vector whose address went to EGifOpen(), and
// returning len reports that all bytes were taken; giflib treats a smaller count as a write error.
inline int appendGifBytes(GifFileType* gif, const GifByteType* data, int len) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(gif->UserData);
  out->insert(out->end(), data, data + len);
  return len;
}

// Palette: index 0 black, 1 red, 2 green, 3 blue. Written with giflib's
// streaming calls, which own nothing once the file is closed.
inline std::vector<std::uint8_t> writeGif(int width, int height, const std::vector<GifFrameSpec>& frames,
                                          std::optional<int> loopCount) {
  std::vector<std::uint8_t> out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, appendGifBytes, &error);
  if (!gif) return {};
  // true selects GIF89a, the version that defines the extension blocks written below.
  EGifSetGifVersion(gif, true);
  GifColorType colors[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  ColorMapObject* map = GifMakeMapObject(4, colors);
  const int screen = EGifPutScreenDesc(gif, width, height, 8, 0, map);
  // giflib keeps its own copy of the colour map, so this one is freed whether or not the call
  // succeeded.
  GifFreeMapObject(map);
  bool ok = screen == GIF_OK;
  for (std::size_t i = 0; ok && i < frames.size(); ++i) {
    const GifFrameSpec& f = frames[i];
    if (i == 0 && loopCount) {
      // The count is stored low byte first after the sub-block id 1: a count of 3 gives {1, 3, 0},
      // and 300 gives {1, 44, 1}.
      unsigned char sub[3] = {1, static_cast<unsigned char>(*loopCount & 0xFF),
                              static_cast<unsigned char>((*loopCount >> 8) & 0xFF)};
      ok = EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
           EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0") == GIF_OK && EGifPutExtensionBlock(gif, 3, sub) == GIF_OK &&
           EGifPutExtensionTrailer(gif) == GIF_OK;
    }
    if (ok && f.controlBlock) {
      GraphicsControlBlock gcb;
      gcb.DisposalMode = f.disposal;
      gcb.UserInputFlag = false;
      gcb.DelayTime = f.delayCentiseconds;
      gcb.TransparentColor = f.transparentIndex;
      GifByteType ext[4];
      EGifGCBToExtension(&gcb, ext);
      ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext) == GIF_OK;
    }
    // Once ok is false, nothing more is written. The null colour map makes the frame use the
    // global palette.
    ok = ok && EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, false, nullptr) == GIF_OK;
    for (int y = 0; ok && y < f.height; ++y) {
      // EGifPutLine() takes a non-const pointer, so the row is copied out of the const spec. With
      // a width of 2, row 1 is indices 2 and 3, so the vector must hold at least width x height
      // entries.
      std::vector<GifPixelType> row(f.indices.begin() + y * f.width, f.indices.begin() + (y + 1) * f.width);
      ok = EGifPutLine(gif, row.data(), f.width) == GIF_OK;
    }
  }
  // Closing writes the trailer and releases gif, so it must also run after an earlier failure. If
  // it fails itself, the bytes are dropped and the caller gets an empty vector.
  if (EGifCloseFile(gif, &error) != GIF_OK) ok = false;
  return ok ? out : std::vector<std::uint8_t>{};
}

}  // namespace pf::testing

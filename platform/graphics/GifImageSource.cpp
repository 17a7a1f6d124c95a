// The GIF image source on giflib: the whole file is read once (DGifSlurp);
// frames are composed on demand on a canvas of the logical screen's size,
// which starts transparent, as each earlier frame's disposal mode leaves it.
// The last composed canvas is cached so that playing frames in order costs
// one frame's work each.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/foundation/Mutex.h"
#include "platform/graphics/ImageSource.h"
#include "platform/graphics/internal/Pixels.h"

namespace pf {

namespace {

// A read cursor over bytes it does not own: `data` must outlive the giflib handle that holds this
// struct as its UserData. `pos` never passes `data->size()`, so the subtraction in readGif cannot
// wrap.
struct Reader {
  const ImageData* data;
  std::size_t pos;
};

// giflib's read callback. It hands over the smaller of what is asked for and what is left: with 10
// bytes, `pos` 8 and `len` 5 it copies 2 and returns 2. At the end of the data it returns 0, which
// giflib takes as a failed read.
int readGif(GifFileType* gif, GifByteType* buf, int len) {
  auto* r = static_cast<Reader*>(gif->UserData);
  if (len <= 0) return 0;
  std::size_t n = std::min(static_cast<std::size_t>(len), r->data->size() - r->pos);
  std::memcpy(buf, r->data->data() + r->pos, n);
  r->pos += n;
  return static_cast<int>(n);
}

// One frame copied out of giflib's structures, so that the giflib handle can be closed after
// reading. The rectangle is kept as the file states it and may reach outside the canvas; draw and
// dispose clip it.
struct FrameInfo {
  int left = 0, top = 0, width = 0, height = 0;
  GIFDisposal disposal = GIFDisposal::Unspecified;
  // Palette index left unpainted; -1 means none, since a stored index is 0..255 and never matches
  // it.
  int transparent = -1;
  std::optional<GIFFrameProperties> delays;
  std::vector<std::uint32_t> palette;  // premultiplied words
  std::vector<std::uint8_t> indices;   // width x height
};

// Frames, size and loop count are fixed once read() returns. What changes later is the composing
// state (`canvas_`, `before_`, `shown_`), which is mutable and guarded by `mu_` so that const
// calls may come from several threads.
class GifImageSource : public ImageSource {
 public:
  static ImageSourcePtr create(const ImageData& data) {
    // A file whose only fault is a missing trailer is read whole by giving
    // it one; any other damage keeps the frames read whole before it.
    ImageSourcePtr source = read(data, true);
    if (source) return source;
    ImageData mended = data;
    mended.push_back(0x3B);
    source = read(mended, true);
    // The lenient read goes back to the data as given and gives null when no usable frame is left.
    return source ? source : read(data, false);
  }

 private:
  static ImageSourcePtr read(const ImageData& data, bool mustBeWhole) {
    Reader reader{&data, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&reader, readGif, &error);
    if (!gif) return nullptr;
    // Tested before DGifSlurp, so a canvas that is too large is refused before any frame is
    // decoded.
    if (!gfx::sizeAllowed(gif->SWidth, gif->SHeight)) {
      DGifCloseFile(gif, &error);
      return nullptr;
    }
    const bool whole = DGifSlurp(gif) == GIF_OK;
    if (!whole && mustBeWhole) {
      DGifCloseFile(gif, &error);
      return nullptr;
    }
    // The frame being read when the damage was met may be incomplete.
    const int usable = whole ? gif->ImageCount : std::max(0, gif->ImageCount - 1);
    // The constructor is private, which std::make_shared cannot reach.
    auto source = std::shared_ptr<GifImageSource>(new GifImageSource());
    source->width_ = gif->SWidth;
    source->height_ = gif->SHeight;
    source->readLoopCount(gif);
    for (int i = 0; i < usable; ++i) {
      const SavedImage& img = gif->SavedImages[i];
      // Stops instead of skipping: later frames are drawn over this one, so they would compose
      // wrongly without it.
      if (!img.RasterBits) break;
      FrameInfo f;
      f.left = img.ImageDesc.Left;
      f.top = img.ImageDesc.Top;
      f.width = img.ImageDesc.Width;
      f.height = img.ImageDesc.Height;
      if (f.width <= 0 || f.height <= 0) continue;
      f.indices.assign(img.RasterBits, img.RasterBits + static_cast<std::size_t>(f.width) * f.height);
      // A frame's own colour map wins over the file's. With neither, the palette stays empty and
      // draw paints nothing for this frame.
      const ColorMapObject* map = img.ImageDesc.ColorMap ? img.ImageDesc.ColorMap : gif->SColorMap;
      if (map) {
        for (int c = 0; c < map->ColorCount; ++c) {
          const GifColorType& col = map->Colors[c];
          f.palette.push_back(gfx::packPremultiplied(col.Red, col.Green, col.Blue, 255));
        }
      }
      GraphicsControlBlock gcb;
      // Looked up by giflib's index `i`, which runs ahead of the position in `frames_` once a
      // frame without area has been skipped.
      if (DGifSavedExtensionToGCB(gif, i, &gcb) == GIF_OK) {
        f.transparent = gcb.TransparentColor;
        // Modes outside 0..3 have no GIFDisposal value and become Unspecified: 5 is stored as 0.
        f.disposal = static_cast<GIFDisposal>(gcb.DisposalMode >= 0 && gcb.DisposalMode <= 3 ? gcb.DisposalMode : 0);
        // DelayTime counts hundredths of a second: 1 gives 0.01 and is raised to 0.1, while 2
        // gives 0.02 and stays.
        const double unclamped = gcb.DelayTime / 100.0;
        // Our stated rule: delays below 0.011 s count as 0.1 s.
        f.delays = GIFFrameProperties{unclamped < 0.011 ? 0.1 : unclamped, unclamped};
      }
      source->frames_.push_back(std::move(f));
    }
    DGifCloseFile(gif, &error);
    if (source->frames_.empty()) return nullptr;
    return source;
  }

 public:
  std::string type() const override { return kUTTypeGIF; }
  std::size_t count() const override { return frames_.size(); }

  ImageSourceProperties properties() const override {
    ImageSourceProperties p;
    p.gifPresent = true;
    p.gifLoopCount = loopCount_;
    return p;
  }

  ImageFrameProperties propertiesAtIndex(std::size_t index) const override {
    ImageFrameProperties p;
    if (index >= frames_.size()) return p;
    p.pixelWidth = width_;
    p.pixelHeight = height_;
    // The GIF entry is set for any index in range; without a control block both of its delays are
    // absent.
    p.gif = frames_[index].delays.value_or(GIFFrameProperties{});
    return p;
  }

  BitmapRef createImageAtIndex(std::size_t index) const override {
    if (index >= frames_.size()) return nullptr;
    // Held over the copy as well as compose, since a call from another thread may rewrite the
    // canvas for a different frame.
    pf::MutexLock lock(mu_);
    compose(index);
    const int stride = gfx::strideFor(width_);
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(stride) * height_);
    // Copied row by row because canvas rows are packed at `width_` words while bitmap rows lie
    // `stride` bytes apart. The bitmap gets its own pixels, so later composing does not change it.
    for (int y = 0; y < height_; ++y) {
      std::memcpy(pixels.data() + static_cast<std::size_t>(stride) * y,
                  canvas_.data() + static_cast<std::size_t>(y) * width_, 4 * static_cast<std::size_t>(width_));
    }
    return std::make_shared<Bitmap>(width_, height_, stride, std::move(pixels), 8, ColorModel::RGB,
                                    AlphaInfo::PremultipliedFirst);
  }

 private:
  GifImageSource() = default;

  // Looks for an application block directly followed by its data sub-block, which is why the scan
  // stops one short of the end. Blocks attached to images are searched first, then those after the
  // last image; the first match wins, and without one `loopCount_` stays absent.
  void readLoopCount(GifFileType* gif) {
    auto scan = [this](const ExtensionBlock* blocks, int count) {
      for (int i = 0; i + 1 < count; ++i) {
        const ExtensionBlock& b = blocks[i];
        if (b.Function == APPLICATION_EXT_FUNC_CODE && b.ByteCount == 11 &&
            (std::memcmp(b.Bytes, "NETSCAPE2.0", 11) == 0 || std::memcmp(b.Bytes, "ANIMEXTS1.0", 11) == 0)) {
          const ExtensionBlock& sub = blocks[i + 1];
          if (sub.Function == CONTINUE_EXT_FUNC_CODE && sub.ByteCount >= 3 && sub.Bytes[0] == 1) {
            // Low byte first: bytes 0x2C, 0x01 give 44 + 256 = 300.
            loopCount_ = static_cast<std::uint32_t>(sub.Bytes[1] | (sub.Bytes[2] << 8));
            return true;
          }
        }
      }
      return false;
    };
    for (int i = 0; i < gif->ImageCount; ++i) {
      if (scan(gif->SavedImages[i].ExtensionBlocks, gif->SavedImages[i].ExtensionBlockCount)) return;
    }
    scan(gif->ExtensionBlocks, gif->ExtensionBlockCount);
  }

  // Paints the frame over the canvas, clipped pixel by pixel: on a canvas 10 wide, a frame at left
  // 8 and 4 wide paints columns 8 and 9. Palette colours are opaque, so words are replaced and not
  // blended.
  void draw(const FrameInfo& f) const PF_REQUIRES(mu_) {
    for (int y = 0; y < f.height; ++y) {
      const int cy = f.top + y;
      if (cy < 0 || cy >= height_) continue;
      for (int x = 0; x < f.width; ++x) {
        const int cx = f.left + x;
        if (cx < 0 || cx >= width_) continue;
        const int c = f.indices[static_cast<std::size_t>(y) * f.width + x];
        // The size test also guards the palette lookup: an index past a short palette leaves the
        // canvas as it was.
        if (c == f.transparent || c >= static_cast<int>(f.palette.size())) continue;
        canvas_[static_cast<std::size_t>(cy) * width_ + cx] = f.palette[c];
      }
    }
  }

  // Leaves the canvas as it is after frame `i`'s disposal.
  void dispose(std::size_t i) const PF_REQUIRES(mu_) {
    const FrameInfo& f = frames_[i];
    if (f.disposal == GIFDisposal::RestorePrevious) {
      // Relies on compose having saved `before_` just before this frame was drawn.
      canvas_ = before_;
    } else if (f.disposal == GIFDisposal::RestoreBackground) {
      // Clears to transparent, not to the file's background colour. The bounds are clipped, so a
      // frame wholly off the canvas clears nothing.
      for (int y = std::max(0, f.top); y < std::min(height_, f.top + f.height); ++y) {
        for (int x = std::max(0, f.left); x < std::min(width_, f.left + f.width); ++x) {
          canvas_[static_cast<std::size_t>(y) * width_ + x] = 0;
        }
      }
    }
  }

  // Makes canvas_ show frame `index`.
  void compose(std::size_t index) const PF_REQUIRES(mu_) {
    // The canvas holds the shown frame before its disposal. Going forward from 2 to 4 disposes 2,
    // draws and disposes 3, then draws 4; going back to 1 starts from an empty canvas and replays
    // 0 and 1.
    if (shown_ && *shown_ == index) return;
    std::size_t start = 0;
    if (shown_ && *shown_ < index) {
      dispose(*shown_);
      start = *shown_ + 1;
    } else {
      canvas_.assign(static_cast<std::size_t>(width_) * height_, 0);
    }
    for (std::size_t j = start; j <= index; ++j) {
      if (frames_[j].disposal == GIFDisposal::RestorePrevious) before_ = canvas_;
      draw(frames_[j]);
      // The requested frame is not disposed yet: its disposal belongs to the step to the next
      // frame, and doing it here would erase what is to be shown.
      if (j < index) dispose(j);
    }
    shown_ = index;
  }

  int width_ = 0;
  int height_ = 0;
  std::optional<std::uint32_t> loopCount_;
  std::vector<FrameInfo> frames_;

  mutable Mutex mu_;
  mutable std::vector<std::uint32_t> canvas_ PF_GUARDED_BY(mu_);
  mutable std::vector<std::uint32_t> before_ PF_GUARDED_BY(mu_);  // canvas before the shown frame
  // Empty until the first compose, which therefore starts from a blank canvas.
  mutable std::optional<std::size_t> shown_ PF_GUARDED_BY(mu_);
};

// A single picture decoded beforehand. The bitmap must not be null, which createWithData checks
// before making one; nothing changes afterwards, so no lock is needed.
class StillImageSource : public ImageSource {
 public:
  StillImageSource(std::string type, BitmapRef bitmap) : type_(std::move(type)), bitmap_(std::move(bitmap)) {}
  std::string type() const override { return type_; }
  std::size_t count() const override { return 1; }
  ImageSourceProperties properties() const override { return {}; }
  ImageFrameProperties propertiesAtIndex(std::size_t index) const override {
    ImageFrameProperties p;
    if (index == 0) {
      p.pixelWidth = bitmap_->width();
      p.pixelHeight = bitmap_->height();
    }
    return p;
  }
  BitmapRef createImageAtIndex(std::size_t index) const override { return index == 0 ? bitmap_ : nullptr; }

 private:
  std::string type_;
  BitmapRef bitmap_;
};

}  // namespace

// PNG and JPEG are decoded here at once, so damaged data gives null now and not at
// createImageAtIndex. An unknown type leaves `bitmap` null and ends the same way.
ImageSourcePtr ImageSource::createWithData(const ImageData& data) {
  const std::string type = imageTypeOfData(data);
  if (type == kUTTypeGIF) return GifImageSource::create(data);
  BitmapRef bitmap;
  if (type == kUTTypePNG) bitmap = decodePNG(data);
  if (type == kUTTypeJPEG) bitmap = decodeJPEG(data);
  if (!bitmap) return nullptr;
  return std::make_shared<StillImageSource>(type, std::move(bitmap));
}

}  // namespace pf

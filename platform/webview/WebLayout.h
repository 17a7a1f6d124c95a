// Layout and painting of a page's current tree (web thread only). The tree
// is written out as HTML, each element marked with its index, and laid out
// by litehtml through a document container of ours that measures and draws
// with pf_graphics (Pango text through fontconfig, cairo shapes and images);
// the marks lead from a laid-out box back to the element it belongs to.
// litehtml itself stays inside internal/DocumentContainer.cpp and
// internal/PageLayout.cpp (the parts: internal/LayoutParts.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/graphics/BitmapContext.h"
#include "platform/graphics/Geometry.h"
#include "platform/graphics/Image.h"
#include "platform/net/URLConnection.h"

struct _xmlNode;

namespace pf::webview_internal {

class Page;

// Bounds that keep a hostile page from taking the web thread or the memory.
// A page with more elements than this is not laid out (its picture falls
// back to its text).
inline constexpr std::size_t kMaxLayoutElements = 20000;
// Elements nested deeper than this are left out of the layout (their
// content is not drawn), so that layout recursion stays shallow.
inline constexpr int kMaxLayoutDepth = 100;
// Images larger than this in bytes, or than kMaxImagePixels decoded, are
// not drawn.
inline constexpr std::size_t kMaxImageBytes = 8u << 20;
inline constexpr std::int64_t kMaxImagePixels = 4096LL * 4096;
// A style sheet larger than this is not applied; @import nests no deeper
// than kMaxImports sheets per layout.
inline constexpr std::size_t kMaxStylesheetBytes = 1u << 20;
inline constexpr int kMaxImports = 16;

// The images and style sheets a page's layout asks for, fetched once per
// page: bundle files (only for a page that is itself a bundle file), data:
// URLs, and http(s) through pf_net on the web thread.
class PageResources {
 public:
  explicit PageResources(Page& page);
  ~PageResources();
  PageResources(const PageResources&) = delete;
  PageResources& operator=(const PageResources&) = delete;

  struct Entry {
    bool done = false;   // fetched, or given up on
    ImagePtr image;      // kind Image: the picture (null when none could be had)
    std::string text;    // kind Text: the style sheet
  };
  enum class Kind { Image, Text };
  // What is held for `url`; a first ask starts its fetch (a file or data:
  // URL is had at once).
  const Entry& get(const std::string& url, Kind kind);
  bool pending() const { return !loading_.empty(); }
  // Counts the fetches that ended: a layout made before the count changed
  // may lack what came since.
  std::uint64_t arrivals() const { return arrivals_; }
  // Calls `done` on the web thread once no fetch is pending (at once when
  // none is).
  void whenSettled(std::function<void()> done);
  // Cancels what is still being fetched; what is held stays.
  void cancel();

 private:
  struct Load;
  void finished(const std::string& url, Kind kind, std::string body, bool ok);
  Page& page_;
  std::map<std::string, Entry> entries_;
  std::map<std::string, std::shared_ptr<net::URLConnection>> loading_;
  std::vector<std::function<void()>> waiting_;
  std::uint64_t arrivals_ = 0;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// One layout of a page's tree as it stood when made, in page points (the
// page's top left at 0,0, its width the viewport's).
class PageLayout {
 public:
  // Lays out the page's current tree (its elements' script `style` objects
  // included) `viewport` points wide; null with `failure` said when it
  // cannot be (no tree, too many elements).
  static std::unique_ptr<PageLayout> make(Page& page, Size viewport, std::string* failure);
  // The markup a layout of the page's current tree would be made from
  // (markup()), without laying it out; nullopt when it cannot be laid out.
  static std::optional<std::string> markupOf(Page& page);
  ~PageLayout();
  PageLayout(const PageLayout&) = delete;
  PageLayout& operator=(const PageLayout&) = delete;

  // The border box of `node` (the union of its line boxes for an inline
  // element); nullopt when it has no box (not shown, or not laid out).
  std::optional<Rect> boxOf(_xmlNode* node) const;
  // Whether `node` was laid out at all (shown or not): an element nested
  // past kMaxLayoutDepth, or not drawn by nature (a script), was not.
  bool contains(_xmlNode* node) const;
  // The innermost element whose box holds `point`; null when none.
  _xmlNode* elementAt(Point point) const;
  // The laid-out page's size.
  Size contentSize() const;
  // What the layout was made from (the tree as written out, script styles
  // and the fields' shown text included): two layouts at one width with the
  // same markup and the same resources at hand look the same.
  const std::string& markup() const;
  // Paints the page's part at `visible` so that visible.origin lands at the
  // context's 0,0.
  void paint(BitmapContext& context, const Rect& visible);

 private:
  struct Impl;
  explicit PageLayout(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace pf::webview_internal

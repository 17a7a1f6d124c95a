// The parts of a page's layout (WebLayout.h), each compiled on its own: the
// tree written out as HTML for litehtml (HtmlWriter.cpp, with the decoders
// of data: URLs and image headers), the fetches of images and style sheets
// (PageResources.cpp), the document container through which litehtml
// measures and draws (DocumentContainer.cpp) and the layout itself
// (PageLayout.cpp). Only the last two read litehtml's headers. Internal to
// pf_webview; web thread only.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/graphics/Geometry.h"
#include "platform/graphics/Image.h"

struct _xmlNode;

namespace litehtml {
class context;
class document_container;
}  // namespace litehtml

namespace pf {
class BitmapContext;
class JSValue;
}  // namespace pf

namespace pf::webview_internal {

class Page;

// The attribute that carries an element's index through litehtml's parse.
inline constexpr const char* kNodeMark = "data-pf-node";

// `s` in ASCII lower case.
std::string lower(std::string s);
// Appends `text` to `out` with the characters that are markup (and, for an
// attribute's value, the double quote) written as entities.
void escapeInto(std::string& out, std::string_view text, bool attribute);

// The declarations a script set through an element's `style` object.
std::string scriptStyle(const JSValue& element);

// The tree as HTML for litehtml: what scripts changed, the fields' current
// values, each element marked with its index in `nodes`.
struct Writer {
  std::map<_xmlNode*, std::string> styles;  // from scripts
  std::string html;
  std::vector<_xmlNode*> nodes;
  // Text a form field shows inside its box: its value (masked for a
  // password) or its placeholder.
  struct FieldText {
    std::size_t index;
    std::string text;
    bool placeholder;
  };
  std::vector<FieldText> fields;
  bool tooMany = false;

  void element(_xmlNode* n, int depth);
  void children(_xmlNode* n, int depth, bool raw);

  // The option a select shows: the last one marked selected, else the first.
  static _xmlNode* chosenOption(_xmlNode* select);

  _xmlNode* selectedOption_ = nullptr;
};

// The body of a data: URL; nullopt when it is malformed.
std::optional<std::string> dataURLBody(const std::string& url);
// The picture in an image file's bytes fetched from `url`; null when it is
// larger than the bounds (kMaxImageBytes, kMaxImagePixels) or its size
// cannot be read from its header.
ImagePtr imageFrom(const std::string& body, const std::string& url);

// The document container that lays `page` out `viewport` points wide,
// measuring and drawing with pf_graphics, and loading through the page's
// resources. (Shared only because litehtml's container base has a protected
// destructor: the pointer made here deletes the container as what it is.)
std::shared_ptr<litehtml::document_container> makeContainer(Page& page, Size viewport);
// Where `container` (made by makeContainer) draws from now on; null while
// it is not painting.
void setPaintContext(litehtml::document_container& container, BitmapContext* context);
// The user-agent style sheet, parsed once.
litehtml::context& userAgent();

}  // namespace pf::webview_internal

// One layout of a page's tree by litehtml (WebLayout.h): the tree written
// out, laid out, and its boxes led back to the page's elements.
#include <libxml/tree.h>
#include <litehtml/litehtml.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/graphics/BitmapContext.h"
#include "platform/webview/WebLayout.h"
#include "platform/webview/WebPage.h"
#include "platform/webview/internal/LayoutParts.h"

namespace pf::webview_internal {

// Turns a page's element tree into a litehtml document and answers questions about it: where an
// element lies, which element is at a point, how it paints. make() writes the tree as HTML marked
// with element indexes, lets litehtml parse and render it, and maps the page's nodes to the parsed
// elements through those marks. boxOf(), elementAt() and paint() work on that finished state, so a
// changed tree needs a new layout; comparing markupOf() with markup() tells whether it changed.
struct PageLayout::Impl {
  explicit Impl(Page& page, Size viewport) : container(makeContainer(page, viewport)) {}
  std::shared_ptr<litehtml::document_container> container;
  litehtml::document::ptr document;
  std::vector<xmlNode*> nodes;
  std::map<xmlNode*, litehtml::element::ptr> elements;
  std::string markup;
  int width = 0;
  int height = 0;
};

PageLayout::PageLayout(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PageLayout::~PageLayout() {
  // The document first: it may still hand fonts back to the container.
  if (impl_) impl_->document.reset();
}

namespace {
// The tree written out for litehtml; false with `failure` said when it
// cannot be laid out.
bool writeTree(Page& page, Writer& writer, std::string* failure) {
  auto fail = [&](std::string why) {
    if (failure) *failure = std::move(why);
    return false;
  };
  Document* document = page.document();
  if (!document || !document->root()) return fail("no page");
  // Script styles go into the writer before element() runs, keyed by node; elements without any
  // get no entry.
  for (const auto& [node, object] : page.elementObjects()) {
    if (std::string style = scriptStyle(object); !style.empty()) writer.styles.emplace(node, std::move(style));
  }
  writer.html = "<!DOCTYPE html>";
  writer.element(document->root(), 0);
  if (writer.tooMany) return fail("more than " + std::to_string(kMaxLayoutElements) + " elements");
  return true;
}

std::string markupOfTree(const Writer& writer) {
  std::string markup = writer.html;
  // Field text is added to the parsed document later, so it is appended here to make a changed
  // value change the string. Field 7 showing "abc" adds a line "7=abc", or "7?abc" when that is
  // its placeholder.
  for (const Writer::FieldText& field : writer.fields) {
    markup += "\n" + std::to_string(field.index) + (field.placeholder ? "?" : "=") + field.text;
  }
  return markup;
}
}  // namespace

// Builds the same string that make() keeps, without the cost of parsing and rendering.
std::optional<std::string> PageLayout::markupOf(Page& page) {
  Writer writer;
  if (!writeTree(page, writer, nullptr)) return std::nullopt;
  return markupOfTree(writer);
}

std::unique_ptr<PageLayout> PageLayout::make(Page& page, Size viewport, std::string* failure) {
  auto fail = [&](std::string why) -> std::unique_ptr<PageLayout> {
    if (failure) *failure = std::move(why);
    return nullptr;
  };
  if (!page.document() || !page.document()->root()) return fail("no page");
  // Written as a negated comparison so that NaN is refused too. A width below 1 would be cut to 0
  // for render().
  if (!(viewport.width >= 1) || !(viewport.height >= 1)) return fail("no room to lay the page out");
  Writer writer;
  if (!writeTree(page, writer, failure)) return nullptr;

  auto impl = std::make_unique<Impl>(page, viewport);
  impl->markup = markupOfTree(writer);
  impl->nodes = std::move(writer.nodes);
  // litehtml gets a bare pointer to the container, so Impl has to keep the container for as long
  // as the document is in use.
  impl->document = litehtml::document::createFromUTF8(writer.html.c_str(), impl->container.get(), &userAgent());
  if (!impl->document || !impl->document->root()) return fail("the page could not be parsed");
  // Every marked element, and the fields' shown text as their content.
  std::vector<litehtml::element::ptr> stack{impl->document->root()};
  while (!stack.empty()) {
    litehtml::element::ptr el = stack.back();
    stack.pop_back();
    // Elements without a mark, such as text, are passed over, but their children are still
    // visited.
    if (const char* mark = el->get_attr(kNodeMark)) {
      const std::size_t index = std::strtoul(mark, nullptr, 10);
      if (index < impl->nodes.size()) impl->elements.emplace(impl->nodes[index], el);
    }
    for (std::size_t i = 0; i < el->get_children_count(); ++i) stack.push_back(el->get_child(static_cast<int>(i)));
  }
  // This needs the finished element map and must come before render(), so that the text takes part
  // in the layout.
  for (const Writer::FieldText& field : writer.fields) {
    auto it = impl->elements.find(impl->nodes[field.index]);
    if (it == impl->elements.end()) continue;
    std::string markup;
    if (field.placeholder) markup = "<span class=\"pf-placeholder\">";
    // Escaped so that a typed "a<b" is shown as text and not parsed as a tag.
    escapeInto(markup, field.text, false);
    if (field.placeholder) markup += "</span>";
    impl->document->append_children_from_utf8(*it->second, markup.c_str());
  }
  impl->width = static_cast<int>(viewport.width);
  impl->document->render(impl->width);
  impl->height = impl->document->height();
  return std::unique_ptr<PageLayout>(new PageLayout(std::move(impl)));
}

// Gives the border box in document coordinates, or nullopt when the node has no element here or is
// hidden.
std::optional<Rect> PageLayout::boxOf(xmlNode* node) const {
  auto it = impl_->elements.find(node);
  if (it == impl_->elements.end()) return std::nullopt;
  const litehtml::element::ptr& el = it->second;
  // Inside a hidden element nothing is shown, whatever its own display.
  for (litehtml::element::ptr e = el; e; e = e->parent()) {
    if (!e->is_visible()) return std::nullopt;
  }
  // An inline element may be broken over several lines, so its box is the union of its pieces.
  // Pieces from (10,0) to (50,20) and from (0,20) to (30,40), with the parent at (5,100), give a
  // 50 by 40 box at (5,100). Without pieces it falls through to the placement below.
  if (el->get_display() == litehtml::display_inline) {
    litehtml::position::vector boxes;
    el->get_inline_boxes(boxes);
    if (!boxes.empty()) {
      int left = boxes.front().left(), top = boxes.front().top();
      int right = boxes.front().right(), bottom = boxes.front().bottom();
      for (const auto& b : boxes) {
        left = std::min(left, b.left());
        top = std::min(top, b.top());
        right = std::max(right, b.right());
        bottom = std::max(bottom, b.bottom());
      }
      // Inline boxes are relative to the element's containing block.
      litehtml::element::ptr parent = el->parent();
      const litehtml::position origin = parent ? parent->get_placement() : litehtml::position();
      return Rect(origin.x + left, origin.y + top, right - left, bottom - top);
    }
  }
  // The placement is the content box; padding and border widen it on every side. Content of 100 by
  // 50 at (20,20) with padding 5 and border 1 becomes 112 by 62 at (14,14).
  litehtml::position box = el->get_placement();
  box += el->get_paddings();
  box += el->get_borders();
  return Rect(box.x, box.y, box.width, box.height);
}

// True for a hidden element as well, for which boxOf() gives nullopt.
bool PageLayout::contains(xmlNode* node) const { return impl_->elements.count(node) != 0; }

xmlNode* PageLayout::elementAt(Point point) const {
  // Rounds down rather than towards zero, so that -0.5 becomes -1 and stays outside the page.
  const int x = static_cast<int>(std::floor(point.x));
  const int y = static_cast<int>(std::floor(point.y));
  litehtml::element::ptr root = impl_->document->root();
  litehtml::element::ptr el = root ? root->get_element_by_point(x, y, x, y) : nullptr;
  // The hit may be something the page has no node for, such as a placeholder's span, so the search
  // climbs to the nearest marked ancestor.
  for (; el; el = el->parent()) {
    const char* mark = el->get_attr(kNodeMark);
    if (!mark) continue;
    const std::size_t index = std::strtoul(mark, nullptr, 10);
    if (index < impl_->nodes.size()) return impl_->nodes[index];
  }
  return nullptr;
}

// The width is the one the page was laid out to, not that of its widest content; the height comes
// from litehtml.
Size PageLayout::contentSize() const { return Size(impl_->width, impl_->height); }

const std::string& PageLayout::markup() const { return impl_->markup; }

void PageLayout::paint(BitmapContext& context, const Rect& visible) {
  setPaintContext(*impl_->container, &context);
  // The clip is in the context's coordinates, rounded up so that a partly visible last row or
  // column is still drawn.
  const litehtml::position clip(0, 0, static_cast<int>(std::ceil(visible.size.width)),
                                static_cast<int>(std::ceil(visible.size.height)));
  // The document is shifted by the negated origin: with `visible` starting at y 200, a box at y
  // 250 is drawn at 50.
  impl_->document->draw(reinterpret_cast<litehtml::uint_ptr>(&context), -static_cast<int>(visible.origin.x),
                        -static_cast<int>(visible.origin.y), &clip);
  // The context is the caller's, so the container must not keep a pointer to it after the drawing.
  setPaintContext(*impl_->container, nullptr);
}

}  // namespace pf::webview_internal

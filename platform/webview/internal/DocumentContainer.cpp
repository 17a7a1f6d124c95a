// The document container through which litehtml measures text, loads
// images and style sheets, and draws on pf_graphics.
#include <litehtml/litehtml.h>

#include <algorithm>
#include <cctype>
#include <cmath>

#include "platform/foundation/URL.h"
#include "platform/graphics/BitmapContext.h"
#include "platform/graphics/TextMeasurer.h"
#include "platform/webview/WebLayout.h"
#include "platform/webview/WebPage.h"
#include "platform/webview/internal/LayoutParts.h"
#include "platform/foundation/NoDestructor.h"

namespace pf::webview_internal {

namespace {

// Chinese text falls back to this family (installed with the build's
// packages) whatever the page asks for, so that it is never drawn as boxes.
constexpr const char* kCJKFamily = "WenQuanYi Micro Hei";
// One constant serves an empty family list, the sans-serif names in families(), unfonted list
// markers, get_default_font_name() and the fallback of fontOf(), so text without a usable font of
// its own is measured and drawn in the same face as "sans-serif" text.
constexpr const char* kDefaultFamily = "DejaVu Sans";

// The user-agent style sheet: the display of every element the app's pages
// use, and form fields drawn as a browser on the phone draws them.
constexpr const char* kUserAgentCSS = R"css(
html, address, blockquote, body, dd, div, dl, dt, fieldset, form, frame, frameset, h1, h2, h3, h4, h5, h6,
noframes, ol, p, ul, center, dir, hr, menu, pre, header, footer, nav, section, article, aside, main,
figure, figcaption, legend { display: block; }
head, script, style, title, meta, link, noscript, template, [hidden], input[type=hidden] { display: none; }
html { font-family: sans-serif; }
body { margin: 8px; color: black; line-height: 1.25; }
h1 { font-size: 2em; margin: 0.67em 0; font-weight: bold; }
h2 { font-size: 1.5em; margin: 0.75em 0; font-weight: bold; }
h3 { font-size: 1.17em; margin: 0.83em 0; font-weight: bold; }
h4 { margin: 1.12em 0; font-weight: bold; }
h5 { font-size: 0.83em; margin: 1.5em 0; font-weight: bold; }
h6 { font-size: 0.75em; margin: 1.67em 0; font-weight: bold; }
p, blockquote, ul, fieldset, form, ol, dl, dir, menu { margin: 1em 0; }
blockquote { margin-left: 40px; margin-right: 40px; }
b, strong, th { font-weight: bold; }
i, em, cite, var, address { font-style: italic; }
pre, code, kbd, samp, tt { font-family: monospace; }
pre { white-space: pre; }
small { font-size: 0.83em; }
big { font-size: 1.17em; }
sub { vertical-align: sub; font-size: 0.83em; }
sup { vertical-align: super; font-size: 0.83em; }
u, ins { text-decoration: underline; }
s, strike, del { text-decoration: line-through; }
hr { border: 1px inset #eee; margin: 0.5em auto; }
ol, ul, dir, menu { padding-left: 40px; }
ol { list-style-type: decimal; }
ul { list-style-type: disc; }
ul ul, ol ul { list-style-type: circle; }
li { display: list-item; }
dd { margin-left: 40px; }
center { text-align: center; }
a { color: #0645ad; text-decoration: underline; }
img { display: inline-block; }
table { display: table; border-collapse: separate; border-spacing: 2px; }
thead { display: table-header-group; vertical-align: middle; }
tbody { display: table-row-group; vertical-align: middle; }
tfoot { display: table-footer-group; vertical-align: middle; }
tr { display: table-row; vertical-align: inherit; }
td, th { display: table-cell; vertical-align: inherit; padding: 1px; }
th { text-align: center; }
caption { display: table-caption; text-align: center; }
col { display: table-column; }
colgroup { display: table-column-group; }
input, select, textarea, button { display: inline-block; font-size: 13px; color: black; }
input, select, textarea { border: 1px solid #767676; background-color: white; padding: 2px 3px;
  min-height: 16px; white-space: nowrap; }
input { min-width: 120px; }
textarea { white-space: pre-wrap; min-width: 160px; min-height: 32px; }
input[type=checkbox], input[type=radio] { min-width: 0; min-height: 0; width: 11px; height: 11px; padding: 0;
  margin: 3px 3px 3px 4px; }
input[type=checkbox][checked], input[type=radio][checked] { background-color: #0a60ff; border-color: #0a60ff; }
input[type=submit], input[type=button], input[type=reset], button {
  border: 1px solid #767676; background-color: #efefef; padding: 2px 8px; min-width: 0; text-align: center; }
option { display: none; }
option[data-pf-selected] { display: inline; }
.pf-placeholder { color: #9a9a9a; }
input html, input body { display: inline; margin: 0; padding: 0; }  /* around a field's shown text */
input head { display: none; }
)css";

// What a litehtml font handle points to. The two decorations travel with the font because litehtml
// passes back just the handle when it draws: draw_text() hands the underline on as a text
// attribute and paints the line-through itself.
struct FontHandle {
  Font font;
  bool underline = false;
  bool lineThrough = false;
};

Color colorOf(const litehtml::web_color& c) { return Color::rgba8(c.red, c.green, c.blue, c.alpha); }

Rect rectOf(const litehtml::position& p) { return Rect(p.x, p.y, p.width, p.height); }

// The family list a CSS font-family names, for Pango: quotes gone, the
// Chinese fallback last.
std::string families(const char* faceName) {
  // Splits the list at its commas, cleans each name and joins the survivors again. For example
  // "Helvetica Neue", serif becomes Helvetica Neue, DejaVu Serif, WenQuanYi Micro Hei. A null or
  // empty list, or one of blanks and commas, yields the default family and the Chinese one.
  std::string out;
  std::string list = faceName ? faceName : "";
  std::size_t pos = 0;
  while (pos <= list.size()) {
    // A missing comma gives npos, which min() turns into the end of the list. The last name then
    // sets pos to size + 1, which ends the loop; an empty list runs through it once with an empty
    // name.
    std::size_t end = std::min(list.find(',', pos), list.size());
    std::string one = list.substr(pos, end - pos);
    one.erase(std::remove(one.begin(), one.end(), '"'), one.end());
    one.erase(std::remove(one.begin(), one.end(), '\''), one.end());
    const auto first = one.find_first_not_of(" \t");
    const auto last = one.find_last_not_of(" \t");
    if (first != std::string::npos) {
      one = one.substr(first, last - first + 1);
      // Names that would read as one of pf::Font's style suffixes.
      // The generic families are the platform's own faces (the system
      // font is DejaVu Sans), not whatever fontconfig ranks first.
      const std::string generic = lower(one);
      if (generic == "sans-serif" || generic == "system-ui" || generic == "-apple-system") one = kDefaultFamily;
      if (generic == "serif") one = "DejaVu Serif";
      if (generic == "monospace") one = "DejaVu Sans Mono";
      if (one.find("-Bold") == std::string::npos && one.find("-Italic") == std::string::npos) {
        if (!out.empty()) out += ", ";
        out += one;
      }
    }
    pos = end + 1;
  }
  if (out.empty()) out = kDefaultFamily;
  return out + ", " + kCJKFamily;
}

// One container serves one layout of one page. litehtml first calls it to create fonts, measure
// text and load resources, which needs no bitmap; the drawing calls do something only after
// setContext() has supplied one. It owns the fonts it hands out, so it must outlive the document
// that uses their handles.
class Container final : public litehtml::document_container {
 public:
  Container(Page& page, Size viewport) : page_(page), viewport_(viewport) {
    // Relative URLs start from the page's own address until set_base_url() replaces it.
    base_ = page.url();
  }
  ~Container() = default;

  // Null is allowed and turns the drawing methods into no-ops. The context is borrowed, so it has
  // to stay alive until it is replaced or cleared here.
  void setContext(BitmapContext* context) { context_ = context; }

  litehtml::uint_ptr create_font(const litehtml::tchar_t* faceName, int size, int weight,
                                 litehtml::font_style italic, unsigned int decoration,
                                 litehtml::font_metrics* fm) override {
    auto handle = std::make_unique<FontHandle>();
    // The style suffix goes after the whole family list, so it must be added once families() has
    // put the fallback last. A bold "serif" gives DejaVu Serif, WenQuanYi Micro Hei-Bold.
    std::string name = families(faceName);
    // CSS weights run from 100 to 900 but there is just one bold face here, so 600 and up take it
    // and 500 stays regular.
    const bool bold = weight >= 600;
    const bool slanted = italic == litehtml::fontStyleItalic;
    if (bold && slanted) {
      name += "-BoldItalic";
    } else if (bold) {
      name += "-Bold";
    } else if (slanted) {
      name += "-Italic";
    }
    handle->font = Font(name, std::clamp(size, 1, 512));
    handle->underline = (decoration & litehtml::font_decoration_underline) != 0;
    handle->lineThrough = (decoration & litehtml::font_decoration_linethrough) != 0;
    if (fm) {
      // The descender is negated because litehtml expects a positive distance below the baseline.
      // Both parts are rounded up before they are added, so that height is exactly ascent plus
      // descent: 14.2 and 3.6 give 15, 4 and 19.
      const double ascent = handle->font.ascender();
      const double descent = -handle->font.descender();
      fm->ascent = static_cast<int>(std::ceil(ascent));
      fm->descent = static_cast<int>(std::ceil(descent));
      fm->height = fm->ascent + fm->descent;
      // The x-height is estimated as a fixed share of the ascent, not read from the font: an
      // ascent of 15 gives 7.95, rounded to 8.
      fm->x_height = static_cast<int>(std::lround(ascent * 0.53));
      // litehtml skips white space when drawing unless this is set. Decorated text needs its
      // spaces drawn, or an underline would break between words.
      fm->draw_spaces = slanted || decoration != 0;
    }
    // The handle is the object's address. It stays valid when fonts_ grows, because the vector
    // moves the unique_ptrs and not the FontHandles they own.
    auto id = reinterpret_cast<litehtml::uint_ptr>(handle.get());
    fonts_.push_back(std::move(handle));
    return id;
  }
  // Handles stay usable after this call, since fonts_ keeps each FontHandle until the container is
  // destroyed.
  void delete_font(litehtml::uint_ptr) override {}  // all go with the layout

  int text_width(const litehtml::tchar_t* text, litehtml::uint_ptr font) override {
    TextAttributes attrs;
    attrs.font = fontOf(font).font;
    // Rounded up because litehtml lays out in whole pixels: a word 40.2 wide gets 41, where 40
    // would let the next word touch it.
    return static_cast<int>(std::ceil(measureText(text, attrs).width));
  }

  void draw_text(litehtml::uint_ptr, const litehtml::tchar_t* text, litehtml::uint_ptr font,
                 litehtml::web_color color, const litehtml::position& pos) override {
    // litehtml can ask for drawing with no bitmap set. The test must come before Clipped, whose
    // constructor uses the context without checking it.
    if (!context_) return;
    const FontHandle& f = fontOf(font);
    TextAttributes attrs;
    attrs.font = f.font;
    attrs.foregroundColor = colorOf(color);
    attrs.underline = f.underline;
    Clipped clipped(*this);
    context_->drawText(text, Point(pos.x, pos.y), attrs);
    if (f.lineThrough) {
      context_->setFillColor(colorOf(color));
      // The line lies a little below the middle of the text box and is as thick as a fourteenth of
      // the font size, but at least one pixel: size 28 gives 2, size 12 gives 1.
      context_->fillRect(Rect(pos.x, pos.y + pos.height * 0.55, pos.width, std::max(1.0, f.font.size / 14)));
    }
  }

  // At 96 pixels and 72 points to the inch, 12pt becomes 16px. This agrees with the resolution
  // reported by get_media_features().
  int pt_to_px(int pt) const override { return static_cast<int>(std::lround(pt * 4.0 / 3.0)); }
  int get_default_font_size() const override { return 16; }
  const litehtml::tchar_t* get_default_font_name() const override { return kDefaultFamily; }

  void draw_list_marker(litehtml::uint_ptr, const litehtml::list_marker& marker) override {
    if (!context_) return;
    Clipped clipped(*this);
    // An image marker wins over the marker type, even over "none". If the image cannot be had, the
    // code goes on to the ordinary marker below.
    if (!marker.image.empty()) {
      if (ImagePtr image = imageAt(marker.image.c_str(), marker.baseurl)) {
        context_->drawImage(*image, rectOf(marker.pos));
        return;
      }
    }
    const Rect box = rectOf(marker.pos);
    const Color color = colorOf(marker.color);
    switch (marker.marker_type) {
      case litehtml::list_style_type_none: return;
      case litehtml::list_style_type_circle:
        context_->setStrokeColor(color);
        context_->setLineWidth(1);
        context_->strokeEllipseInRect(box);
        return;
      case litehtml::list_style_type_disc:
        context_->setFillColor(color);
        context_->fillEllipseInRect(box);
        return;
      case litehtml::list_style_type_square:
        context_->setFillColor(color);
        context_->fillRect(box);
        return;
      default: break;
    }
    // Ordered lists: the item's number (letters for the alpha styles) and
    // a full stop, right against the marker's box.
    std::string label;
    // The letter loop below would give an empty label for zero or a negative index, so the count
    // starts at 1.
    const int index = std::max(marker.index, 1);
    if (marker.marker_type == litehtml::list_style_type_lower_alpha ||
        marker.marker_type == litehtml::list_style_type_lower_latin ||
        marker.marker_type == litehtml::list_style_type_upper_alpha ||
        marker.marker_type == litehtml::list_style_type_upper_latin) {
      const bool upper = marker.marker_type == litehtml::list_style_type_upper_alpha ||
                         marker.marker_type == litehtml::list_style_type_upper_latin;
      // Letters count from 1 with no zero digit, hence the n - 1 in both places. Index 28 gives
      // (27 % 26) = 1, "b", then n = 27 / 26 = 1, "a", so the label is "ab"; 26 gives "z" and 27
      // "aa". Each letter goes in front because the last one is found first.
      for (int n = index; n > 0; n = (n - 1) / 26) {
        label.insert(label.begin(), static_cast<char>((upper ? 'A' : 'a') + (n - 1) % 26));
      }
    } else {
      label = std::to_string(index);
    }
    label += '.';
    TextAttributes attrs;
    attrs.font = marker.font ? fontOf(marker.font).font : Font(kDefaultFamily, 16);
    attrs.foregroundColor = color;
    const Size size = measureText(label, attrs);
    // The label ends at the box's right edge, so a long one such as "100." grows to the left, away
    // from the item's text. Its top is set one ascender above the bottom of the box.
    const double baselineTop = box.origin.y + box.size.height - attrs.font.ascender();
    context_->drawText(label, Point(box.origin.x + box.size.width - size.width, baselineTop), attrs);
  }

  void load_image(const litehtml::tchar_t* src, const litehtml::tchar_t* baseurl, bool) override {
    // The entry that get() returns is not needed yet; asking is what makes the page's resources
    // deal with the image. get_image_size() and the drawing calls later ask with the same resolved
    // URL and kind. An unresolvable address asks for nothing.
    const std::string url = resolve(src, baseurl);
    if (!url.empty()) page_.resources().get(url, PageResources::Kind::Image);
  }

  void get_image_size(const litehtml::tchar_t* src, const litehtml::tchar_t* baseurl, litehtml::size& sz) override {
    ImagePtr image = imageAt(src, baseurl);
    // Without an image the size is 0 by 0, which leaves it to the style sheet or the element's
    // attributes to give it room.
    if (!image) {
      sz.width = sz.height = 0;
      return;
    }
    sz.width = static_cast<int>(std::lround(image->size().width));
    sz.height = static_cast<int>(std::lround(image->size().height));
  }

  void draw_background(litehtml::uint_ptr, const litehtml::background_paint& bg) override {
    if (!context_) return;
    Clipped clipped(*this);
    const Rect clip = rectOf(bg.clip_box);
    // A second save inside the one made by Clipped, so that the rounded clip ends with this
    // background. The restore at the end must run before Clipped is destroyed, since saved states
    // are undone in reverse order.
    context_->saveGState();
    roundedPath(clip, bg.border_radius);
    context_->clip();
    if (bg.color.alpha > 0) {
      context_->setFillColor(colorOf(bg.color));
      context_->fillRect(clip);
    }
    ImagePtr image = bg.image.empty() ? nullptr : imageAt(bg.image.c_str(), bg.baseurl.c_str());
    const double w = bg.image_size.width;
    const double h = bg.image_size.height;
    // Sizes below one pixel are refused because w and h are divisors and loop steps below; zero
    // would divide by zero and never advance.
    if (image && w >= 1 && h >= 1) {
      const bool repeatX = bg.repeat == litehtml::background_repeat_repeat ||
                           bg.repeat == litehtml::background_repeat_repeat_x;
      const bool repeatY = bg.repeat == litehtml::background_repeat_repeat ||
                           bg.repeat == litehtml::background_repeat_repeat_y;
      double x0 = bg.position_x;
      double y0 = bg.position_y;
      // Moves the start by whole tiles until it lies at the clip's edge or less than one tile
      // before it. With the clip at 0 and w = 20, a position of 30 moves back two tiles to -10,
      // and one of -50 moves forward two tiles to -10.
      if (repeatX) x0 -= std::ceil((x0 - clip.origin.x) / w) * w;
      if (repeatY) y0 -= std::ceil((y0 - clip.origin.y) / h) * h;
      // An axis that doesn't repeat gets a range one pixel long. As a tile is at least one pixel,
      // the loop runs exactly once there.
      const double x1 = repeatX ? clip.origin.x + clip.size.width : x0 + 1;
      const double y1 = repeatY ? clip.origin.y + clip.size.height : y0 + 1;
      // Tiles only where the clip is; a tiny image over a large box is
      // bounded by the tile count.
      int tiles = 0;
      for (double y = y0; y < y1 && tiles < 4096; y += h) {
        for (double x = x0; x < x1 && tiles < 4096; x += w, ++tiles) context_->drawImage(*image, Rect(x, y, w, h));
      }
    }
    context_->restoreGState();
  }

  void draw_borders(litehtml::uint_ptr, const litehtml::borders& borders, const litehtml::position& pos,
                    bool) override {
    if (!context_) return;
    Clipped clipped(*this);
    const Rect box = rectOf(pos);
    // A side can have a width and still not be drawn, so the style is checked as well.
    auto visible = [](const litehtml::border& b) {
      return b.width > 0 && b.style != litehtml::border_style_none && b.style != litehtml::border_style_hidden;
    };
    const litehtml::border_radiuses& r = borders.radius;
    const bool rounded = r.top_left_x || r.top_left_y || r.top_right_x || r.top_right_y || r.bottom_left_x ||
                         r.bottom_left_y || r.bottom_right_x || r.bottom_right_y;
    // If the top side is not visible, a rounded box takes the path below and its other sides are
    // drawn straight.
    if (rounded && visible(borders.top)) {
      // Rounded corners: one stroke of the top border's width and colour.
      const double w = borders.top.width;
      context_->saveGState();
      context_->setStrokeColor(colorOf(borders.top.color));
      context_->setLineWidth(w);
      // A stroke spreads half its width to each side of its path, so the path is pulled in by w /
      // 2 to keep the line inside the box: a 4 pixel border on a 100 pixel box follows a path 96
      // wide that starts at 2.
      roundedPath(Rect(box.origin.x + w / 2, box.origin.y + w / 2, box.size.width - w, box.size.height - w), r);
      context_->strokePath();
      context_->restoreGState();
      return;
    }
    // Each side carries two shapes: the rectangle to fill when it is solid and the line along its
    // middle to stroke when it is dashed or dotted. The border is a reference into the caller's
    // borders, good for this call alone.
    struct Side {
      const litehtml::border& border;
      Rect rect;
      Point from, to;
    };
    const double l = borders.left.width, t = borders.top.width, rt = borders.right.width,
                 b = borders.bottom.width;
    const double x = box.origin.x, y = box.origin.y, w = box.size.width, h = box.size.height;
    // The sides span the full width or height, so they overlap at the corners. The order matters
    // there: left and right come last and cover the ends of top and bottom.
    const Side sides[] = {
        {borders.top, Rect(x, y, w, t), Point(x, y + t / 2), Point(x + w, y + t / 2)},
        {borders.bottom, Rect(x, y + h - b, w, b), Point(x, y + h - b / 2), Point(x + w, y + h - b / 2)},
        {borders.left, Rect(x, y, l, h), Point(x + l / 2, y), Point(x + l / 2, y + h)},
        {borders.right, Rect(x + w - rt, y, rt, h), Point(x + w - rt / 2, y), Point(x + w - rt / 2, y + h)},
    };
    for (const Side& side : sides) {
      if (!visible(side.border)) continue;
      const Color color = colorOf(side.border.color);
      if (side.border.style == litehtml::border_style_dashed || side.border.style == litehtml::border_style_dotted) {
        const double width = side.border.width;
        context_->saveGState();
        context_->setStrokeColor(color);
        context_->setLineWidth(width);
        // Dots are as long as they are wide and dashes three times that, with gaps of the same
        // length: a 2 pixel dashed border draws 6 and skips 6.
        context_->setLineDash(0, side.border.style == litehtml::border_style_dotted
                                     ? std::vector<double>{width, width}
                                     : std::vector<double>{width * 3, width * 3});
        context_->strokeLineSegments({side.from, side.to});
        context_->restoreGState();
      } else {
        // Styles other than dashed and dotted, such as the inset of the default hr, are drawn as a
        // solid band.
        context_->setFillColor(color);
        context_->fillRect(side.rect);
      }
    }
  }

  void set_caption(const litehtml::tchar_t*) override {}
  void set_base_url(const litehtml::tchar_t* base) override {
    if (!base) return;
    // The new base may itself be relative, so it is resolved against the current one: on a page at
    // /app/page.html, "img/" becomes /app/img/. One that doesn't resolve leaves the old base in
    // force.
    const std::string resolved = resolve(base, nullptr);
    if (!resolved.empty()) base_ = resolved;
  }
  void link(const std::shared_ptr<litehtml::document>&, const litehtml::element::ptr&) override {}
  void on_anchor_click(const litehtml::tchar_t*, const litehtml::element::ptr&) override {}
  void set_cursor(const litehtml::tchar_t*) override {}

  void transform_text(litehtml::tstring& text, litehtml::text_transform tt) override {
    // ASCII letters only; other scripts have no case or keep theirs.
    bool wordStart = true;
    for (char& c : text) {
      // The text is UTF-8 and is walked byte by byte. Bytes from 0x80 up belong to longer
      // characters, and changing one would corrupt the character.
      const auto u = static_cast<unsigned char>(c);
      if (tt == litehtml::text_transform_uppercase && u < 0x80) c = static_cast<char>(std::toupper(u));
      if (tt == litehtml::text_transform_lowercase && u < 0x80) c = static_cast<char>(std::tolower(u));
      if (tt == litehtml::text_transform_capitalize && wordStart && u < 0x80) c = static_cast<char>(std::toupper(u));
      // White space alone starts a new word, so "foo-bar baz" is capitalized as "Foo-bar Baz".
      wordStart = std::isspace(u) != 0;
    }
  }

  void import_css(litehtml::tstring& text, const litehtml::tstring& url, litehtml::tstring& baseurl) override {
    text.clear();
    // The count covers the whole life of the container, not one sheet or nesting level, so style
    // sheets that import each other come to an end. Past the limit the text is already cleared,
    // and litehtml gets an empty sheet.
    if (++imports_ > kMaxImports) return;
    const std::string resolved = resolve(url.c_str(), baseurl.empty() ? nullptr : baseurl.c_str());
    if (resolved.empty()) return;
    const PageResources::Entry& entry = page_.resources().get(resolved, PageResources::Kind::Text);
    text = entry.text;
    // URLs inside the imported sheet are relative to that sheet, not to the page, so its own
    // address becomes their base.
    baseurl = resolved;
  }

  void set_clip(const litehtml::position& pos, const litehtml::border_radiuses&, bool, bool) override {
    // Nothing is clipped yet; the rectangle is kept, and Clipped applies the whole list at each
    // drawing call. Clips nest, so del_clip() removes the latest.
    clips_.push_back(rectOf(pos));
  }
  void del_clip() override {
    if (!clips_.empty()) clips_.pop_back();
  }

  void get_client_rect(litehtml::position& client) const override {
    client = litehtml::position(0, 0, static_cast<int>(viewport_.width), static_cast<int>(viewport_.height));
  }

  std::shared_ptr<litehtml::element> create_element(const litehtml::tchar_t*, const litehtml::string_map&,
                                                    const std::shared_ptr<litehtml::document>&) override {
    // Null tells litehtml to build its own element for the tag.
    return nullptr;
  }

  void get_media_features(litehtml::media_features& media) const override {
    media.type = litehtml::media_type_screen;
    // Media queries see the viewport as the whole device, so width and device-width conditions
    // give the same answer.
    media.width = media.device_width = static_cast<int>(viewport_.width);
    media.height = media.device_height = static_cast<int>(viewport_.height);
    media.color = 8;
    media.color_index = 0;
    media.monochrome = 0;
    media.resolution = 96;
  }

  void get_language(litehtml::tstring& language, litehtml::tstring& culture) const override {
    language = "zh";
    culture = "zh-CN";
  }

 private:
  // The clips litehtml asked for (overflow) on every drawing call.
  struct Clipped {
    // A guard for one drawing call: it saves the state, then narrows the clip by each rectangle in
    // turn, so that drawing is confined to where they all overlap. The context must be set, and
    // must stay the same until the guard is destroyed.
    explicit Clipped(Container& c) : container(c) {
      container.context_->saveGState();
      for (const Rect& r : container.clips_) container.context_->clipToRect(r);
    }
    // Restoring here covers the early returns too, and also drops the colours and line widths set
    // during the call.
    ~Clipped() { container.context_->restoreGState(); }
    Container& container;
  };

  // Turns a handle from create_font() back into its object. Handle 0 gets a 16 pixel default font,
  // built on first use; any other value must come from this container's create_font().
  const FontHandle& fontOf(litehtml::uint_ptr font) const {
    static const pf::NoDestructor<FontHandle> fallback(Font(kDefaultFamily, 16));
    return font ? *reinterpret_cast<const FontHandle*>(font) : *fallback;
  }

  // Makes an absolute URL out of what the page wrote, or an empty string, which callers take as
  // "nothing to load". Null, empty and blank input all end up there.
  std::string resolve(const char* src, const char* baseurl) const {
    if (!src || !*src) return {};
    std::string text = src;
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    text = text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
    // A data: URL carries its own content and needs no base, so it is returned before any parsing.
    // The scheme is compared in lower case, as "DATA:" is equally valid.
    if (lower(text.substr(0, 5)) == "data:") return text;
    // The sheet's or element's own base comes first, then the document's. If the chosen base
    // doesn't parse, the text can still stand on its own when it is absolute.
    auto base = URL::parse(baseurl && *baseurl ? baseurl : base_.c_str());
    auto url = base ? URL::parse(text, *base) : URL::parse(text);
    return url && url->isAbsolute() ? url->string() : std::string();
  }

  ImagePtr imageAt(const char* src, const char* baseurl) {
    const std::string url = resolve(src, baseurl);
    if (url.empty()) return nullptr;
    // The entry may hold no image, in which case the pointer is null; callers must check it just
    // as they do for an address that doesn't resolve.
    const PageResources::Entry& entry = page_.resources().get(url, PageResources::Kind::Image);
    return entry.image;
  }

  void roundedPath(const Rect& r, const litehtml::border_radiuses& radius) {
    const double x = r.origin.x, y = r.origin.y, w = r.size.width, h = r.size.height;
    // No radius may exceed half the shorter side, or neighbouring corners would cross: 50 on a 100
    // by 40 box becomes 20. Each corner has one radius, the larger of its two, so elliptical
    // corners come out evenly rounded.
    auto clampR = [&](int v) { return std::clamp(static_cast<double>(v), 0.0, std::min(w, h) / 2); };
    const double tl = clampR(std::max(radius.top_left_x, radius.top_left_y));
    const double tr = clampR(std::max(radius.top_right_x, radius.top_right_y));
    const double br = clampR(std::max(radius.bottom_right_x, radius.bottom_right_y));
    const double bl = clampR(std::max(radius.bottom_left_x, radius.bottom_left_y));
    // Starts a new path, replacing the current one, and goes clockwise from the top left. Each
    // corner is a quadratic curve with the box's corner as control point; a radius of 0 shrinks it
    // to a point and leaves a square corner. The caller then clips to the path or strokes it.
    context_->beginPath();
    context_->moveTo(Point(x + tl, y));
    context_->addLineTo(Point(x + w - tr, y));
    context_->addQuadCurveTo(Point(x + w, y), Point(x + w, y + tr));
    context_->addLineTo(Point(x + w, y + h - br));
    context_->addQuadCurveTo(Point(x + w, y + h), Point(x + w - br, y + h));
    context_->addLineTo(Point(x + bl, y + h));
    context_->addQuadCurveTo(Point(x, y + h), Point(x, y + h - bl));
    context_->addLineTo(Point(x, y + tl));
    context_->addQuadCurveTo(Point(x, y), Point(x + tl, y));
    context_->closePath();
  }

  // Held by reference, so the page must outlive the container.
  Page& page_;
  Size viewport_;
  std::string base_;
  BitmapContext* context_ = nullptr;
  // Owns the objects behind the handles litehtml holds; removing an entry early would leave a
  // handle dangling.
  std::vector<std::unique_ptr<FontHandle>> fonts_;
  std::vector<Rect> clips_;
  int imports_ = 0;
};

}  // namespace

litehtml::context& userAgent() {
  // Web thread only, like every layout.
  static litehtml::context* context = [] {
    // Built on the first call, so the default style sheet is parsed once and shared by later
    // layouts. It is not deleted, which keeps it valid for a document still alive at exit.
    auto* c = new litehtml::context();
    c->load_master_stylesheet(kUserAgentCSS);
    return c;
  }();
  return *context;
}

std::shared_ptr<litehtml::document_container> makeContainer(Page& page, Size viewport) {
  return std::make_shared<Container>(page, viewport);
}

void setPaintContext(litehtml::document_container& container, BitmapContext* context) {
  // The cast is unchecked, so the container must be one made by makeContainer(). Pass null once
  // painting is over, before the bitmap goes away.
  static_cast<Container&>(container).setContext(context);
}

}  // namespace pf::webview_internal

// The page's tree laid out by litehtml and painted on pf_graphics.
#include "platform/webview/WebLayout.h"

#include <libxml/tree.h>
#include <litehtml/litehtml.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/URL.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/graphics/TextMeasurer.h"
#include "platform/jsc/WebThread.h"
#include "platform/webview/WebPage.h"

namespace pf::webview_internal {

namespace {

// The attribute that carries an element's index through litehtml's parse.
constexpr const char* kNodeMark = "data-pf-node";
// Chinese text falls back to this family (installed with the build's
// packages) whatever the page asks for, so that it is never drawn as boxes.
constexpr const char* kCJKFamily = "WenQuanYi Micro Hei";
// Stands in for the generic sans-serif names, for a font list that comes out empty, and for text
// or markers that arrive without a font handle.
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

bool isElement(xmlNode* n) { return n && n->type == XML_ELEMENT_NODE; }

std::string nameOf(xmlNode* n) { return n && n->name ? reinterpret_cast<const char*>(n->name) : ""; }

// xmlGetProp hands back a heap copy that has to be freed with xmlFree. A missing attribute and an
// empty one both give an empty string, so code that must tell them apart asks xmlHasProp, as
// chosenOption does.
std::string attributeOf(xmlNode* n, const char* attr) {
  xmlChar* v = xmlGetProp(n, BAD_CAST attr);
  if (!v) return {};
  std::string out(reinterpret_cast<const char*>(v));
  xmlFree(v);
  return out;
}

// Works byte by byte. The cast to unsigned char is needed because tolower is undefined for
// negative values, which the bytes of UTF-8 text have where char is signed.
std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Appends to out instead of returning a string, so Writer can build the page in one buffer. A
// double quote is escaped only inside attribute values, where it would end the value; in text it
// falls through and is copied.
void escapeInto(std::string& out, std::string_view text, bool attribute) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"':
        if (attribute) {
          out += "&quot;";
          break;
        }
        [[fallthrough]];
      default: out += c;
    }
  }
}

// Elements that take no end tag and no content. Writer returns right after the start tag for
// these, and the match is exact, so the tag has to be in lower case.
bool isVoid(const std::string& tag) {
  static const char* const kVoid[] = {"area", "base", "br",   "col",   "embed",  "hr",    "img",
                                      "input", "link", "meta", "param", "source", "track", "wbr"};
  return std::any_of(std::begin(kVoid), std::end(kVoid), [&](const char* v) { return tag == v; });
}

// fontSize -> font-size: the CSS name of a script's style property.
std::string cssName(const std::string& property) {
  std::string out;
  for (char c : property) {
    // A capital at the very start gets a hyphen too, so WebkitTransform becomes -webkit-transform,
    // while backgroundColor becomes background-color.
    if (std::isupper(static_cast<unsigned char>(c))) {
      out += '-';
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else {
      out += c;
    }
  }
  return out;
}

// The declarations a script set through an element's `style` object.
std::string scriptStyle(const JSValue& element) {
  JSValue style = element.property("style");
  if (!style.isObject()) return {};
  const pf::Value fields = style.toValue();
  std::string out;
  for (const std::string& key : fields.keys()) {
    const pf::Value v = fields.get(key);
    // Functions, objects, null and booleans on the style object are not declarations, so they are
    // passed over; a number is written out as its text.
    if (!v.isString() && !v.isNumber()) continue;
    const std::string value = v.stringValue();
    // A value holding a semicolon or a brace could end its declaration and start others once the
    // parts are joined, so the whole property is dropped.
    if (value.empty() || value.find_first_of(";{}") != std::string::npos) continue;
    out += cssName(key) + ":" + value + ";";
  }
  return out;
}

// The tree as HTML for litehtml: what scripts changed, the fields' current
// values, each element marked with its index in `nodes`.
struct Writer {
  // Filled by PageLayout::make before element() is called, since each element's script
  // declarations are merged while its start tag is being written.
  std::map<xmlNode*, std::string> styles;  // from scripts
  std::string html;
  std::vector<xmlNode*> nodes;
  // Text a form field shows inside its box: its value (masked for a
  // password) or its placeholder.
  struct FieldText {
    std::size_t index;
    std::string text;
    bool placeholder;
  };
  std::vector<FieldText> fields;
  // Set once the element limit is reached. The loops in children() then stop, and make() gives up
  // on the layout, so the cut-off HTML is never parsed.
  bool tooMany = false;

  void element(xmlNode* n, int depth) {
    const std::string tag = nameOf(n);
    // These elements are left out with all they contain. They get no index either, so
    // PageLayout::contains answers false for them.
    if (tag.empty() || tag == "script" || tag == "noscript" || tag == "template") return;
    // Checked before the push, so nodes never grows past kMaxLayoutElements.
    if (nodes.size() >= kMaxLayoutElements) {
      tooMany = true;
      return;
    }
    // The index is the node's position in nodes, taken just before the push. The same number goes
    // into the mark attribute, and this is how a litehtml element is traced back to its xmlNode
    // after parsing.
    const std::size_t index = nodes.size();
    nodes.push_back(n);
    const std::string type = lower(attributeOf(n, "type"));
    const bool field = tag == "input";
    html += '<';
    html += tag;
    std::string style;
    for (xmlAttr* a = n->properties; a; a = a->next) {
      const std::string attr = a->name ? lower(reinterpret_cast<const char*>(a->name)) : "";
      // Script handlers such as onclick mean nothing to layout. A mark attribute already in the
      // page is dropped as well, or it would compete with the index written below and point at the
      // wrong node.
      if (attr.empty() || attr == kNodeMark || attr.rfind("on", 0) == 0) continue;
      // A field's value is shown as its content (never as markup).
      if (field && attr == "value") continue;
      std::string value = attributeOf(n, attr.c_str());
      if (attr == "style") {
        // Held back rather than written at once, because an element may carry only one style
        // attribute and the script's declarations still have to be joined to it.
        style = value;
        continue;
      }
      html += ' ';
      html += attr;
      html += "=\"";
      escapeInto(html, value, true);
      html += '"';
    }
    // The script's declarations come after the inline ones, so for the same property the script's
    // value wins: "color:red" followed by ";color:blue;" shows blue. An empty inline style just
    // leaves a leading semicolon, which CSS ignores.
    if (auto it = styles.find(n); it != styles.end()) style += ";" + it->second;
    if (!style.empty()) {
      html += " style=\"";
      escapeInto(html, style, true);
      html += '"';
    }
    // The user-agent sheet hides options except those with this attribute, so a select shows just
    // its chosen option. Outside a select selectedOption_ is null and nothing is marked.
    if (tag == "option" && selectedOption_ == n) html += " data-pf-selected=\"\"";
    html += " " + std::string(kNodeMark) + "=\"" + std::to_string(index) + "\">";
    // The remaining input types show text in their box. An input is a void element and cannot hold
    // content in the HTML, so the text is kept in fields and make() appends it after the parse.
    if (field && type != "checkbox" && type != "radio" && type != "hidden" && type != "image" && type != "file") {
      std::string value = attributeOf(n, "value");
      if (type == "password") {
        std::size_t chars = 0;
        // Counts characters, not bytes: UTF-8 continuation bytes have 10 as their top two bits and
        // are skipped. The three bytes 6E C3 A9 ("né") count as 2, so two bullets are shown.
        for (unsigned char c : value) chars += (c & 0xC0) != 0x80;
        value.clear();
        for (std::size_t i = 0; i < chars; ++i) value += "\xE2\x80\xA2";  // a bullet each
      }
      if (!value.empty()) {
        fields.push_back({index, value, false});
      } else if (std::string hint = attributeOf(n, "placeholder"); !hint.empty()) {
        // A placeholder is used only when the value is empty, and is flagged so that make() can
        // wrap it in the grey placeholder span.
        fields.push_back({index, hint, true});
      }
    }
    if (isVoid(tag)) return;
    // An element at the depth limit is still written and marked, so it has a box, but its children
    // are dropped. This also bounds the recursion between element() and children().
    if (depth < kMaxLayoutDepth) {
      // The previous choice is put back after the children, so an option is compared with the
      // choice of the select around it and the setting does not leak to later siblings.
      xmlNode* saved = selectedOption_;
      if (tag == "select") selectedOption_ = chosenOption(n);
      children(n, depth + 1, tag == "style");
      selectedOption_ = saved;
    }
    html += "</" + tag + ">";
  }

  // Writes the child nodes in document order; comments and other node types are ignored. The raw
  // flag is set for a style element, whose text HTML does not unescape, so escaping it would spoil
  // selectors such as "ul > li".
  void children(xmlNode* n, int depth, bool raw) {
    for (xmlNode* c = n->children; c && !tooMany; c = c->next) {
      if (isElement(c)) {
        element(c, depth);
      } else if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content) {
        const char* text = reinterpret_cast<const char*>(c->content);
        if (raw) {
          // Style sheet text goes as it is; only an end tag inside it is
          // broken up, so the sheet cannot close its element early.
          std::string css(text);
          // In CSS a backslash before a slash still means a slash, so the sheet keeps its meaning.
          // The replacement no longer contains the searched pair, so searching again from the same
          // position moves on to the next one.
          for (std::size_t p = 0; (p = css.find("</", p)) != std::string::npos;) css.replace(p, 2, "<\\/");
          html += css;
        } else {
          escapeInto(html, text, false);
        }
      }
    }
  }

  // The option a select shows: the last one marked selected, else the first.
  static xmlNode* chosenOption(xmlNode* select) {
    xmlNode* first = nullptr;
    xmlNode* chosen = nullptr;
    // A std::function so that the lambda can call itself for optgroup, whose options count as the
    // select's own. Other children are not searched. With no option at all the result is null.
    std::function<void(xmlNode*)> visit = [&](xmlNode* n) {
      for (xmlNode* c = n->children; c; c = c->next) {
        if (!isElement(c)) continue;
        if (nameOf(c) == "option") {
          if (!first) first = c;
          if (xmlHasProp(c, BAD_CAST "selected")) chosen = c;
        } else if (nameOf(c) == "optgroup") {
          visit(c);
        }
      }
    };
    visit(select);
    return chosen ? chosen : first;
  }

  xmlNode* selectedOption_ = nullptr;
};

// Takes both the standard and the URL alphabet, and skips padding and white space wherever they
// stand. Any other character makes the whole text invalid, while empty input gives an empty body.
std::optional<std::string> decodeBase64(std::string_view text) {
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+' || c == '-') v = 62;
    else if (c == '/' || c == '_') v = 63;
    else if (c == '=' || std::isspace(static_cast<unsigned char>(c))) continue;
    else return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    count += 6;
    // Each character adds 6 bits and a byte leaves once 8 are there. For "TWFu", T (19) and W (22)
    // give 12 bits: the top 8 are 77, "M", and 4 bits wait for the next character. Bits left at
    // the end are padding and are dropped; older bits shift out of the top of the unsigned word.
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

std::string percentDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A percent sign without two hex digits after it is kept as it stands, so "%3Cb%3E" gives
    // "<b>" and "100%" stays "100%". A plus sign is not turned into a space.
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The body of a data: URL; nullopt when it is malformed.
std::optional<std::string> dataURLBody(const std::string& url) {
  const std::size_t comma = url.find(',');
  if (comma == std::string::npos) return std::nullopt;
  // Skips the five characters of "data:", which the caller must have checked. For
  // "data:image/png;base64,AAAA" the header is "image/png;base64", and its ending decides how the
  // payload is decoded.
  const std::string header = lower(url.substr(5, comma - 5));
  const std::string_view payload = std::string_view(url).substr(comma + 1);
  if (header.size() >= 7 && header.compare(header.size() - 7, 7, ";base64") == 0) return decodeBase64(payload);
  return percentDecode(payload);
}

// Reads four bytes, most significant first, without a bounds check: the caller makes sure that at
// + 4 does not pass the end. The inner casts stop bytes of 0x80 and above from being
// sign-extended.
std::uint32_t be32(const std::string& d, std::size_t at) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(d[at])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(d[at + 1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(d[at + 2])) << 8) |
         static_cast<unsigned char>(d[at + 3]);
}

// The pixel size an image file declares, read from its header before
// anything is decoded (nullopt when it cannot be read there).
std::optional<std::pair<std::int64_t, std::int64_t>> declaredSize(const std::string& d) {
  auto byte = [&](std::size_t i) { return static_cast<std::int64_t>(static_cast<unsigned char>(d[i])); };
  // After the 8-byte signature come the first chunk's length and type, 8 bytes together, so the
  // width is at 16 and the height at 20. Hence the 24 bytes required.
  if (d.size() >= 24 && d.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0) {
    return std::pair{std::int64_t(be32(d, 16)), std::int64_t(be32(d, 20))};
  }
  // GIF stores its size low byte first: bytes 0x40 0x01 at offset 6 mean a width of 320.
  if (d.size() >= 10 && d.compare(0, 3, "GIF") == 0) {
    return std::pair{byte(6) | byte(7) << 8, byte(8) | byte(9) << 8};
  }
  if (d.size() >= 4 && byte(0) == 0xFF && byte(1) == 0xD8) {
    std::size_t i = 2;
    // Walks the JPEG segments from just after the start marker until a frame header turns up. The
    // bound keeps the reads up to i + 8 inside the data; a file that ends sooner has no known
    // size.
    while (i + 9 < d.size()) {
      if (byte(i) != 0xFF) return std::nullopt;
      const std::int64_t marker = byte(i + 1);
      const std::size_t length = static_cast<std::size_t>(byte(i + 2) << 8 | byte(i + 3));
      // Frame headers use the markers C0 to CF, except C4, C8 and CC, which carry other things.
      // The height comes before the width there, so the pair is built from offset 7 first and then
      // offset 5.
      if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
        return std::pair{byte(i + 7) << 8 | byte(i + 8), byte(i + 5) << 8 | byte(i + 6)};
      }
      // The stored length counts its own two bytes but not the two of the marker. A segment at 2
      // with length 16 puts the next one at 20. Even a length of 0 moves forward by 2, so the loop
      // ends.
      i += 2 + length;
    }
  }
  return std::nullopt;
}

// Both limits are checked before the decoder sees the data. A format whose header declaredSize
// cannot read is refused, which leaves PNG, GIF and JPEG. The URL is cut to 80 characters in the
// log because a data: URL can be very long.
ImagePtr imageFrom(const std::string& body, const std::string& url) {
  if (body.size() > kMaxImageBytes) {
    pf::logf("WebView: image %s not drawn: %zu bytes", url.substr(0, 80).c_str(), body.size());
    return nullptr;
  }
  auto size = declaredSize(body);
  if (!size || size->first <= 0 || size->second <= 0 || size->first * size->second > kMaxImagePixels) {
    pf::logf("WebView: image %s not drawn (size unknown or too large)", url.substr(0, 80).c_str());
    return nullptr;
  }
  return Image::withData(ImageData(body.begin(), body.end()));
}

}  // namespace

// ---- resources ---------------------------------------------------------------

struct PageResources::Load : net::URLConnectionDelegate {
  // Watches the alive_ token of the PageResources. Once that has expired, owner points to a
  // destroyed object, so the callbacks test it before they touch owner.
  std::weak_ptr<int> alive;
  PageResources* owner = nullptr;
  std::string url;
  Kind kind = Kind::Image;
  std::string body;
  int status = 0;
  bool over = false;
  std::size_t limit() const { return kind == Kind::Image ? kMaxImageBytes : kMaxStylesheetBytes; }
  void didReceiveResponse(net::URLConnection&, const net::URLResponse& response) override {
    status = response.statusCode();
  }
  void didReceiveData(net::URLConnection& connection, std::string_view data) override {
    if (over) return;
    if (body.size() + data.size() > limit()) {
      // Too large to use: stop reading it at once. The connection lets go
      // of this delegate when cancelled, and goes itself once finished:
      // both after this call has returned.
      over = true;
      body.clear();
      // The lambda copies what it needs instead of capturing this, because the Load may be gone
      // when the run loop gets to it. finished() erases the connection, so calling it from here
      // directly would remove the connection in the middle of its own callback.
      WebThread::shared().runLoop().perform([alive = alive, owner = owner, url = url, kind = kind] {
        if (!alive.expired()) owner->finished(url, kind, {}, false);
      });
      connection.cancel();
      return;
    }
    body.append(data);
  }
  void didFinishLoading(net::URLConnection&) override {
    // A status of 400 or more arrives as a normal finish with an error page as its body. Passing
    // false settles the entry without storing that body as an image or a style sheet.
    if (!over && !alive.expired()) owner->finished(url, kind, std::move(body), status < 400);
  }
  void didFailWithError(net::URLConnection&, const ErrorPtr&) override {
    if (!over && !alive.expired()) owner->finished(url, kind, {}, false);
  }
};

PageResources::PageResources(Page& page) : page_(page) {}

// Cancelling also runs the callbacks still held by whenSettled, so those must cope with being
// called while the resources are being destroyed.
PageResources::~PageResources() { cancel(); }

// Returns at once in each case. Data URLs, local files and refused URLs come back settled; an http
// or https URL comes back empty with done still false, and finished() fills the entry later.
// Layout code uses what is there, and whenSettled tells when a new layout would see more.
const PageResources::Entry& PageResources::get(const std::string& url, Kind kind) {
  // One entry per URL for the life of this object. A failed or still running load is found here as
  // well, so it is neither started twice nor tried again.
  auto [it, fresh] = entries_.try_emplace(url);
  if (!fresh) return it->second;
  Entry& entry = it->second;
  const std::size_t limit = kind == Kind::Image ? kMaxImageBytes : kMaxStylesheetBytes;
  // Marks the entry done even without a body, so a failure counts as an answer. The size limits
  // are applied to the decoded body here, for images inside imageFrom.
  auto settle = [&](std::optional<std::string> body) {
    entry.done = true;
    if (!body) return;
    if (kind == Kind::Image) {
      entry.image = imageFrom(*body, url);
    } else if (body->size() <= limit) {
      entry.text = std::move(*body);
    }
  };
  if (url.rfind("data:", 0) == 0) {
    // Base64 turns 3 bytes into 4 characters, so a body at the limit needs about 1.33 times the
    // limit and still fits under twice. Longer URLs are refused before memory is spent on decoding
    // them.
    settle(url.size() > limit * 2 ? std::nullopt : dataURLBody(url));
    return entry;
  }
  auto parsed = URL::parse(url);
  if (!parsed) {
    settle(std::nullopt);
    return entry;
  }
  if (parsed->isFileURL()) {
    // A server's page opens no local file.
    if (!page_.isFilePage()) {
      pf::logf("WebView: %s may not open the local file %s", page_.url().c_str(), url.c_str());
      settle(std::nullopt);
      return entry;
    }
    const std::string path = parsed->path();
    const auto bytes = FileManager::fileSize(path);
    // The size is asked for first, so that a huge file is not read into memory just to be refused.
    if (!bytes || *bytes > limit) {
      settle(std::nullopt);
      return entry;
    }
    auto data = FileManager::readFile(path);
    settle(data ? std::optional<std::string>(std::string(data->begin(), data->end())) : std::nullopt);
    return entry;
  }
  const std::string scheme = parsed->scheme();
  if (scheme != "http" && scheme != "https") {
    settle(std::nullopt);
    return entry;
  }
  auto load = std::make_shared<Load>();
  load->alive = alive_;
  load->owner = this;
  load->url = url;
  load->kind = kind;
  auto connection = net::URLConnection::create(net::URLRequest(*parsed), load);
  // Recorded before the start, because finished() removes this record and uses the emptiness of
  // loading_ to decide whether the page has settled.
  loading_[url] = connection;
  connection->scheduleInRunLoop(WebThread::shared().runLoop());
  connection->start();
  return entry;
}

// Ends one load, whether it worked or not. When ok is false the entry is done but stays empty, so
// the page is laid out without that resource instead of waiting for it.
void PageResources::finished(const std::string& url, Kind kind, std::string body, bool ok) {
  loading_.erase(url);
  Entry& entry = entries_[url];
  entry.done = true;
  if (ok && kind == Kind::Image) entry.image = imageFrom(body, url);
  if (ok && kind == Kind::Text) entry.text = std::move(body);
  if (!loading_.empty()) return;
  // The list is moved out before the calls, since a callback may lay the page out again, start new
  // loads and register new waiters. Those go into a fresh list and wait for the next time loading_
  // becomes empty.
  auto waiting = std::move(waiting_);
  waiting_.clear();
  for (auto& done : waiting) done();
}

// Waits for all running loads together, not for one URL. With nothing loading the callback runs
// right here, before the call returns, so the caller must be ready for that.
void PageResources::whenSettled(std::function<void()> done) {
  if (loading_.empty()) return done();
  waiting_.push_back(std::move(done));
}

void PageResources::cancel() {
  // Both containers are emptied before anything outside is called, so a callback that comes back
  // into this object finds no cancelled connection and no waiter that is about to run.
  auto loading = std::move(loading_);
  loading_.clear();
  for (auto& [url, connection] : loading) {
    connection->cancel();
    entries_[url].done = true;
  }
  auto waiting = std::move(waiting_);
  waiting_.clear();
  for (auto& done : waiting) done();
}

// ---- the document container ------------------------------------------------

namespace {

// What a litehtml font handle points to. The two decoration flags travel with the font because
// litehtml passes them when it creates the font, not when it draws text.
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
  std::string out;
  std::string list = faceName ? faceName : "";
  std::size_t pos = 0;
  // Runs once per comma-separated name, and once for an empty list. With "Arial", sans-serif the
  // first turn gives Arial, the second maps to DejaVu Sans, and the result is "Arial, DejaVu Sans,
  // WenQuanYi Micro Hei".
  while (pos <= list.size()) {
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

class Container final : public litehtml::document_container {
 public:
  Container(Page& page, Size viewport) : page_(page), viewport_(viewport) {
    base_ = page.url();
  }
  ~Container() = default;

  // Drawing calls do nothing while this is null, which is the state outside PageLayout::paint.
  // Measuring text and looking up images work without it.
  void setContext(BitmapContext* context) { context_ = context; }

  litehtml::uint_ptr create_font(const litehtml::tchar_t* faceName, int size, int weight,
                                 litehtml::font_style italic, unsigned int decoration,
                                 litehtml::font_metrics* fm) override {
    auto handle = std::make_unique<FontHandle>();
    std::string name = families(faceName);
    const bool bold = weight >= 600;
    const bool slanted = italic == litehtml::fontStyleItalic;
    // The style is a suffix on the whole family list, after the Chinese fallback: bold Arial
    // becomes "Arial, WenQuanYi Micro Hei-Bold". A weight of 600 or more counts as bold; there are
    // no steps in between.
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
      const double ascent = handle->font.ascender();
      const double descent = -handle->font.descender();
      // litehtml lays out in whole pixels, so both parts are rounded up and glyphs are not cut
      // off. The height is the sum of the rounded parts, which keeps the three numbers consistent:
      // 14.2 and 3.6 give 15, 4 and 19.
      fm->ascent = static_cast<int>(std::ceil(ascent));
      fm->descent = static_cast<int>(std::ceil(descent));
      fm->height = fm->ascent + fm->descent;
      fm->x_height = static_cast<int>(std::lround(ascent * 0.53));
      // With underlined or struck text the spaces must be drawn too, or the line would break
      // between words.
      fm->draw_spaces = slanted || decoration != 0;
    }
    // The handle is the object's address. fonts_ holds pointers, so a growing vector does not move
    // the objects, and handles stay valid until the container is destroyed.
    auto id = reinterpret_cast<litehtml::uint_ptr>(handle.get());
    fonts_.push_back(std::move(handle));
    return id;
  }
  void delete_font(litehtml::uint_ptr) override {}  // all go with the layout

  int text_width(const litehtml::tchar_t* text, litehtml::uint_ptr font) override {
    TextAttributes attrs;
    attrs.font = fontOf(font).font;
    // Rounded up, so the room litehtml reserves is not narrower than the text that is drawn there.
    return static_cast<int>(std::ceil(measureText(text, attrs).width));
  }

  void draw_text(litehtml::uint_ptr, const litehtml::tchar_t* text, litehtml::uint_ptr font,
                 litehtml::web_color color, const litehtml::position& pos) override {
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
      // The strike is drawn as a thin box 55% down the text's height. Its thickness is a
      // fourteenth of the font size but at least one pixel: 2 at size 28, 1 at size 13.
      context_->fillRect(Rect(pos.x, pos.y + pos.height * 0.55, pos.width, std::max(1.0, f.font.size / 14)));
    }
  }

  // At 96 pixels and 72 points to the inch a point is 4/3 pixel, so 12pt gives 16.
  int pt_to_px(int pt) const override { return static_cast<int>(std::lround(pt * 4.0 / 3.0)); }
  int get_default_font_size() const override { return 16; }
  const litehtml::tchar_t* get_default_font_name() const override { return kDefaultFamily; }

  void draw_list_marker(litehtml::uint_ptr, const litehtml::list_marker& marker) override {
    if (!context_) return;
    Clipped clipped(*this);
    if (!marker.image.empty()) {
      // An image that is not loaded or was refused falls through to the marker's ordinary shape or
      // number.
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
    const int index = std::max(marker.index, 1);
    if (marker.marker_type == litehtml::list_style_type_lower_alpha ||
        marker.marker_type == litehtml::list_style_type_lower_latin ||
        marker.marker_type == litehtml::list_style_type_upper_alpha ||
        marker.marker_type == litehtml::list_style_type_upper_latin) {
      const bool upper = marker.marker_type == litehtml::list_style_type_upper_alpha ||
                         marker.marker_type == litehtml::list_style_type_upper_latin;
      // Counts in letters without a zero, hence the n - 1. For 28 the first turn gives b (27 % 26
      // = 1) and leaves 1, the second gives a, so the label is "ab"; 26 gives "z" and 27 gives
      // "aa". List styles without a case of their own, such as Roman numerals, get decimal
      // numbers.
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
    const double baselineTop = box.origin.y + box.size.height - attrs.font.ascender();
    context_->drawText(label, Point(box.origin.x + box.size.width - size.width, baselineTop), attrs);
  }

  void load_image(const litehtml::tchar_t* src, const litehtml::tchar_t* baseurl, bool) override {
    const std::string url = resolve(src, baseurl);
    // The entry is ignored here; the call is made to start the load while the page is being
    // parsed, so that the image is ready or on its way when its size is asked for.
    if (!url.empty()) page_.resources().get(url, PageResources::Kind::Image);
  }

  void get_image_size(const litehtml::tchar_t* src, const litehtml::tchar_t* baseurl, litehtml::size& sz) override {
    ImagePtr image = imageAt(src, baseurl);
    if (!image) {
      // An image that has not arrived takes no room. render() runs once per layout, so the real
      // size shows only in a new layout made after the load.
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
    context_->saveGState();
    // The clip path keeps both the colour and the image inside the rounded corners. The state
    // saved just above is restored at the end, so the clip does not reach the next drawing call.
    roundedPath(clip, bg.border_radius);
    context_->clip();
    if (bg.color.alpha > 0) {
      context_->setFillColor(colorOf(bg.color));
      context_->fillRect(clip);
    }
    ImagePtr image = bg.image.empty() ? nullptr : imageAt(bg.image.c_str(), bg.baseurl.c_str());
    const double w = bg.image_size.width;
    const double h = bg.image_size.height;
    // Besides having nothing to show, a tile under one pixel would make the loops below crawl, or
    // never advance at size 0.
    if (image && w >= 1 && h >= 1) {
      const bool repeatX = bg.repeat == litehtml::background_repeat_repeat ||
                           bg.repeat == litehtml::background_repeat_repeat_x;
      const bool repeatY = bg.repeat == litehtml::background_repeat_repeat ||
                           bg.repeat == litehtml::background_repeat_repeat_y;
      double x0 = bg.position_x;
      double y0 = bg.position_y;
      // Moves the start back by whole tiles until it lies on the clip's left edge or less than one
      // tile before it. With the clip at 0 and tiles 10 wide, 25 becomes -5 (three tiles back),
      // and -25 also becomes -5 (two tiles forward).
      if (repeatX) x0 -= std::ceil((x0 - clip.origin.x) / w) * w;
      if (repeatY) y0 -= std::ceil((y0 - clip.origin.y) / h) * h;
      // Without repetition the end is one pixel after the start, and since a tile is at least one
      // pixel wide the loop runs exactly once.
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
    auto visible = [](const litehtml::border& b) {
      return b.width > 0 && b.style != litehtml::border_style_none && b.style != litehtml::border_style_hidden;
    };
    const litehtml::border_radiuses& r = borders.radius;
    const bool rounded = r.top_left_x || r.top_left_y || r.top_right_x || r.top_right_y || r.bottom_left_x ||
                         r.bottom_left_y || r.bottom_right_x || r.bottom_right_y;
    if (rounded && visible(borders.top)) {
      // Rounded corners: one stroke of the top border's width and colour.
      const double w = borders.top.width;
      context_->saveGState();
      context_->setStrokeColor(colorOf(borders.top.color));
      context_->setLineWidth(w);
      // A stroke lies half on each side of its path, so the path is moved in by half the width.
      // With a width of 2 and a box from 0 to 100 the path runs from 1 to 99 and the stroke fills
      // 0 to 2 at the edge.
      roundedPath(Rect(box.origin.x + w / 2, box.origin.y + w / 2, box.size.width - w, box.size.height - w), r);
      context_->strokePath();
      context_->restoreGState();
      return;
    }
    // Each side carries a filled box for solid lines and a centre line for dashed ones. The
    // reference is good only during this call, as borders belongs to litehtml.
    struct Side {
      const litehtml::border& border;
      Rect rect;
      Point from, to;
    };
    const double l = borders.left.width, t = borders.top.width, rt = borders.right.width,
                 b = borders.bottom.width;
    const double x = box.origin.x, y = box.origin.y, w = box.size.width, h = box.size.height;
    const Side sides[] = {
        {borders.top, Rect(x, y, w, t), Point(x, y + t / 2), Point(x + w, y + t / 2)},
        {borders.bottom, Rect(x, y + h - b, w, b), Point(x, y + h - b / 2), Point(x + w, y + h - b / 2)},
        {borders.left, Rect(x, y, l, h), Point(x + l / 2, y), Point(x + l / 2, y + h)},
        {borders.right, Rect(x + w - rt, y, rt, h), Point(x + w - rt / 2, y), Point(x + w - rt / 2, y + h)},
    };
    // The order matters at the corners: left and right span the full height and are painted last,
    // so they cover the ends of the top and bottom borders.
    for (const Side& side : sides) {
      if (!visible(side.border)) continue;
      const Color color = colorOf(side.border.color);
      if (side.border.style == litehtml::border_style_dashed || side.border.style == litehtml::border_style_dotted) {
        const double width = side.border.width;
        context_->saveGState();
        context_->setStrokeColor(color);
        context_->setLineWidth(width);
        // Lengths follow the border's width: at width 2, dots are 2 on and 2 off, dashes 6 on and
        // 6 off. Styles other than these two are painted as a solid box below.
        context_->setLineDash(0, side.border.style == litehtml::border_style_dotted
                                     ? std::vector<double>{width, width}
                                     : std::vector<double>{width * 3, width * 3});
        context_->strokeLineSegments({side.from, side.to});
        context_->restoreGState();
      } else {
        context_->setFillColor(color);
        context_->fillRect(side.rect);
      }
    }
  }

  void set_caption(const litehtml::tchar_t*) override {}
  void set_base_url(const litehtml::tchar_t* base) override {
    if (!base) return;
    // The new base may itself be relative, so it is resolved against the current one. A base that
    // does not give an absolute URL is ignored and the page's own URL stays in force.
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
      const auto u = static_cast<unsigned char>(c);
      if (tt == litehtml::text_transform_uppercase && u < 0x80) c = static_cast<char>(std::toupper(u));
      if (tt == litehtml::text_transform_lowercase && u < 0x80) c = static_cast<char>(std::tolower(u));
      if (tt == litehtml::text_transform_capitalize && wordStart && u < 0x80) c = static_cast<char>(std::toupper(u));
      // Only white space starts a new word, so capitalizing "well-known fact" gives "Well-known
      // Fact".
      wordStart = std::isspace(u) != 0;
    }
  }

  void import_css(litehtml::tstring& text, const litehtml::tstring& url, litehtml::tstring& baseurl) override {
    text.clear();
    // Counts across the whole layout, nested imports included, so sheets that import each other
    // come to an end. Past the limit the sheet is simply empty.
    if (++imports_ > kMaxImports) return;
    const std::string resolved = resolve(url.c_str(), baseurl.empty() ? nullptr : baseurl.c_str());
    if (resolved.empty()) return;
    const PageResources::Entry& entry = page_.resources().get(resolved, PageResources::Kind::Text);
    // Still empty while the sheet is loading; the rules then apply only in a layout made after the
    // load has finished.
    text = entry.text;
    // Hands the sheet's own address back to litehtml, so that relative URLs inside the sheet are
    // resolved against the sheet and not against the page.
    baseurl = resolved;
  }

  void set_clip(const litehtml::position& pos, const litehtml::border_radiuses&, bool, bool) override {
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
    // Null tells litehtml to create its own element for the tag.
    return nullptr;
  }

  void get_media_features(litehtml::media_features& media) const override {
    // What the page's media queries are tested against. The viewport stands for the device as
    // well, so width and device-width queries give the same answer.
    media.type = litehtml::media_type_screen;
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
    // Saves the state and applies the clips one inside the other, so drawing is limited to their
    // intersection; the destructor undoes it all. It uses context_ directly, so drawing methods
    // return on a null context before they create one.
    explicit Clipped(Container& c) : container(c) {
      container.context_->saveGState();
      for (const Rect& r : container.clips_) container.context_->clipToRect(r);
    }
    ~Clipped() { container.context_->restoreGState(); }
    Container& container;
  };

  const FontHandle& fontOf(litehtml::uint_ptr font) const {
    static const FontHandle fallback{Font(kDefaultFamily, 16)};
    return font ? *reinterpret_cast<const FontHandle*>(font) : fallback;
  }

  // Gives an absolute URL, or an empty string when there is none, which callers take as nothing to
  // load. data: URLs need no base and are returned as they are. A missing or empty baseurl means
  // the page's base.
  std::string resolve(const char* src, const char* baseurl) const {
    if (!src || !*src) return {};
    std::string text = src;
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    text = text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
    if (lower(text.substr(0, 5)) == "data:") return text;
    auto base = URL::parse(baseurl && *baseurl ? baseurl : base_.c_str());
    auto url = base ? URL::parse(text, *base) : URL::parse(text);
    return url && url->isAbsolute() ? url->string() : std::string();
  }

  ImagePtr imageAt(const char* src, const char* baseurl) {
    const std::string url = resolve(src, baseurl);
    if (url.empty()) return nullptr;
    const PageResources::Entry& entry = page_.resources().get(url, PageResources::Kind::Image);
    return entry.image;
  }

  void roundedPath(const Rect& r, const litehtml::border_radiuses& radius) {
    const double x = r.origin.x, y = r.origin.y, w = r.size.width, h = r.size.height;
    // Limits a corner to half the shorter side, so that two corners on one side cannot overlap: a
    // radius of 30 on a 100 by 20 box becomes 10. An elliptical corner is reduced to its larger
    // radius.
    auto clampR = [&](int v) { return std::clamp(static_cast<double>(v), 0.0, std::min(w, h) / 2); };
    const double tl = clampR(std::max(radius.top_left_x, radius.top_left_y));
    const double tr = clampR(std::max(radius.top_right_x, radius.top_right_y));
    const double br = clampR(std::max(radius.bottom_right_x, radius.bottom_right_y));
    const double bl = clampR(std::max(radius.bottom_left_x, radius.bottom_left_y));
    // Goes clockwise from the end of the top left corner, with the box's corner as the control
    // point of each curve. It leaves the path open for the caller to clip to or stroke.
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

  Page& page_;
  Size viewport_;
  std::string base_;
  BitmapContext* context_ = nullptr;
  std::vector<std::unique_ptr<FontHandle>> fonts_;
  std::vector<Rect> clips_;
  int imports_ = 0;
};

litehtml::context& userAgent() {
  // Web thread only, like every layout.
  static litehtml::context* context = [] {
    auto* c = new litehtml::context();
    c->load_master_stylesheet(kUserAgentCSS);
    return c;
  }();
  return *context;
}

}  // namespace

// ---- the layout ---------------------------------------------------------------

struct PageLayout::Impl {
  explicit Impl(Page& page, Size viewport) : container(page, viewport) {}
  // Declared before the document, which keeps a pointer to it. Members are destroyed in reverse
  // order, so the container is the last of the two to go.
  Container container;
  litehtml::document::ptr document;
  // Plain pointers into the page's own tree, which this object does not keep alive. A layout must
  // not be used once those nodes have been freed.
  std::vector<xmlNode*> nodes;
  std::map<xmlNode*, litehtml::element::ptr> elements;
  int width = 0;
  int height = 0;
};

PageLayout::PageLayout(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PageLayout::~PageLayout() {
  // The document first: it may still hand fonts back to the container.
  if (impl_) impl_->document.reset();
}

std::unique_ptr<PageLayout> PageLayout::make(Page& page, Size viewport, std::string* failure) {
  auto fail = [&](std::string why) -> std::unique_ptr<PageLayout> {
    if (failure) *failure = std::move(why);
    return nullptr;
  };
  Document* document = page.document();
  if (!document || !document->root()) return fail("no page");
  // Written as negated comparisons so that a NaN size is refused as well; a plain "less than 1"
  // test would let it through.
  if (!(viewport.width >= 1) || !(viewport.height >= 1)) return fail("no room to lay the page out");
  Writer writer;
  for (const auto& [node, object] : page.elementObjects()) {
    if (std::string style = scriptStyle(object); !style.empty()) writer.styles.emplace(node, std::move(style));
  }
  writer.html = "<!DOCTYPE html>";
  writer.element(document->root(), 0);
  if (writer.tooMany) return fail("more than " + std::to_string(kMaxLayoutElements) + " elements");

  auto impl = std::make_unique<Impl>(page, viewport);
  // Taken over before the parse, because the marks that litehtml reads are indexes into this
  // vector.
  impl->nodes = std::move(writer.nodes);
  impl->document = litehtml::document::createFromUTF8(writer.html.c_str(), &impl->container, &userAgent());
  if (!impl->document || !impl->document->root()) return fail("the page could not be parsed");
  // Every marked element, and the fields' shown text as their content.
  std::vector<litehtml::element::ptr> stack{impl->document->root()};
  while (!stack.empty()) {
    litehtml::element::ptr el = stack.back();
    stack.pop_back();
    if (const char* mark = el->get_attr(kNodeMark)) {
      // The mark is parsed back into the index that Writer gave. Elements without a mark were
      // added by litehtml's parser and are skipped, but their children are still searched.
      const std::size_t index = std::strtoul(mark, nullptr, 10);
      if (index < impl->nodes.size()) impl->elements.emplace(impl->nodes[index], el);
    }
    for (std::size_t i = 0; i < el->get_children_count(); ++i) stack.push_back(el->get_child(static_cast<int>(i)));
  }
  for (const Writer::FieldText& field : writer.fields) {
    auto it = impl->elements.find(impl->nodes[field.index]);
    // The parser may have left an element out, and then there is no box to put the text in.
    if (it == impl->elements.end()) continue;
    std::string markup;
    if (field.placeholder) markup = "<span class=\"pf-placeholder\">";
    // The user's text is escaped, so a value like "<b>" shows as those three characters. Only the
    // placeholder span around it is real markup.
    escapeInto(markup, field.text, false);
    if (field.placeholder) markup += "</span>";
    impl->document->append_children_from_utf8(*it->second, markup.c_str());
  }
  impl->width = static_cast<int>(viewport.width);
  // Has to follow the appended field texts, as it computes all the positions that boxOf, elementAt
  // and paint rely on.
  impl->document->render(impl->width);
  impl->height = impl->document->height();
  return std::unique_ptr<PageLayout>(new PageLayout(std::move(impl)));
}

// Gives the border box in page coordinates. Nothing is returned for a node that was not laid out
// or that is hidden, by itself or through an ancestor.
std::optional<Rect> PageLayout::boxOf(xmlNode* node) const {
  auto it = impl_->elements.find(node);
  if (it == impl_->elements.end()) return std::nullopt;
  const litehtml::element::ptr& el = it->second;
  // Inside a hidden element nothing is shown, whatever its own display.
  for (litehtml::element::ptr e = el; e; e = e->parent()) {
    if (!e->is_visible()) return std::nullopt;
  }
  if (el->get_display() == litehtml::display_inline) {
    litehtml::position::vector boxes;
    el->get_inline_boxes(boxes);
    if (!boxes.empty()) {
      // An inline element that wraps has one box per line, and the result is the rectangle around
      // them. Boxes at x 50 to 100, y 0 to 20 and x 0 to 30, y 20 to 40 give a rectangle at 0, 0
      // of 100 by 40.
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
  litehtml::position box = el->get_placement();
  // The placement is the content box, so padding and then borders are added around it. Content at
  // 10, 10 of 100 by 20 with 5 of padding and a border of 1 gives 4, 4 and 112 by 32.
  box += el->get_paddings();
  box += el->get_borders();
  return Rect(box.x, box.y, box.width, box.height);
}

// Tells whether the node took part in the layout, not whether it can be seen: a hidden element may
// be in the map while boxOf gives nothing for it.
bool PageLayout::contains(xmlNode* node) const { return impl_->elements.count(node) != 0; }

xmlNode* PageLayout::elementAt(Point point) const {
  // Floor rather than a cast, which would round towards zero and pull a point at -0.5 onto the
  // page's first pixel.
  const int x = static_cast<int>(std::floor(point.x));
  const int y = static_cast<int>(std::floor(point.y));
  litehtml::element::ptr root = impl_->document->root();
  litehtml::element::ptr el = root ? root->get_element_by_point(x, y, x, y) : nullptr;
  // The hit may be text or an element that litehtml or a field's content added, none of which
  // carry a mark. Climbing leads to the nearest element that came from the page, so a click on a
  // field's text finds the input.
  for (; el; el = el->parent()) {
    const char* mark = el->get_attr(kNodeMark);
    if (!mark) continue;
    const std::size_t index = std::strtoul(mark, nullptr, 10);
    if (index < impl_->nodes.size()) return impl_->nodes[index];
  }
  return nullptr;
}

// The width is the viewport's, even when some content sticks out to the right; the height is what
// litehtml computed for the content.
Size PageLayout::contentSize() const { return Size(impl_->width, impl_->height); }

void PageLayout::paint(BitmapContext& context, const Rect& visible) {
  // Set just for this call, because the drawing callbacks use the container's pointer and not the
  // handle litehtml passes along. Clearing it afterwards keeps a later callback from drawing on a
  // context that may be gone.
  impl_->container.setContext(&context);
  const litehtml::position clip(0, 0, static_cast<int>(std::ceil(visible.size.width)),
                                static_cast<int>(std::ceil(visible.size.height)));
  // Shifts the page so that the visible area's corner lands on the context's origin: with an
  // origin at y 300, content at 320 is drawn at 20. The clip is therefore given from 0, 0 in the
  // context's own coordinates.
  impl_->document->draw(reinterpret_cast<litehtml::uint_ptr>(&context), -static_cast<int>(visible.origin.x),
                        -static_cast<int>(visible.origin.y), &clip);
  impl_->container.setContext(nullptr);
}

}  // namespace pf::webview_internal

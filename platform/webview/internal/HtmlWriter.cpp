// The page's tree written out as HTML for litehtml, and the decoders of
// what a page loads inline (data: URLs) or draws (image headers).
#include <libxml/tree.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <iterator>

#include "platform/foundation/Base64.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/XMLEscaping.h"
#include "platform/jsc/JSValue.h"
#include "platform/webview/WebLayout.h"
#include "platform/webview/internal/LayoutParts.h"

namespace pf::webview_internal {

namespace {

bool isElement(xmlNode* n) { return n && n->type == XML_ELEMENT_NODE; }

std::string nameOf(xmlNode* n) { return n && n->name ? reinterpret_cast<const char*>(n->name) : ""; }

std::string attributeOf(xmlNode* n, const char* attr) {
  // xmlGetProp() returns a copy that the caller must release with xmlFree(), hence the detour
  // through a string. A missing attribute and an empty one both come back as "".
  xmlChar* v = xmlGetProp(n, BAD_CAST attr);
  if (!v) return {};
  std::string out(reinterpret_cast<const char*>(v));
  xmlFree(v);
  return out;
}

bool isVoid(const std::string& tag) {
  // Elements that HTML writes without an end tag; element() stops after their start tag and does
  // not visit children.
  static const char* const kVoid[] = {"area", "base", "br",   "col",   "embed",  "hr",    "img",
                                      "input", "link", "meta", "param", "source", "track", "wbr"};
  return std::any_of(std::begin(kVoid), std::end(kVoid), [&](const char* v) { return tag == v; });
}

// fontSize -> font-size: the CSS name of a script's style property.
std::string cssName(const std::string& property) {
  std::string out;
  for (char c : property) {
    // Each capital becomes a hyphen and its small letter, so a leading capital gives the hyphen of
    // a vendor prefix: WebkitTransform becomes -webkit-transform.
    if (std::isupper(static_cast<unsigned char>(c))) {
      out += '-';
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else {
      out += c;
    }
  }
  return out;
}

// The Base64 of a data: URL: either alphabet (even mixed), blanks and "="
// skipped wherever they stand; any other character spoils the URL.
std::optional<std::string> decodeBase64(std::string_view text) {
  std::string letters;
  letters.reserve(text.size());
  for (char c : text) {
    // Maps the URL-safe letters to the standard ones before the test, so "A-B_" is collected as
    // "A+B/".
    if (c == '-') c = '+';
    if (c == '_') c = '/';
    if (pf::base64::isAlphabetCharacter(c)) {
      letters += c;
    } else if (c != '=' && !std::isspace(static_cast<unsigned char>(c))) {
      return std::nullopt;
    }
  }
  const pf::Data bytes = pf::base64::decodeLenient(letters);
  return std::string(bytes.begin(), bytes.end());
}

std::string percentDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A "%" counts as an escape only with two hex digits after it; otherwise it is kept, so "100%"
    // stays as it is and "a%20b" becomes "a b". The digit test also keeps stoi() from throwing.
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

std::uint32_t be32(const std::string& d, std::size_t at) {
  // Reads four bytes, highest first; the caller must have checked that they exist. Going through
  // unsigned char keeps a byte of 0x80 or more from being sign-extended over the others.
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(d[at])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(d[at + 1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(d[at + 2])) << 8) |
         static_cast<unsigned char>(d[at + 3]);
}

// The pixel size an image file declares, read from its header before
// anything is decoded (nullopt when it cannot be read there).
std::optional<std::pair<std::int64_t, std::int64_t>> declaredSize(const std::string& d) {
  auto byte = [&](std::size_t i) { return static_cast<std::int64_t>(static_cast<unsigned char>(d[i])); };
  // A PNG starts with its IHDR chunk, which puts the width at byte 16 and the height at byte 20,
  // so 24 bytes are enough.
  if (d.size() >= 24 && d.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0) {
    return std::pair{std::int64_t(be32(d, 16)), std::int64_t(be32(d, 20))};
  }
  if (d.size() >= 10 && d.compare(0, 3, "GIF") == 0) {
    // GIF stores the low byte first: 0x40 0x01 is 0x0140, a width of 320.
    return std::pair{byte(6) | byte(7) << 8, byte(8) | byte(9) << 8};
  }
  if (d.size() >= 4 && byte(0) == 0xFF && byte(1) == 0xD8) {
    std::size_t i = 2;
    // Walks the JPEG segments up to the frame header. The bound covers the furthest byte read, i +
    // 8.
    while (i + 9 < d.size()) {
      if (byte(i) != 0xFF) return std::nullopt;
      const std::int64_t marker = byte(i + 1);
      const std::size_t length = static_cast<std::size_t>(byte(i + 2) << 8 | byte(i + 3));
      // Markers C0 to CF start a frame, except C4, C8 and CC, which serve other purposes. A frame
      // header gives the height before the width, so the two are swapped here.
      if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
        return std::pair{byte(i + 7) << 8 | byte(i + 8), byte(i + 5) << 8 | byte(i + 6)};
      }
      // The length counts its own two bytes but not the marker's two: a segment at 2 with length
      // 16 is followed by one at 20.
      i += 2 + length;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string lower(std::string s) {
  // tolower() is undefined for negative values, so bytes above 0x7F must pass through unsigned
  // char.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

void escapeInto(std::string& out, std::string_view text, bool attribute) {
  if (attribute) {
    pf::xml::appendEscapedAttribute(out, text);
  } else {
    pf::xml::appendEscapedText(out, text);
  }
}

std::string scriptStyle(const JSValue& element) {
  JSValue style = element.property("style");
  if (!style.isObject()) return {};
  const pf::Value fields = style.toValue();
  std::string out;
  for (const std::string& key : fields.keys()) {
    const pf::Value v = fields.get(key);
    if (!v.isString() && !v.isNumber()) continue;
    const std::string value = v.stringValue();
    // A value holding ";" or a brace could end its declaration and begin another, so it is
    // dropped. A fontSize of "12px" with an empty color gives just "font-size:12px;".
    if (value.empty() || value.find_first_of(";{}") != std::string::npos) continue;
    out += cssName(key) + ":" + value + ";";
  }
  return out;
}

// Writes one element with its subtree. Its position in nodes is also written as the kNodeMark
// attribute, which ties a laid-out element back to its tree node, so nodes must keep this order.
void Writer::element(xmlNode* n, int depth) {
  const std::string tag = nameOf(n);
  if (tag.empty() || tag == "script" || tag == "noscript" || tag == "template") return;
  if (nodes.size() >= kMaxLayoutElements) {
    // The flag also stops the loops in children(), while the elements already open still get their
    // end tags.
    tooMany = true;
    return;
  }
  const std::size_t index = nodes.size();
  nodes.push_back(n);
  const std::string type = lower(attributeOf(n, "type"));
  const bool field = tag == "input";
  html += '<';
  html += tag;
  std::string style;
  for (xmlAttr* a = n->properties; a; a = a->next) {
    const std::string attr = a->name ? lower(reinterpret_cast<const char*>(a->name)) : "";
    // A mark already in the tree is left out, since this writer adds its own below and two would
    // conflict. Event handlers play no part in layout.
    if (attr.empty() || attr == kNodeMark || attr.rfind("on", 0) == 0) continue;
    // A field's value is shown as its content (never as markup).
    if (field && attr == "value") continue;
    std::string value = attributeOf(n, attr.c_str());
    if (attr == "style") {
      style = value;
      continue;
    }
    html += ' ';
    html += attr;
    html += "=\"";
    escapeInto(html, value, true);
    html += '"';
  }
  // The script's declarations follow those of the attribute because the later of two equal
  // declarations wins: "color:red" and "color:blue;" join as "color:red;color:blue;", which shows
  // blue.
  if (auto it = styles.find(n); it != styles.end()) style += ";" + it->second;
  if (!style.empty()) {
    html += " style=\"";
    escapeInto(html, style, true);
    html += '"';
  }
  // The default style sheet hides options except those with this attribute, so a select shows its
  // chosen option alone.
  if (tag == "option" && selectedOption_ == n) html += " data-pf-selected=\"\"";
  html += " " + std::string(kNodeMark) + "=\"" + std::to_string(index) + "\">";
  if (field && type != "checkbox" && type != "radio" && type != "hidden" && type != "image" && type != "file") {
    std::string value = attributeOf(n, "value");
    if (type == "password") {
      std::size_t chars = 0;
      // Counts characters, not bytes, by skipping UTF-8 continuation bytes (binary 10xxxxxx): "é1"
      // is three bytes and gets two bullets.
      for (unsigned char c : value) chars += (c & 0xC0) != 0x80;
      value.clear();
      for (std::size_t i = 0; i < chars; ++i) value += "\xE2\x80\xA2";  // a bullet each
    }
    if (!value.empty()) {
      // The text is recorded under the node's index and kept out of the HTML. The last member
      // marks a placeholder, used when the value is empty.
      fields.push_back({index, value, false});
    } else if (std::string hint = attributeOf(n, "placeholder"); !hint.empty()) {
      fields.push_back({index, hint, true});
    }
  }
  if (isVoid(tag)) return;
  // Bounds the recursion on deeply nested pages: an element at the limit is still written, but
  // without its content.
  if (depth < kMaxLayoutDepth) {
    // Saved and put back so that the choice made for one select does not reach the elements after
    // it.
    xmlNode* saved = selectedOption_;
    if (tag == "select") selectedOption_ = chosenOption(n);
    children(n, depth + 1, tag == "style");
    selectedOption_ = saved;
  }
  html += "</" + tag + ">";
}

void Writer::children(xmlNode* n, int depth, bool raw) {
  // Nodes other than elements, text and CDATA, such as comments, are left out.
  for (xmlNode* c = n->children; c && !tooMany; c = c->next) {
    if (isElement(c)) {
      element(c, depth);
    } else if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content) {
      const char* text = reinterpret_cast<const char*>(c->content);
      if (raw) {
        // Style sheet text goes as it is; only an end tag inside it is
        // broken up, so the sheet cannot close its element early.
        std::string css(text);
        for (std::size_t p = 0; (p = css.find("</", p)) != std::string::npos;) css.replace(p, 2, "<\\/");
        html += css;
      } else {
        escapeInto(html, text, false);
      }
    }
  }
}

xmlNode* Writer::chosenOption(xmlNode* select) {
  xmlNode* first = nullptr;
  xmlNode* chosen = nullptr;
  std::function<void(xmlNode*)> visit = [&](xmlNode* n) {
    for (xmlNode* c = n->children; c; c = c->next) {
      if (!isElement(c)) continue;
      if (nameOf(c) == "option") {
        if (!first) first = c;
        // Each selected option replaces the one before, so the last wins. With none selected the
        // first option is taken, and a select without options gives null.
        if (xmlHasProp(c, BAD_CAST "selected")) chosen = c;
      } else if (nameOf(c) == "optgroup") {
        visit(c);
      }
    }
  };
  visit(select);
  return chosen ? chosen : first;
}

std::optional<std::string> dataURLBody(const std::string& url) {
  const std::size_t comma = url.find(',');
  if (comma == std::string::npos) return std::nullopt;
  // Skips the five characters of "data:", which the URL must start with. The media type is
  // ignored; the header matters only if it ends in ";base64", as in "text/css;base64".
  const std::string header = lower(url.substr(5, comma - 5));
  const std::string_view payload = std::string_view(url).substr(comma + 1);
  if (header.size() >= 7 && header.compare(header.size() - 7, 7, ";base64") == 0) return decodeBase64(payload);
  return percentDecode(payload);
}

ImagePtr imageFrom(const std::string& body, const std::string& url) {
  // The byte count is checked first, before the header is read or anything is decoded. The logged
  // URL is cut to 80 characters because a data: URL contains the whole image.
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

}  // namespace pf::webview_internal

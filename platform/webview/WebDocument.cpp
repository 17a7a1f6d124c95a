// The page's tree on libxml2's HTML parser, and the script objects `document`
// and its elements.
#include <libxml/HTMLparser.h>
#include <libxml/HTMLtree.h>
#include <libxml/tree.h>

#include <cstring>

#include "platform/webview/WebPage.h"

namespace pf::webview_internal {

namespace {

// Shared by whole pages and innerHTML fragments, so both parse alike: broken markup still yields a
// tree, messages are suppressed, the parser makes no network access and ignorable blank nodes are
// dropped.
constexpr int kParseOptions =
    HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET | HTML_PARSE_NOBLANKS;

bool isElement(xmlNode* n) { return n && n->type == XML_ELEMENT_NODE; }

// A null or nameless node gives an empty string, so callers can compare the result without a check
// of their own.
std::string name(xmlNode* n) { return n && n->name ? reinterpret_cast<const char*>(n->name) : ""; }

// Visits the elements from `node` on, in document order, until visit()
// answers false; answers false when it stopped.
bool walk(xmlNode* node, const std::function<bool(xmlNode*)>& visit) {
  // Covers `node` and its later siblings, while the recursion covers children. To search inside
  // one element, pass its first child. A false answer travels up through every level of the
  // recursion and ends the whole walk.
  for (xmlNode* n = node; n; n = n->next) {
    if (!isElement(n)) continue;
    if (!visit(n) || !walk(n->children, visit)) return false;
  }
  return true;
}

// One blank-free step of a selector. An empty tag or id sets no condition, and all listed classes
// must be present.
struct Compound {
  std::string tag;
  std::string id;
  std::vector<std::string> classes;
};

Compound parseSelector(const std::string& text) {
  Compound c;
  // Points at the part now being filled; '#' and '.' switch it. "LI#x.a.b" gives tag "li", id "x"
  // and classes "a" and "b".
  std::string* target = &c.tag;
  for (char ch : text) {
    if (ch == '#') {
      target = &c.id;
    } else if (ch == '.') {
      c.classes.emplace_back();
      // Taken anew after each emplace_back(), which may move the strings and leave an earlier
      // pointer dangling.
      target = &c.classes.back();
    } else if (ch != ' ') {
      // Tag names match in any case; ids and classes only as written.
      *target += target == &c.tag ? static_cast<char>(std::tolower(static_cast<unsigned char>(ch))) : ch;
    }
  }
  return c;
}

bool hasClass(xmlNode* n, const std::string& cls);

bool matches(xmlNode* n, const Compound& c) {
  bool match = (c.tag.empty() || c.tag == "*" || name(n) == c.tag) && (c.id.empty() || Document::attribute(n, "id") == c.id);
  for (const auto& cls : c.classes) match = match && hasClass(n, cls);
  return match;
}

// "a b c": the element matches c and has ancestors matching b, then a.
std::vector<Compound> parseSelectors(const std::string& text) {
  std::vector<Compound> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find_first_of(" \t\n", pos);
    if (end == std::string::npos) end = text.size();
    // Runs of blanks give empty pieces, which are skipped: "ul  li.x" becomes two steps, "ul" and
    // "li.x". Blank text gives an empty chain, which matchesChain() refuses.
    if (end > pos) out.push_back(parseSelector(text.substr(pos, end - pos)));
    pos = end + 1;
  }
  return out;
}

// Works from right to left: the last step must match the element itself, then the climb through
// the ancestors uses up the remaining steps. For "div ul li" on an li in a ul in a div, i goes
// from 2 to 1 at the ul and to 0 at the div.
bool matchesChain(xmlNode* n, const std::vector<Compound>& chain) {
  if (chain.empty() || !matches(n, chain.back())) return false;
  std::size_t i = chain.size() - 1;
  for (xmlNode* a = n->parent; a && i > 0; a = a->parent) {
    // Taking the nearest matching ancestor is enough, because steps may lie any distance apart and
    // this leaves the most ancestors for the rest. Each ancestor serves one step at most.
    if (isElement(a) && matches(a, chain[i - 1])) --i;
  }
  return i == 0;
}

// Compares whole words of the class attribute, so "btn" is not found in "btn-big".
bool hasClass(xmlNode* n, const std::string& cls) {
  std::string all = Document::attribute(n, "class");
  std::size_t pos = 0;
  while (pos < all.size()) {
    std::size_t end = all.find_first_of(" \t\n", pos);
    if (end == std::string::npos) end = all.size();
    // The `end > pos` test rejects the empty word between two blanks, so an empty class name, as
    // from "li.", matches nothing.
    if (all.compare(pos, end - pos, cls) == 0 && end > pos) return true;
    pos = end + 1;
  }
  return false;
}

}  // namespace

Document::Document(const std::string& html, const std::string& url) {
  doc_ = htmlReadMemory(html.data(), static_cast<int>(html.size()), url.c_str(), "UTF-8", kParseOptions);
  // When parsing gives no document, a minimal page takes its place so that there is still a tree;
  // 13 is the length of that literal. doc_ can still be null if this fails too, which is why
  // root() checks it.
  if (!doc_) doc_ = htmlReadMemory("<html></html>", 13, url.c_str(), "UTF-8", kParseOptions);
}

Document::~Document() {
  // Unlinked nodes first: they may use the document's name dictionary.
  for (xmlNode* n : removed_) xmlFreeNode(n);
  if (doc_) xmlFreeDoc(doc_);
}

// May be null; walk() takes that as nothing to visit.
xmlNode* Document::root() const { return doc_ ? xmlDocGetRootElement(doc_) : nullptr; }

std::vector<xmlNode*> Document::scripts() const {
  std::vector<xmlNode*> out;
  // The visitor answers true throughout, so the walk reaches the whole tree. The result is a
  // snapshot that later changes to the tree do not alter.
  walk(root(), [&](xmlNode* n) {
    if (name(n) == "script") out.push_back(n);
    return true;
  });
  return out;
}

xmlNode* Document::byId(const std::string& id) const {
  xmlNode* found = nullptr;
  walk(root(), [&](xmlNode* n) {
    if (attribute(n, "id") == id) found = n;
    // Stops at the first match, so with duplicate ids the earliest element in document order wins.
    return found == nullptr;
  });
  return found;
}

// An empty selector finds nothing. With a scope, only its descendants can be results, but
// matchesChain() climbs past the scope, so the leading steps may match the scope itself or
// elements above it. A scope without children gives an empty result and does not fall back to the
// root.
std::vector<xmlNode*> Document::select(xmlNode* scope, const std::string& selector, bool firstOnly) const {
  const std::vector<Compound> chain = parseSelectors(selector);
  std::vector<xmlNode*> out;
  // No scope: the whole document, the root element included.
  walk(scope ? scope->children : root(), [&](xmlNode* n) {
    const bool match = matchesChain(n, chain);
    if (match) out.push_back(n);
    return !(match && firstOnly);
  });
  return out;
}

// A missing attribute and an empty one both come back as an empty string; callers that must tell
// them apart use xmlHasProp(). libxml2 hands out an allocated copy, which is freed here after it
// is copied again.
std::string Document::attribute(xmlNode* node, const char* attr) {
  xmlChar* v = xmlGetProp(node, BAD_CAST attr);
  if (!v) return {};
  std::string out(reinterpret_cast<const char*>(v));
  xmlFree(v);
  return out;
}

void Document::setAttribute(xmlNode* node, const char* attr, const std::string& value) {
  xmlSetProp(node, BAD_CAST attr, BAD_CAST value.c_str());
}

// Joins the text of all descendants, without their markup. As in attribute(), the buffer from
// libxml2 is ours to free.
std::string Document::text(xmlNode* node) {
  xmlChar* v = xmlNodeGetContent(node);
  if (!v) return {};
  std::string out(reinterpret_cast<const char*>(v));
  xmlFree(v);
  return out;
}

void Document::removeChildren(xmlNode* node) {
  // Unlinking the first child moves node->children to the next one, so the loop ends when none is
  // left.
  while (xmlNode* child = node->children) {
    xmlUnlinkNode(child);
    // Kept instead of freed: script objects, listeners and running event code hold raw node
    // pointers that would otherwise dangle. The list owns these nodes until the destructor, since
    // xmlFreeDoc() no longer reaches them.
    removed_.push_back(child);
  }
}

void Document::setText(xmlNode* node, const std::string& text) {
  removeChildren(node);
  // A text node takes the characters as they are (no markup, no entities).
  xmlAddChild(node, xmlNewDocTextLen(doc_, BAD_CAST text.data(), static_cast<int>(text.size())));
}

std::string Document::innerHTML(xmlNode* node) const {
  // Unformatted: the markup as it stands, no line breaks added.
  xmlOutputBuffer* buffer = xmlAllocOutputBuffer(nullptr);
  if (!buffer) return {};
  // Writes the children one after another and leaves out the node's own tag.
  for (xmlNode* child = node->children; child; child = child->next) {
    htmlNodeDumpFormatOutput(buffer, doc_, child, "UTF-8", 0);
  }
  xmlOutputBufferFlush(buffer);
  // The content belongs to the buffer, so it must be copied before the close below frees it.
  std::string out(reinterpret_cast<const char*>(xmlOutputBufferGetContent(buffer)), xmlOutputBufferGetSize(buffer));
  xmlOutputBufferClose(buffer);
  return out;
}

void Document::setInnerHTML(xmlNode* node, const std::string& html) {
  removeChildren(node);
  // The wrapper gives the parser a complete page and puts the markup in a known place. Its div
  // comes before anything in `html`, so the first div found below is the wrapper even when the
  // markup has divs of its own.
  const std::string wrapped = "<html><body><div>" + html + "</div></body></html>";
  htmlDocPtr fragment = htmlReadMemory(wrapped.data(), static_cast<int>(wrapped.size()), nullptr, "UTF-8",
                                       kParseOptions);
  // The old children have been removed by now, so a failed parse leaves the node empty.
  if (!fragment) return;
  xmlNode* holder = nullptr;
  walk(xmlDocGetRootElement(fragment), [&](xmlNode* n) {
    if (name(n) == "div") holder = n;
    return holder == nullptr;
  });
  for (xmlNode* child = holder ? holder->children : nullptr; child; child = child->next) {
    // A deep copy made for doc_, because the originals belong to the fragment and are freed with
    // it. They stay linked there, so child->next remains valid during the loop.
    xmlAddChild(node, xmlDocCopyNode(child, doc_, 1));
  }
  xmlFreeDoc(fragment);
}

std::string Document::value(xmlNode* node) const {
  const std::string tag = name(node);
  if (tag == "textarea") return text(node);
  if (tag == "select") {
    std::vector<xmlNode*> options = select(node, "option", false);
    xmlNode* chosen = options.empty() ? nullptr : options.front();
    for (xmlNode* o : options) {
      // The first option is the default and the last one marked "selected" wins: with a, b and c,
      // where b and c are marked, the value is that of c.
      if (xmlHasProp(o, BAD_CAST "selected")) chosen = o;
    }
    if (!chosen) return {};
    // Asks whether the attribute exists, not whether it is empty: an option with value="" has the
    // empty value, while one without the attribute uses its text.
    return xmlHasProp(chosen, BAD_CAST "value") ? attribute(chosen, "value") : text(chosen);
  }
  if (tag == "option" && !xmlHasProp(node, BAD_CAST "value")) return text(node);
  return attribute(node, "value");
}

void Document::setValue(xmlNode* node, const std::string& value) {
  const std::string tag = name(node);
  if (tag == "textarea") return setText(node, value);
  if (tag == "select") {
    for (xmlNode* o : select(node, "option", false)) {
      // Options are compared by value(), so one without a value attribute matches by its text.
      // Every option is visited, which clears old marks. If none matches, no mark is left and
      // value() falls back to the first option: setting "z" on options a and b reads back as "a".
      const bool chosen = this->value(o) == value;
      if (chosen) {
        setAttribute(o, "selected", "selected");
      } else if (xmlAttr* a = xmlHasProp(o, BAD_CAST "selected")) {
        xmlRemoveProp(a);
      }
    }
    return;
  }
  setAttribute(node, "value", value);
}

// ---- script objects ------------------------------------------------------

namespace {

using Args = std::vector<JSValue>;

// A function of an element object, reaching the page through a weak handle.
template <typename F>
JSValue method(JSContext& ctx, const std::weak_ptr<Page>& weak, const char* fname, F f) {
  // A strong handle captured here would keep the page alive for as long as a script holds the
  // function.
  return ctx.makeFunction(fname, [weak, f](JSContext& c, const JSValue& self, const Args& args) -> JSValue {
    auto page = weak.lock();
    // The locked pointer keeps the page alive during the call. Since this check comes first, `f`
    // can start using page.document() without one of its own.
    if (!page || !page->document()) return c.undefinedValue();
    return f(*page, c, self, args);
  });
}

// `scope` names the element to search below, or null for the whole document, and is asked at each
// call. A call without arguments becomes an empty selector, which matches nothing.
void addQueries(JSContext& ctx, const std::weak_ptr<Page>& weak, JSValue& object,
                const std::function<xmlNode*(Page&)>& scope) {
  object.setProperty("querySelector", method(ctx, weak, "querySelector",
                                             [scope](Page& p, JSContext&, const JSValue&, const Args& a) {
                                               auto found = p.document()->select(
                                                   scope(p), a.empty() ? "" : a[0].toString(), true);
                                               return p.element(found.empty() ? nullptr : found.front());
                                             }));
  // The array is filled once; unlike a live DOM list it does not follow later changes to the tree.
  object.setProperty("querySelectorAll", method(ctx, weak, "querySelectorAll",
                                                [scope](Page& p, JSContext& c, const JSValue&, const Args& a) {
                                                  std::vector<JSValue> items;
                                                  for (xmlNode* n : p.document()->select(
                                                           scope(p), a.empty() ? "" : a[0].toString(), false)) {
                                                    items.push_back(p.element(n));
                                                  }
                                                  return c.makeArray(items);
                                                }));
  // A tag name is already a one-step selector, and "*" matches every element, so select() serves
  // here too.
  object.setProperty("getElementsByTagName",
                     method(ctx, weak, "getElementsByTagName", [scope](Page& p, JSContext& c, const JSValue&,
                                                                       const Args& a) {
                       std::vector<JSValue> items;
                       for (xmlNode* n : p.document()->select(scope(p), a.empty() ? "" : a[0].toString(), false)) {
                         items.push_back(p.element(n));
                       }
                       return c.makeArray(items);
                     }));
}

// A read-write property backed by the tree.
void treeProperty(JSContext& ctx, const std::weak_ptr<Page>& weak, JSValue& object, const char* prop, xmlNode* node,
                  std::string (*get)(Document&, xmlNode*), void (*set)(Document&, xmlNode*, const std::string&)) {
  // Nothing is cached: each read calls `get` on the tree, so a script also sees what typing or
  // other scripts changed. `get` and `set` are plain function pointers, so the lambdas passed in
  // cannot capture and receive the node as an argument.
  object.defineAccessor(
      prop,
      [weak, node, get](JSContext& c, const JSValue&, const Args&) {
        auto page = weak.lock();
        if (!page || !page->document()) return c.undefinedValue();
        return c.makeString(get(*page->document(), node));
      },
      [weak, node, set](JSContext&, const JSValue&, const Args& a) {
        auto page = weak.lock();
        if (page && page->document() && !a.empty()) set(*page->document(), node, a[0].toString());
        return JSValue();
      });
  (void)ctx;
}

}  // namespace

// Builds the script object for one node. The tag name is copied once, while id, class, value,
// markup and text are read from the tree at each access. The functions capture the raw node
// pointer, which stays usable after the node is removed from the tree because removeChildren()
// keeps it.
JSValue makeElement(Page& page, const std::weak_ptr<Page>& weak, xmlNode* node) {
  JSContext& ctx = page.context();
  JSValue object = ctx.makeObject();
  std::string tag = name(node);
  // The DOM reports HTML tag names in capitals, so "div" reads as "DIV". The cast is needed
  // because toupper() is undefined for negative char values.
  for (auto& ch : tag) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  object.setProperty("tagName", ctx.makeString(tag));
  object.setProperty("nodeName", ctx.makeString(tag));
  object.setProperty("style", ctx.makeObject());
  treeProperty(ctx, weak, object, "id", node, [](Document&, xmlNode* n) { return Document::attribute(n, "id"); },
               [](Document&, xmlNode* n, const std::string& v) { Document::setAttribute(n, "id", v); });
  treeProperty(ctx, weak, object, "className", node,
               [](Document&, xmlNode* n) { return Document::attribute(n, "class"); },
               [](Document&, xmlNode* n, const std::string& v) { Document::setAttribute(n, "class", v); });
  treeProperty(ctx, weak, object, "value", node, [](Document& d, xmlNode* n) { return d.value(n); },
               [](Document& d, xmlNode* n, const std::string& v) { d.setValue(n, v); });
  treeProperty(ctx, weak, object, "innerHTML", node, [](Document& d, xmlNode* n) { return d.innerHTML(n); },
               [](Document& d, xmlNode* n, const std::string& v) { d.setInnerHTML(n, v); });
  for (const char* prop : {"textContent", "innerText"}) {
    treeProperty(ctx, weak, object, prop, node, [](Document&, xmlNode* n) { return Document::text(n); },
                 [](Document& d, xmlNode* n, const std::string& v) { d.setText(n, v); });
  }
  object.setProperty("getAttribute", method(ctx, weak, "getAttribute", [node](Page&, JSContext& c, const JSValue&,
                                                                               const Args& a) {
    const std::string attr = a.empty() ? "" : a[0].toString();
    // Separates a missing attribute (null) from an empty one (""), which attribute() alone cannot
    // do.
    if (!xmlHasProp(node, BAD_CAST attr.c_str())) return c.nullValue();
    return c.makeString(Document::attribute(node, attr.c_str()));
  }));
  object.setProperty("setAttribute", method(ctx, weak, "setAttribute", [node](Page& p, JSContext&, const JSValue&,
                                                                               const Args& a) {
    if (a.size() >= 2) {
      const std::string attr = a[0].toString();
      Document::setAttribute(node, attr.c_str(), a[1].toString());
      // Comes after the tree is updated. For a name such as "onclick" it drops the stored handler,
      // so the new attribute text is compiled when a click next needs it.
      p.attributeChanged(node, attr);
    }
    return JSValue();
  }));
  object.setProperty("removeAttribute", method(ctx, weak, "removeAttribute", [node](Page& p, JSContext&,
                                                                                     const JSValue&, const Args& a) {
    const std::string attr = a.empty() ? "" : a[0].toString();
    if (xmlAttr* found = xmlHasProp(node, BAD_CAST attr.c_str())) {
      xmlRemoveProp(found);
      // Reported only when there was something to remove; a stored "on…" handler is dropped as for
      // setAttribute.
      p.attributeChanged(node, attr);
    }
    return JSValue();
  }));
  // Boolean attributes as properties: the tree keeps the state.
  for (const char* flag : {"checked", "disabled"}) {
    // Presence alone is the state: true writes checked="checked", false removes the attribute, and
    // any value, even an empty one, reads as true. Capturing the `flag` pointer is fine because it
    // points to a string literal.
    object.defineAccessor(
        flag,
        [node, flag](JSContext& c, const JSValue&, const Args&) {
          return c.makeBool(xmlHasProp(node, BAD_CAST flag) != nullptr);
        },
        [node, flag](JSContext&, const JSValue&, const Args& a) {
          if (!a.empty() && a[0].toBool()) {
            Document::setAttribute(node, flag, flag);
          } else if (xmlAttr* found = xmlHasProp(node, BAD_CAST flag)) {
            xmlRemoveProp(found);
          }
          return JSValue();
        });
  }
  // Listeners are stored in the page under the node, not in this object, so dispatch finds them by
  // node.
  page.installEventTarget(object, node);
  object.setProperty("click", method(ctx, weak, "click", [node](Page& p, JSContext&, const JSValue&, const Args&) {
    // False marks the click as made by script: its event has isTrusted false, and a clicked label
    // passes the click to its field without moving the focus.
    p.click(node, false);
    return JSValue();
  }));
  object.setProperty("focus", method(ctx, weak, "focus", [node](Page& p, JSContext&, const JSValue&, const Args&) {
    p.focus(node);
    return JSValue();
  }));
  object.setProperty("blur", method(ctx, weak, "blur", [node](Page& p, JSContext&, const JSValue&, const Args&) {
    p.blur(node);
    return JSValue();
  }));
  addQueries(ctx, weak, object, [node](Page&) { return node; });
  if (name(node) == "form") {
    // submit() sends the form without a submit event; requestSubmit() fires
    // one first, as a submit button does.
    object.setProperty("submit", method(ctx, weak, "submit", [node](Page& p, JSContext&, const JSValue&, const Args&) {
      p.submitForm(node);
      return JSValue();
    }));
    object.setProperty("requestSubmit", method(ctx, weak, "requestSubmit", [node](Page& p, JSContext&,
                                                                                   const JSValue&, const Args&) {
      // No button is involved, hence the null submitter. The form is sent only if no listener
      // cancels the submit event.
      p.requestSubmit(node, nullptr);
      return JSValue();
    }));
  }
  return object;
}

// Builds the global `document` object. Its functions hold the page weakly, as those of elements
// do.
void installDocument(Page& page) {
  JSContext& ctx = page.context();
  std::weak_ptr<Page> weak = page.weak_from_this();
  JSValue document = ctx.makeObject();
  // Makes a getter that runs `pick` at each read, so `body` follows changes to the tree. Once the
  // page or its document is gone, it answers null.
  auto elementOf = [weak](xmlNode* (*pick)(Document&)) {
    return [weak, pick](JSContext& c, const JSValue&, const Args&) {
      auto p = weak.lock();
      if (!p || !p->document()) return c.nullValue();
      return p->element(pick(*p->document()));
    };
  };
  document.defineAccessor("documentElement", elementOf([](Document& d) { return d.root(); }));
  document.defineAccessor("body", elementOf([](Document& d) {
                            // The search starts below the root element, where the body lies.
                            auto found = d.select(d.root(), "body", true);
                            return found.empty() ? static_cast<xmlNode*>(nullptr) : found.front();
                          }));
  document.setProperty("getElementById", method(ctx, weak, "getElementById", [](Page& p, JSContext&, const JSValue&,
                                                                                 const Args& a) {
    return p.element(a.empty() ? nullptr : p.document()->byId(a[0].toString()));
  }));
  // A null scope starts at the root element itself, so document.querySelector("html") can find it,
  // whereas a query on an element never returns that element.
  addQueries(ctx, weak, document, [](Page&) { return static_cast<xmlNode*>(nullptr); });
  // For this key the page also keeps the object, and events use it as their target when they are
  // fired at the document.
  page.installEventTarget(document, page.documentKey());
  // The focused element, else the body.
  document.defineAccessor("activeElement", [weak](JSContext& c, const JSValue&, const Args&) {
    auto p = weak.lock();
    if (!p || !p->document()) return c.nullValue();
    if (p->focused()) return p->element(p->focused());
    auto body = p->document()->select(nullptr, "body", true);
    return p->element(body.empty() ? nullptr : body.front());
  });
  document.defineAccessor("location", [](JSContext& c, const JSValue&, const Args&) {
    // Looked up at each read, so it gives whatever the global `location` holds at that moment.
    return c.globalObject().property("location");
  });
  document.defineAccessor("URL", [weak](JSContext& c, const JSValue&, const Args&) {
    auto p = weak.lock();
    // Without a page this is an empty string, where the element getters above give null.
    return c.makeString(p ? p->url() : std::string());
  });
  ctx.globalObject().setProperty("document", document);
}

}  // namespace pf::webview_internal

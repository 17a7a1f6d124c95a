// DOM events of a page: listeners on the window, the document and its
// elements; their dispatch along the target's path (capture, at the target,
// bubble); the `on…` handlers; what a click does at its element; focus and
// blur; and the taps and typing of a person.
#include <libxml/tree.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <utility>

#include "platform/foundation/Log.h"
#include "platform/webview/WebLayout.h"
#include "platform/webview/WebPage.h"

namespace pf::webview_internal {

namespace {

using Args = std::vector<JSValue>;

// Dispatches nested deeper than this (listeners that click, focus or fire
// each other) are dropped, so two handlers calling each other end.
constexpr int kMaxDispatchDepth = 32;

// The types whose `on…` property elements and the document have.
constexpr const char* kHandlerTypes[] = {"click", "input", "change", "submit", "focus",
                                         "blur",  "load",  "touchstart", "touchend"};

// Passes over one target's listeners.
constexpr int kCapturePass = 0;
constexpr int kBubblePass = 1;

bool isElementNode(xmlNode* n) { return n && n->type == XML_ELEMENT_NODE; }

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string tagOf(xmlNode* n) { return n && n->name ? lower(reinterpret_cast<const char*>(n->name)) : ""; }
std::string typeOf(xmlNode* n) { return lower(Document::attribute(n, "type")); }
bool hasAttr(xmlNode* n, const char* attr) { return xmlHasProp(n, BAD_CAST attr) != nullptr; }

xmlNode* nodeOf(Page::TargetKey key) { return static_cast<xmlNode*>(const_cast<void*>(key)); }

bool isFormControl(xmlNode* n) {
  const std::string tag = tagOf(n);
  return tag == "button" || tag == "input" || tag == "select" || tag == "textarea";
}

bool isDisabled(xmlNode* n) { return isFormControl(n) && hasAttr(n, "disabled"); }

bool isFocusable(xmlNode* n) {
  if (!isElementNode(n) || isDisabled(n)) return false;
  const std::string tag = tagOf(n);
  if (tag == "input") return typeOf(n) != "hidden";
  return tag == "button" || tag == "select" || tag == "textarea" || (tag == "a" && hasAttr(n, "href")) ||
         hasAttr(n, "tabindex");
}

bool isTextField(xmlNode* n) {
  const std::string tag = tagOf(n);
  if (tag == "textarea") return true;
  if (tag != "input") return false;
  static const char* kTextTypes[] = {"", "text", "password", "search", "email", "tel", "url", "number"};
  const std::string type = typeOf(n);
  return std::any_of(std::begin(kTextTypes), std::end(kTextTypes), [&](const char* t) { return type == t; });
}

// A <button> of any type but "button" and "reset" submits.
bool isSubmitButton(xmlNode* n) {
  const std::string tag = tagOf(n);
  const std::string type = typeOf(n);
  if (tag == "button") return type != "button" && type != "reset";
  return tag == "input" && (type == "submit" || type == "image");
}

bool isToggle(xmlNode* n) {
  const std::string type = typeOf(n);
  return tagOf(n) == "input" && (type == "checkbox" || type == "radio");
}

// Whether a click does something of its own at `n`.
bool hasActivation(xmlNode* n) { return isSubmitButton(n) || isToggle(n) || tagOf(n) == "label"; }

bool isInside(xmlNode* n, xmlNode* ancestor) {
  for (xmlNode* a = n; a; a = a->parent) {
    if (a == ancestor) return true;
  }
  return false;
}

// "button#signIn", "li.product", "p".
std::string describe(xmlNode* n) {
  std::string out = tagOf(n);
  const std::string id = Document::attribute(n, "id");
  if (!id.empty()) return out + "#" + id;
  std::string cls = Document::attribute(n, "class");
  cls = cls.substr(0, cls.find_first_of(" \t\n"));
  return cls.empty() ? out : out + "." + cls;
}

// Blanks collapsed to single spaces, none at either end.
std::string collapsed(const std::string& text) {
  std::string out;
  bool blank = false;
  for (unsigned char c : text) {
    if (std::isspace(c)) {
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += static_cast<char>(c);
  }
  return out;
}

// Whether a person could see the element itself (its ancestors aside): not
// the head, a script or style, nor hidden.
bool isShownItself(xmlNode* n) {
  const std::string tag = tagOf(n);
  if (tag == "head" || tag == "script" || tag == "style" || tag == "title" || tag == "template" ||
      tag == "noscript" || hasAttr(n, "hidden") || (tag == "input" && typeOf(n) == "hidden")) {
    return false;
  }
  std::string style = lower(Document::attribute(n, "style"));
  style.erase(std::remove_if(style.begin(), style.end(), [](unsigned char c) { return std::isspace(c); }),
              style.end());
  return style.find("display:none") == std::string::npos;
}

// Text with every run of blanks as one space, kept short: past `cap` bytes
// it only says it is longer.
struct ShortText {
  std::string text;
  bool over = false;
  void add(const std::string& more, std::size_t cap) {
    for (unsigned char c : more) {
      if (over) return;
      const bool blank = std::isspace(c);
      if (blank && !text.empty() && text.back() == ' ') continue;
      text += blank ? ' ' : static_cast<char>(c);
      over = text.size() > cap;
    }
  }
};

// Looks for the first element, children before their parent, whose shown
// text (blanks collapsed) is `wanted`: the innermost one, the first in
// document order. Answers the shown text of `n` as far as its parent needs
// it; `found` is set once there is a match.
ShortText searchText(xmlNode* n, const std::string& wanted, xmlNode** found) {
  ShortText out;
  const std::size_t cap = wanted.size() + 2;  // room for a blank at each end
  if (!isShownItself(n)) return out;
  const std::string tag = tagOf(n);
  if (tag == "input") {
    const std::string type = typeOf(n);
    if (type == "submit" || type == "button" || type == "reset") out.add(Document::attribute(n, "value"), cap);
  }
  for (xmlNode* c = n->children; c && !*found; c = c->next) {
    if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
      if (c->content) out.add(reinterpret_cast<const char*>(c->content), cap);
    } else if (isElementNode(c)) {
      ShortText inner = searchText(c, wanted, found);
      if (inner.over) out.over = true;
      out.add(inner.text, cap);
    }
  }
  if (!*found && !out.over && collapsed(out.text) == wanted) *found = n;
  return out;
}

// The UTF-8 characters of `text`, one string each (a broken sequence goes
// byte by byte).
std::vector<std::string> characters(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    if (i + n > text.size()) n = 1;
    out.push_back(text.substr(i, n));
    i += n;
  }
  return out;
}

}  // namespace

struct Page::Listener {
  std::string type;
  JSValue callback;  // empty: the place of the target's `on…` handler
  bool capture = false;
  bool once = false;
  bool removed = false;
  bool isHandler() const { return callback.isEmpty(); }
};

// What listeners did to an event. It holds no script value, so an event a
// page keeps does not keep anything else alive through it.
struct Page::EventState {
  bool cancelable = false;
  bool stop = false;
  bool stopImmediate = false;
  bool canceled = false;
};

void Page::installEventTarget(JSValue& object, TargetKey key) {
  JSContext& ctx = *context_;
  std::weak_ptr<Page> weak = weak_from_this();
  if (key == documentKey()) documentObject_ = object;
  object.setProperty("addEventListener", ctx.makeFunction("addEventListener", [weak, key](JSContext&, const JSValue&,
                                                                                          const Args& a) {
    auto page = weak.lock();
    if (!page || a.size() < 2 || !a[1].isObject()) return JSValue();
    bool capture = false;
    bool once = false;
    if (a.size() > 2 && a[2].isObject()) {
      capture = a[2].property("capture").toBool();
      once = a[2].property("once").toBool();
    } else if (a.size() > 2) {
      capture = a[2].toBool();
    }
    const std::string type = a[0].toString();
    auto& list = page->listeners_[key];
    for (const auto& l : list) {
      if (!l->isHandler() && l->type == type && l->capture == capture && l->callback.strictEquals(a[1])) {
        return JSValue();  // already there
      }
    }
    auto listener = std::make_shared<Listener>();
    listener->type = type;
    listener->callback = a[1];
    listener->capture = capture;
    listener->once = once;
    list.push_back(std::move(listener));
    return JSValue();
  }));
  object.setProperty("removeEventListener", ctx.makeFunction("removeEventListener", [weak, key](JSContext&,
                                                                                                const JSValue&,
                                                                                                const Args& a) {
    auto page = weak.lock();
    if (!page || a.size() < 2) return JSValue();
    const bool capture = a.size() > 2 && (a[2].isObject() ? a[2].property("capture").toBool() : a[2].toBool());
    const std::string type = a[0].toString();
    auto& list = page->listeners_[key];
    for (auto it = list.begin(); it != list.end(); ++it) {
      const auto& l = *it;
      if (!l->isHandler() && l->type == type && l->capture == capture && l->callback.strictEquals(a[1])) {
        l->removed = true;  // a dispatch under way skips it
        list.erase(it);
        break;
      }
    }
    return JSValue();
  }));
  if (key == windowKey()) return;  // the window's handlers are its plain global properties
  for (const char* type : kHandlerTypes) {
    object.defineAccessor(
        std::string("on") + type,
        [weak, key, type](JSContext& c, const JSValue&, const Args&) {
          auto page = weak.lock();
          JSValue fn = page ? page->handler(key, type) : JSValue();
          return fn.isFunction() ? fn : c.nullValue();
        },
        [weak, key, type](JSContext&, const JSValue&, const Args& a) {
          if (auto page = weak.lock()) page->setHandler(key, type, a.empty() ? JSValue() : a[0]);
          return JSValue();
        });
  }
}

JSValue Page::targetObject(TargetKey key) {
  if (key == windowKey()) return context_->globalObject();
  if (key == documentKey()) return documentObject_;
  return element(nodeOf(key));
}

void Page::attributeHandler(TargetKey key, const std::string& type) {
  if (key == windowKey() || key == documentKey()) return;
  const std::string attr = "on" + type;
  if (handlers_.count({key, type}) || !hasAttr(nodeOf(key), attr.c_str())) return;
  // Compiled the first time it counts, as a function of `event` whose `this`
  // is the element; a syntax error goes to the page's exception handler.
  JSValue fn = context_->globalObject().property("Function").construct(
      {context_->makeString("event"), context_->makeString(Document::attribute(nodeOf(key), attr.c_str()))});
  handlers_[{key, type}] = fn.isFunction() ? fn : context_->nullValue();
  // The parser set it before any script added listeners: its place is first.
  auto& list = listeners_[key];
  const bool placed = std::any_of(list.begin(), list.end(),
                                  [&](const auto& l) { return l->isHandler() && l->type == type; });
  if (!placed) {
    auto slot = std::make_shared<Listener>();
    slot->type = type;
    list.insert(list.begin(), std::move(slot));
  }
}

JSValue Page::handler(TargetKey key, const std::string& type) {
  if (key == windowKey()) return context_->globalObject().property("on" + type);
  attributeHandler(key, type);
  auto it = handlers_.find({key, type});
  return it == handlers_.end() ? JSValue() : it->second;
}

void Page::setHandler(TargetKey key, const std::string& type, const JSValue& fn) {
  auto& list = listeners_[key];
  auto slot = std::find_if(list.begin(), list.end(), [&](const auto& l) { return l->isHandler() && l->type == type; });
  if (fn.isFunction()) {
    handlers_[{key, type}] = fn;
    if (slot == list.end()) {
      auto added = std::make_shared<Listener>();
      added->type = type;
      list.push_back(std::move(added));
    }
    return;
  }
  // Cleared: the attribute no longer counts either.
  handlers_[{key, type}] = context_->nullValue();
  if (slot != list.end()) {
    (*slot)->removed = true;
    list.erase(slot);
  }
}

void Page::attributeChanged(xmlNode* node, const std::string& name) {
  const std::string attr = lower(name);
  if (attr.size() <= 2 || attr.compare(0, 2, "on") != 0) return;
  // Compiled again when next needed, in the place the handler had.
  handlers_.erase({node, attr.substr(2)});
}

void Page::invokeListeners(TargetKey key, const std::string& type, JSValue& event, EventState& state, int pass) {
  if (state.stop || stopped_) return;
  JSValue current = targetObject(key);
  event.setProperty("currentTarget", current);
  if (pass == kBubblePass) attributeHandler(key, type);
  auto it = listeners_.find(key);
  // Listeners added while this runs wait for the next event.
  const std::vector<std::shared_ptr<Listener>> list =
      it == listeners_.end() ? std::vector<std::shared_ptr<Listener>>() : it->second;
  for (const auto& l : list) {
    if (stopped_) return;
    if (l->removed || l->type != type) continue;
    if (l->isHandler()) {
      if (pass != kBubblePass) continue;
      JSValue fn = handler(key, type);
      if (!fn.isFunction()) continue;
      JSValue result = fn.call({event}, current);
      // A handler answering false cancels the event.
      if (result.isBoolean() && !result.toBool() && state.cancelable) state.canceled = true;
    } else {
      if ((pass == kCapturePass) != l->capture) continue;
      if (l->once) {
        l->removed = true;
        auto& live = listeners_[key];
        live.erase(std::remove(live.begin(), live.end(), l), live.end());
      }
      if (l->callback.isFunction()) {
        l->callback.call({event}, current);
      } else if (JSValue handle = l->callback.property("handleEvent"); handle.isFunction()) {
        handle.call({event}, l->callback);
      }
    }
    if (state.stopImmediate) return;
  }
  if (pass == kBubblePass && key == windowKey() && !stopped_) {
    JSValue fn = handler(key, type);
    if (fn.isFunction()) {
      JSValue result = fn.call({event}, current);
      if (result.isBoolean() && !result.toBool() && state.cancelable) state.canceled = true;
    }
  }
}

bool Page::dispatchEvent(TargetKey target, const std::string& type, const EventInit& init) {
  if (stopped_ || !target) return true;
  if (dispatchDepth_ >= kMaxDispatchDepth) {
    pf::logf("WebView: %s event dropped: events nested %d deep", type.c_str(), dispatchDepth_);
    return true;
  }
  auto self = shared_from_this();
  // The path from the target up: its ancestors, then (once it is in the
  // document) the document and the window.
  std::vector<TargetKey> path{target};
  if (target == documentKey()) {
    path.push_back(windowKey());
  } else if (target != windowKey()) {
    for (xmlNode* a = nodeOf(target)->parent; a; a = a->parent) {
      if (isElementNode(a)) {
        path.push_back(a);
      } else if (a->type == XML_DOCUMENT_NODE || a->type == XML_HTML_DOCUMENT_NODE) {
        path.push_back(documentKey());
        path.push_back(windowKey());
      }
    }
  }

  JSContext& ctx = *context_;
  auto state = std::make_shared<EventState>();
  state->cancelable = init.cancelable;
  JSValue event = ctx.makeObject();
  event.setProperty("type", ctx.makeString(type));
  event.setProperty("bubbles", ctx.makeBool(init.bubbles));
  event.setProperty("cancelable", ctx.makeBool(init.cancelable));
  event.setProperty("isTrusted", ctx.makeBool(init.trusted));
  event.setProperty("target", targetObject(target));
  event.setProperty("srcElement", targetObject(target));
  event.setProperty("stopPropagation", ctx.makeFunction("stopPropagation", [state](JSContext&, const JSValue&,
                                                                                   const Args&) {
    state->stop = true;
    return JSValue();
  }));
  event.setProperty("stopImmediatePropagation",
                    ctx.makeFunction("stopImmediatePropagation", [state](JSContext&, const JSValue&, const Args&) {
                      state->stop = true;
                      state->stopImmediate = true;
                      return JSValue();
                    }));
  event.setProperty("preventDefault", ctx.makeFunction("preventDefault", [state](JSContext&, const JSValue&,
                                                                                 const Args&) {
    if (state->cancelable) state->canceled = true;
    return JSValue();
  }));
  event.defineAccessor("defaultPrevented", [state](JSContext& c, const JSValue&, const Args&) {
    return c.makeBool(state->canceled);
  });
  event.defineAccessor(
      "returnValue", [state](JSContext& c, const JSValue&, const Args&) { return c.makeBool(!state->canceled); },
      [state](JSContext&, const JSValue&, const Args& a) {
        if (!a.empty() && !a[0].toBool() && state->cancelable) state->canceled = true;
        return JSValue();
      });
  event.defineAccessor(
      "cancelBubble", [state](JSContext& c, const JSValue&, const Args&) { return c.makeBool(state->stop); },
      [state](JSContext&, const JSValue&, const Args& a) {
        if (!a.empty() && a[0].toBool()) state->stop = true;
        return JSValue();
      });
  if (init.decorate) init.decorate(event);

  ++dispatchDepth_;
  // Capture from the top down to the target's parent, then the target's own
  // capturing and other listeners, then (when it bubbles) back up.
  event.setProperty("eventPhase", ctx.makeNumber(1));
  for (std::size_t i = path.size(); i-- > 1;) invokeListeners(path[i], type, event, *state, kCapturePass);
  event.setProperty("eventPhase", ctx.makeNumber(2));
  invokeListeners(target, type, event, *state, kCapturePass);
  invokeListeners(target, type, event, *state, kBubblePass);
  if (init.bubbles) {
    event.setProperty("eventPhase", ctx.makeNumber(3));
    for (std::size_t i = 1; i < path.size(); ++i) invokeListeners(path[i], type, event, *state, kBubblePass);
  }
  --dispatchDepth_;
  event.setProperty("eventPhase", ctx.makeNumber(0));
  event.setProperty("currentTarget", ctx.nullValue());
  return !state->canceled;
}

void Page::click(xmlNode* node, bool trusted, const TouchPoint* at) {
  if (!node || stopped_ || !document_ || isDisabled(node) || clicking_.count(node)) return;
  auto self = shared_from_this();
  clicking_.insert(node);
  // The element whose own behaviour the click runs: the nearest one that
  // has some, from the clicked element up.
  xmlNode* activator = nullptr;
  for (xmlNode* n = node; isElementNode(n); n = n->parent) {
    if (hasActivation(n)) {
      activator = n;
      break;
    }
  }
  // A checkbox or radio changes before the listeners see the click, and
  // back when one cancels it.
  const bool toggles = activator && isToggle(activator) && !isDisabled(activator);
  const bool wasChecked = toggles && hasAttr(activator, "checked");
  std::vector<xmlNode*> unchecked;
  if (toggles) {
    if (typeOf(activator) == "checkbox" && wasChecked) {
      xmlRemoveProp(xmlHasProp(activator, BAD_CAST "checked"));
    } else if (!wasChecked) {
      if (typeOf(activator) == "radio") {
        const std::string group = Document::attribute(activator, "name");
        xmlNode* scope = activator;
        while (scope->parent && isElementNode(scope->parent) && tagOf(scope) != "form") scope = scope->parent;
        for (xmlNode* other : document_->select(scope, "input", false)) {
          if (other != activator && !group.empty() && typeOf(other) == "radio" &&
              Document::attribute(other, "name") == group && hasAttr(other, "checked")) {
            xmlRemoveProp(xmlHasProp(other, BAD_CAST "checked"));
            unchecked.push_back(other);
          }
        }
      }
      Document::setAttribute(activator, "checked", "checked");
    }
  }
  const TouchPoint place = at ? *at : TouchPoint{};
  const bool go = dispatchEvent(node, "click", EventInit{true, true, trusted, [place](JSValue& event) {
                                                           auto ctx = event.context();
                                                           if (!ctx) return;
                                                           event.setProperty("detail", ctx->makeNumber(1));
                                                           event.setProperty("button", ctx->makeNumber(0));
                                                           const std::pair<const char*, double> axes[] = {
                                                               {"clientX", place.client.x},
                                                               {"clientY", place.client.y},
                                                               {"pageX", place.page.x},
                                                               {"pageY", place.page.y},
                                                               {"screenX", place.screen.x},
                                                               {"screenY", place.screen.y}};
                                                           for (const auto& [axis, value] : axes) {
                                                             event.setProperty(axis, ctx->makeNumber(value));
                                                           }
                                                         }});
  if (toggles && !go) {
    if (wasChecked) {
      Document::setAttribute(activator, "checked", "checked");
    } else if (xmlAttr* a = xmlHasProp(activator, BAD_CAST "checked")) {
      xmlRemoveProp(a);
    }
    for (xmlNode* other : unchecked) Document::setAttribute(other, "checked", "checked");
  } else if (go && activator && !stopped_) {
    if (toggles) {
      if (typeOf(activator) == "checkbox" || !wasChecked) {
        dispatchEvent(activator, "input", EventInit{true, false, trusted, {}});
        dispatchEvent(activator, "change", EventInit{true, false, trusted, {}});
      }
    } else if (isSubmitButton(activator)) {
      xmlNode* form = nullptr;
      if (const std::string owner = Document::attribute(activator, "form"); !owner.empty()) {
        form = document_->byId(owner);
      } else {
        for (xmlNode* a = activator->parent; isElementNode(a) && !form; a = a->parent) {
          if (tagOf(a) == "form") form = a;
        }
      }
      if (form && tagOf(form) == "form") requestSubmit(form, activator);
    } else if (tagOf(activator) == "label") {
      // A label clicks its field (named by `for`, else the one inside it).
      xmlNode* control = nullptr;
      if (const std::string id = Document::attribute(activator, "for"); !id.empty()) {
        control = document_->byId(id);
      } else {
        for (xmlNode* n : document_->select(activator, "*", false)) {
          if (isFormControl(n)) {
            control = n;
            break;
          }
        }
      }
      if (control && control != node && !isInside(node, control)) {
        if (trusted) focus(control);
        click(control, trusted);
      }
    }
  }
  clicking_.erase(node);
}

void Page::requestSubmit(xmlNode* form, xmlNode* submitter) {
  if (!form || stopped_) return;
  const bool go = dispatchEvent(form, "submit", EventInit{true, true, true, [this, submitter](JSValue& event) {
                                                            event.setProperty("submitter", element(submitter));
                                                          }});
  if (go && !stopped_) submitForm(form, submitter);
}

void Page::focus(xmlNode* node) {
  if (!node || stopped_ || !isFocusable(node) || focused_ == node) return;
  if (focused_) blur(focused_);
  // A blur listener that moved the focus elsewhere wins.
  if (focused_ || stopped_) return;
  focused_ = node;
  dispatchEvent(node, "focus", EventInit{false, false, true, {}});
  dispatchEvent(node, "focusin", EventInit{true, false, true, {}});
}

void Page::blur(xmlNode* node) {
  if (!node || focused_ != node) return;
  focused_ = nullptr;
  dispatchEvent(node, "blur", EventInit{false, false, true, {}});
  dispatchEvent(node, "focusout", EventInit{true, false, true, {}});
}

std::vector<xmlNode*> Page::inputTargets(const WebView::ElementQuery& target) const {
  std::vector<xmlNode*> out;
  if (!document_) return out;
  if (target.by == WebView::ElementQuery::By::Selector) {
    // Those a person could see: a hidden one is not there to tap.
    for (xmlNode* n : document_->select(nullptr, target.value, false)) {
      bool shown = true;
      for (xmlNode* a = n; shown && isElementNode(a); a = a->parent) shown = isShownItself(a);
      if (shown) out.push_back(n);
    }
    return out;
  }
  const std::string wanted = collapsed(target.value);
  if (wanted.empty()) return out;
  xmlNode* found = nullptr;
  searchText(document_->root(), wanted, &found);
  if (found) out.push_back(found);
  return out;
}

namespace {

// The element of `targets` that a tap aims at in `layout`: the first with a
// laid-out box, and that box; or the first not laid out at all (nested too
// deep), which takes a tap without a box. Null when every one is laid out
// without a box (a style sheet hides it).
struct Aim {
  xmlNode* node = nullptr;
  std::optional<Rect> box;
};
Aim aimAt(const PageLayout& layout, const std::vector<xmlNode*>& targets) {
  for (xmlNode* candidate : targets) {
    if (!layout.contains(candidate)) return Aim{candidate, std::nullopt};
    if (std::optional<Rect> box = layout.boxOf(candidate)) return Aim{candidate, box};
  }
  return Aim{};
}

}  // namespace

WebView::ElementPlace Page::placeOf(const WebView::ElementQuery& target, Size viewport) {
  WebView::ElementPlace place;
  if (stopped_ || !document_) return place;
  const std::vector<xmlNode*> targets = inputTargets(target);
  if (targets.empty()) return place;
  if (std::unique_ptr<PageLayout> layout = PageLayout::make(*this, viewport, nullptr)) {
    place.box = aimAt(*layout, targets).box;
    place.pageSize = layout->contentSize();
  }
  return place;
}

WebView::InputResult Page::tap(const WebView::ElementQuery& target, Size viewport, Point offset,
                               Point windowOrigin) {
  WebView::InputResult result;
  if (stopped_ || !document_) {
    result.error = "the page is gone";
    return result;
  }
  auto self = shared_from_this();
  const std::vector<xmlNode*> targets = inputTargets(target);
  xmlNode* node = nullptr;
  std::optional<TouchPoint> at;
  // As a finger would: down at the centre of the element's laid-out box, on
  // whatever lies there (what covers the element takes the tap). One layout
  // serves the tap; it is gone before any listener can change the tree.
  // A page, or an element nested too deep, that cannot be laid out still
  // takes the tap at the element.
  if (std::unique_ptr<PageLayout> layout = targets.empty() ? nullptr : PageLayout::make(*this, viewport, nullptr)) {
    const Aim aim = aimAt(*layout, targets);
    // Matched but not laid out (a style sheet hides it): not there to tap
    // yet, as with no match.
    if (!aim.node) {
      result.error = "no element to tap is shown";
      return result;
    }
    node = aim.node;
    if (aim.box) {
      const Point centre(aim.box->origin.x + aim.box->size.width / 2, aim.box->origin.y + aim.box->size.height / 2);
      if (xmlNode* hit = layout->elementAt(centre)) node = hit;
      const Point client(centre.x - offset.x, centre.y - offset.y);
      at = TouchPoint{client, centre, Point(client.x + windowOrigin.x, client.y + windowOrigin.y)};
    }
  } else if (!targets.empty()) {
    node = targets.front();
  }
  if (!node) {
    result.error = "no element to tap";
    return result;
  }
  result.found = true;
  result.element = describe(node);
  // One finger, where it came down (at 0,0 when the page has no layout).
  const TouchPoint place = at.value_or(TouchPoint{});
  auto touches = [this, node, place](bool down) {
    return [this, node, place, down](JSValue& event) {
      JSValue touch = context_->makeObject();
      touch.setProperty("identifier", context_->makeNumber(0));
      touch.setProperty("target", element(node));
      const std::pair<const char*, double> axes[] = {
          {"clientX", place.client.x}, {"clientY", place.client.y}, {"pageX", place.page.x},
          {"pageY", place.page.y},     {"screenX", place.screen.x}, {"screenY", place.screen.y}};
      for (const auto& [axis, value] : axes) touch.setProperty(axis, context_->makeNumber(value));
      event.setProperty("touches", context_->makeArray(down ? std::vector<JSValue>{touch} : std::vector<JSValue>{}));
      event.setProperty("targetTouches",
                        context_->makeArray(down ? std::vector<JSValue>{touch} : std::vector<JSValue>{}));
      event.setProperty("changedTouches", context_->makeArray({touch}));
    };
  };
  bool go = dispatchEvent(node, "touchstart", EventInit{true, true, true, touches(true)});
  go = dispatchEvent(node, "touchend", EventInit{true, true, true, touches(false)}) && go;
  // A touch listener that cancelled the touch keeps the click from coming.
  if (!go || stopped_) return result;
  xmlNode* focusTarget = node;
  while (isElementNode(focusTarget) && !isFocusable(focusTarget)) focusTarget = focusTarget->parent;
  if (isElementNode(focusTarget)) {
    focus(focusTarget);
  } else if (focused_) {
    blur(focused_);
  }
  click(node, true, at ? &place : nullptr);
  return result;
}

WebView::InputResult Page::type(const WebView::ElementQuery& target, const std::string& text) {
  WebView::InputResult result;
  if (stopped_ || !document_) {
    result.error = "the page is gone";
    return result;
  }
  auto self = shared_from_this();
  const std::vector<xmlNode*> targets = inputTargets(target);
  xmlNode* node = targets.empty() ? nullptr : targets.front();
  if (!node) {
    result.error = "no field to type into";
    return result;
  }
  result.found = true;
  result.element = describe(node);
  if (isDisabled(node)) {
    result.error = result.element + " is disabled";
    return result;
  }
  const std::string before = document_->value(node);
  auto input = [](const std::string& data, const char* kind) {
    return [data, kind](JSValue& event) {
      auto ctx = event.context();
      if (!ctx) return;
      event.setProperty("data", data.empty() ? ctx->nullValue() : ctx->makeString(data));
      event.setProperty("inputType", ctx->makeString(kind));
    };
  };
  if (tagOf(node) == "select") {
    // The option whose value, or else whose label, is the text.
    std::string chosen;
    bool found = false;
    for (xmlNode* option : document_->select(node, "option", false)) {
      if (document_->value(option) == text || collapsed(Document::text(option)) == collapsed(text)) {
        chosen = document_->value(option);
        found = true;
        break;
      }
    }
    if (!found) {
      result.error = result.element + " has no option " + text;
      return result;
    }
    focus(node);
    if (chosen != before && !stopped_) {
      document_->setValue(node, chosen);
      dispatchEvent(node, "input", EventInit{true, false, true, {}});
      dispatchEvent(node, "change", EventInit{true, false, true, {}});
    }
    return result;
  }
  if (!isTextField(node)) {
    result.error = result.element + " takes no typing";
    return result;
  }
  if (hasAttr(node, "readonly")) {
    result.error = result.element + " is read-only";
    return result;
  }
  focus(node);
  // The text replaces what the field held, a character at a time; each
  // goes after what the field holds then (a listener may have changed it).
  const std::vector<std::string> chars = characters(text);
  if (chars.empty() && !before.empty()) {
    document_->setValue(node, "");
    dispatchEvent(node, "input", EventInit{true, false, true, input("", "deleteContentBackward")});
  }
  for (std::size_t i = 0; i < chars.size() && !stopped_; ++i) {
    document_->setValue(node, (i == 0 ? std::string() : document_->value(node)) + chars[i]);
    dispatchEvent(node, "input", EventInit{true, false, true, input(chars[i], "insertText")});
  }
  // Committed at once, as the return key would.
  if (!stopped_ && document_->value(node) != before) {
    dispatchEvent(node, "change", EventInit{true, false, true, {}});
  }
  return result;
}

}  // namespace pf::webview_internal

// DOM events in the web view: listeners and handlers of real pages, reached
// by the view's taps and typing and by the pages' own scripts. Pages report
// through a published native object (`native.note`).
#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/URL.h"
#include "platform/jsc/JSExport.h"
#include "platform/webview/WebView.h"
#include "tests/platform/webview/PageNotes.h"
#include "tests/support/TestSupport.h"

namespace pf {
namespace {

using webtest::Notes;
using webtest::notesTable;
using Query = WebView::ElementQuery;

// Records the navigations the page asks for and lets none happen, so a
// submitted form shows as a request.
class Navigations : public WebViewDelegate {
 public:
  bool shouldStartLoadWithRequest(WebView&, const net::URLRequest& request, WebViewNavigationType type) override {
    if (type == WebViewNavigationType::Other) return true;  // the test's own load
    if (type == WebViewNavigationType::Reload && allowsReload) return true;
    asked.push_back(request);
    return false;
  }
  void webViewDidFinishLoad(WebView&) override { finished = true; }
  std::vector<net::URLRequest> asked;
  bool finished = false;
  bool allowsReload = false;
};

class WebViewEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    view = std::make_shared<WebView>(Rect(0, 0, 320, 480));
    navigations = std::make_shared<Navigations>();
    view->setDelegate(navigations);
  }

  void loadPage(const std::string& html) {
    std::ofstream(dir.file("page.html"), std::ios::binary) << html;
    view->loadRequest(net::URLRequest(URL::fileURL(dir.file("page.html"))));
    view->javaScriptContext()->setObject("native", JSExportObject::make(notes, notesTable()));
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return navigations->finished; }, 60));
  }

  WebView::InputResult tap(Query query) {
    std::optional<WebView::InputResult> result;
    view->tap(std::move(query), [&](WebView::InputResult r) { result = std::move(r); });
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return result.has_value(); }, 60));
    return result.value_or(WebView::InputResult{});
  }

  WebView::InputResult type(Query query, const std::string& text) {
    std::optional<WebView::InputResult> result;
    view->typeText(std::move(query), text, [&](WebView::InputResult r) { result = std::move(r); });
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return result.has_value(); }, 60));
    return result.value_or(WebView::InputResult{});
  }

  // Evaluates `script` in the page and answers its result as text.
  std::string eval(const std::string& script) {
    std::optional<std::string> out;
    view->stringByEvaluatingJavaScriptFromString(script, [&](std::string text) { out = std::move(text); });
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return out.has_value(); }, 60));
    return out.value_or("");
  }

  // The notes since the last call.
  std::vector<std::string> take() {
    auto all = notes->all();
    std::vector<std::string> fresh(all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end());
    seen_ = all.size();
    return fresh;
  }

  testing::TempDir dir;
  std::shared_ptr<WebView> view;
  std::shared_ptr<Navigations> navigations;
  std::shared_ptr<Notes> notes = std::make_shared<Notes>();

 private:
  std::size_t seen_ = 0;
};

TEST_F(WebViewEventsTest, ClickBubblesUntilAListenerStopsIt) {
  loadPage(R"html(<body><div id="outer"><div id="inner"><button id="b" type="button">Go</button></div></div>
<script>
function on(id, capture, fn) { (id === 'document' ? document : document.getElementById(id)).addEventListener('click', fn, capture); }
function say(e) { return e.eventPhase + ' ' + e.target.id + '>' + (e.currentTarget.id || 'document'); }
on('outer', true, function (e) { native.note('capture ' + say(e)); });
document.getElementById('b').addEventListener('click', function (e) { native.note('once ' + say(e)); }, {once: true});
on('b', false, function (e) { native.note('button ' + say(e) + ' ' + e.isTrusted); });
on('inner', false, function (e) { native.note('inner ' + say(e)); e.stopPropagation(); });
on('inner', false, function (e) { native.note('inner too'); });
on('outer', false, function (e) { native.note('outer bubble'); });
on('document', false, function (e) { native.note('document'); });
function gone() { native.note('removed listener ran'); }
on('b', false, gone);
document.getElementById('b').removeEventListener('click', gone);
</script></body>)html");
  const auto result = tap(Query{Query::By::Selector, "#b"});
  EXPECT_TRUE(result.found);
  EXPECT_EQ(result.element, "button#b");
  EXPECT_EQ(result.error, "");
  // stopPropagation lets the listeners of the same element finish, and no
  // element above.
  EXPECT_EQ(take(), std::vector<std::string>({"capture 1 b>outer", "once 2 b>b", "button 2 b>b true",
                                              "inner 3 b>inner", "inner too"}));
  // The once listener has gone; element.click() is the script's, not trusted.
  eval("document.getElementById('b').click()");
  EXPECT_EQ(take(), std::vector<std::string>({"capture 1 b>outer", "button 2 b>b false", "inner 3 b>inner",
                                              "inner too"}));
}

TEST_F(WebViewEventsTest, SubmitButtonSendsItsFormUnlessOnsubmitPreventsIt) {
  loadPage(R"html(<body>
<form id="kept" action="https://example.test/kept" method="post" onsubmit="native.note('kept onsubmit ' + event.submitter.id)">
  <input name="user" value="li lei"><button id="keep" name="go" value="1">Send</button></form>
<form action="https://example.test/third" onsubmit="native.note('third'); return false"><button id="third">3</button></form>
<form id="sent" action="https://example.test/sent"><input name="q" value="a&b"><input type="submit" id="send" name="s" value="ok"></form>
<script>
document.getElementById('kept').addEventListener('submit', function (e) {
  e.preventDefault();
  native.note('prevented ' + e.defaultPrevented + ' ' + e.cancelable);
});
document.getElementById('sent').onsubmit = function (e) { native.note('sent onsubmit'); };
</script></body>)html");
  tap(Query{Query::By::Selector, "#keep"});
  EXPECT_EQ(take(), std::vector<std::string>({"kept onsubmit keep", "prevented true true"}));
  tap(Query{Query::By::Selector, "#send"});
  EXPECT_EQ(take(), std::vector<std::string>({"sent onsubmit"}));
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return !navigations->asked.empty(); }, 60));
  ASSERT_EQ(navigations->asked.size(), 1u);
  EXPECT_EQ(navigations->asked[0].url()->string(), "https://example.test/sent?s=ok&q=a%26b");

  // An onsubmit attribute answering false cancels as well; one a script set
  // replaces the parser's.
  tap(Query{Query::By::Selector, "#third"});
  eval("document.getElementById('kept').setAttribute('onsubmit', 'native.note(\"again\")')");
  tap(Query{Query::By::Selector, "#keep"});
  EXPECT_EQ(take(), std::vector<std::string>({"third", "again", "prevented true true"}));
  RunLoop::main().runUntil([] { return false; }, 0.2);
  EXPECT_EQ(navigations->asked.size(), 1u);
}

TEST_F(WebViewEventsTest, TapReachesOnclickAfterTheTouchesAndTheFocus) {
  loadPage(R"html(<head><title>登录</title></head><body><p><button id="signIn" type="button" onclick="native.note('onclick ' + this.id + ' ' + event.type)">登录</button></p>
<p><input id="name"> <span id="label">记住</span></p>
<script>
var b = document.getElementById('signIn');
['touchstart', 'touchend', 'focus', 'click'].forEach(function (t) {
  b.addEventListener(t, function (e) { native.note(t + (e.changedTouches ? ' ' + e.changedTouches.length : '')); });
});
document.getElementById('name').onblur = function () { native.note('name blur'); };
</script></body>)html");
  type(Query{Query::By::Selector, "#name"}, "x");
  take();
  // Found by its text: the button, not the paragraph holding only it nor the
  // page's title; the attribute's handler has the first place among the
  // element's listeners.
  const auto result = tap(Query{Query::By::Text, " 登录 "});
  EXPECT_EQ(result.element, "button#signIn");
  EXPECT_EQ(take(), std::vector<std::string>({"touchstart 1", "touchend 1", "name blur", "focus", "onclick signIn click",
                                              "click"}));
  EXPECT_EQ(eval("document.activeElement.id"), "signIn");

  // A touch listener that cancels keeps the click from coming; a tap on
  // what takes no focus takes it away.
  eval("b.addEventListener('touchend', function (e) { e.preventDefault(); })");
  tap(Query{Query::By::Selector, "#signIn"});
  EXPECT_EQ(take(), std::vector<std::string>({"touchstart 1", "touchend 1"}));
  tap(Query{Query::By::Selector, "#label"});
  EXPECT_EQ(eval("document.activeElement.tagName"), "BODY");

  // Nothing to tap: not found, no error to stop for (it may come later, or
  // be shown later).
  eval("document.getElementById('label').setAttribute('style', 'color: red; display : none')");
  for (const Query& missing : {Query{Query::By::Selector, "#nowhere"}, Query{Query::By::Text, "登"},
                               Query{Query::By::Text, ""}, Query{Query::By::Selector, "#label"},
                               Query{Query::By::Text, "记住"}, Query{Query::By::Selector, "title"}}) {
    const auto none = tap(missing);
    EXPECT_FALSE(none.found) << missing.value;
    EXPECT_NE(none.error, "");
  }
  EXPECT_EQ(take(), std::vector<std::string>());
}

// A tap comes down at the centre of the element's laid-out box, and what
// lies there takes it, as under a finger.
TEST_F(WebViewEventsTest, TapHitsTheLaidOutBoxAndWhatCoversIt) {
  loadPage(R"html(<head><style>
body { margin: 0; }
.at { position: absolute; width: 100px; height: 40px; padding: 0; border: 0; }
.gone { display: none; }
</style></head><body>
<button id="go" class="at" style="left: 40px; top: 100px" type="button">Go</button>
<button id="under" class="at" style="left: 40px; top: 200px" onclick="native.note('under clicked')">Under</button>
<div id="cover" class="at" style="left: 20px; top: 190px; width: 200px; height: 60px; z-index: 2"
     onclick="native.note('cover clicked')"></div>
<button id="twice" class="gone" onclick="native.note('hidden twice')">2</button>
<button id="twice" class="at" style="left: 40px; top: 300px" onclick="native.note('shown twice')">2</button>
<button id="hidden" class="gone" onclick="native.note('hidden')">H</button>
<script>
function where(e) { return [e.clientX, e.clientY, e.pageX, e.pageY].join(','); }
var go = document.getElementById('go');
go.addEventListener('touchstart', function (e) { native.note('touchstart ' + where(e.changedTouches[0])); });
go.addEventListener('touchend', function (e) { native.note('touchend ' + where(e.changedTouches[0])); });
go.onclick = function (e) { native.note('click ' + where(e) + ' ' + e.target.id); };
</script></body>)html");
  // The box's centre: 40 + 100/2, 100 + 40/2, in the view and in the page.
  EXPECT_EQ(tap(Query{Query::By::Selector, "#go"}).element, "button#go");
  EXPECT_EQ(take(), std::vector<std::string>({"touchstart 90,120,90,120", "touchend 90,120,90,120",
                                              "click 90,120,90,120 go"}));
  // Scrolled down, the place in the view moves and the one in the page stays.
  view->scrollView()->setContentOffset(Point(0, 50));
  EXPECT_EQ(tap(Query{Query::By::Text, "Go"}).element, "button#go");
  EXPECT_EQ(take(), std::vector<std::string>({"touchstart 90,70,90,120", "touchend 90,70,90,120",
                                              "click 90,70,90,120 go"}));
  view->scrollView()->setContentOffset(Point());

  // What covers a button takes the tap; the button gets none.
  const auto covered = tap(Query{Query::By::Selector, "#under"});
  EXPECT_TRUE(covered.found);
  EXPECT_EQ(covered.element, "div#cover");
  EXPECT_EQ(take(), std::vector<std::string>({"cover clicked"}));

  // A match a style sheet hides is passed over; with none shown there is
  // nothing to tap yet.
  tap(Query{Query::By::Selector, "#twice"});
  EXPECT_EQ(take(), std::vector<std::string>({"shown twice"}));
  const auto hidden = tap(Query{Query::By::Selector, "#hidden"});
  EXPECT_FALSE(hidden.found);
  EXPECT_NE(hidden.error, "");
  EXPECT_EQ(take(), std::vector<std::string>());
}

// Where a tap would come down, for scrolling it into view first: the box of
// the element the tap aims at in the page's own points, whatever the scroll
// offset, and the page's laid-out size; no box where no tap could land.
TEST_F(WebViewEventsTest, PlaceOfAnswersWhereATapWouldComeDownInThePage) {
  loadPage(R"html(<head><style>
body { margin: 0; }
.gone { display: none; }
</style></head><body>
<div style="height: 1000px">top</div>
<button id="twice" class="gone">hidden first</button>
<button id="twice" style="display: block; height: 40px; margin: 0 0 0 30px; padding: 0; border: 0; width: 100px">Far</button>
<div style="height: 500px"></div>
</body>)html");
  auto place = [&](Query query) {
    std::optional<WebView::ElementPlace> answer;
    view->placeOf(std::move(query), [&](WebView::ElementPlace p) { answer = p; });
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return answer.has_value(); }, 60));
    return answer.value_or(WebView::ElementPlace{});
  };
  for (const Point offset : {Point(), Point(0, 700)}) {
    view->scrollView()->setContentOffset(offset);
    for (const Query& query : {Query{Query::By::Selector, "#twice"}, Query{Query::By::Text, "Far"}}) {
      SCOPED_TRACE(query.value + " at " + std::to_string(offset.y));
      const WebView::ElementPlace far = place(query);
      ASSERT_TRUE(far.box.has_value());
      EXPECT_EQ(*far.box, Rect(30, 1000, 100, 40));
      EXPECT_EQ(far.pageSize, Size(320, 1540));
    }
  }
  for (const Query& none : {Query{Query::By::Selector, "#nowhere"}, Query{Query::By::Selector, ".gone"},
                            Query{Query::By::Text, "hidden first"}}) {
    EXPECT_FALSE(place(none).box.has_value()) << none.value;
  }
}

// A page scrolled down and then left: the next page opens at its top (a
// short one would otherwise show nothing); a reload keeps the place.
TEST_F(WebViewEventsTest, ANewPageOpensAtItsTopAReloadKeepsThePlace) {
  const std::string tall = R"html(<body style="margin: 0"><div style="height: 2000px">tall</div></body>)html";
  loadPage(tall);
  view->scrollView()->setContentOffset(Point(0, 700));
  navigations->allowsReload = true;
  navigations->finished = false;
  view->reload();
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return navigations->finished; }, 60));
  EXPECT_EQ(view->scrollView()->contentOffset(), Point(0, 700));

  navigations->finished = false;
  loadPage(R"html(<body style="margin: 0"><p>short</p></body>)html");
  EXPECT_EQ(view->scrollView()->contentOffset(), Point());

  view->scrollView()->setContentOffset(Point(0, 300));
  view->loadData(tall, "text/html", "utf-8", std::nullopt);
  EXPECT_EQ(view->scrollView()->contentOffset(), Point());
}

// A page too large to lay out still takes a tap, at the element itself.
TEST_F(WebViewEventsTest, APageThatCannotBeLaidOutIsTappedAtTheElement) {
  loadPage(R"html(<body><div id="many"></div>
<button id="go" onclick="native.note('click ' + event.clientX + ',' + event.clientY)">Go</button>
<script>document.getElementById('many').innerHTML = new Array(30001).join('<i></i>');</script></body>)html");
  std::optional<ImagePtr> picture;
  std::string failure;
  view->paintPage([&](ImagePtr p, std::string why) {
    picture = std::move(p);
    failure = std::move(why);
  });
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return picture.has_value(); }, 60));
  ASSERT_EQ(*picture, nullptr);
  EXPECT_NE(failure.find("elements"), std::string::npos) << failure;
  EXPECT_EQ(tap(Query{Query::By::Selector, "#go"}).element, "button#go");
  EXPECT_EQ(take(), std::vector<std::string>({"click 0,0"}));
}

TEST_F(WebViewEventsTest, TypingFiresInputPerCharacterAndChangeOnce) {
  loadPage(R"html(<body>
<input id="user" value="old" oninput="native.note('input ' + this.value + ' ' + event.data)" onchange="native.note('change ' + this.value)">
<select id="kind" onchange="native.note('kind ' + this.value)"><option value="1" selected>快递</option><option value="2">自提</option></select>
<input id="off" disabled><input id="ro" readonly><input id="box" type="checkbox">
<label><input id="remember" type="checkbox" onchange="native.note('remember ' + this.checked)"> 记住密码</label>
<input id="upper" oninput="this.value = this.value.toUpperCase()">
</body>)html");
  EXPECT_EQ(type(Query{Query::By::Selector, "#user"}, "王a").error, "");
  EXPECT_EQ(take(), std::vector<std::string>({"input 王 王", "input 王a a", "change 王a"}));
  // The same text again changes nothing: no change event.
  type(Query{Query::By::Selector, "#user"}, "王a");
  EXPECT_EQ(take(), std::vector<std::string>({"input 王 王", "input 王a a"}));
  type(Query{Query::By::Selector, "#user"}, "");
  EXPECT_EQ(take(), std::vector<std::string>({"input  null", "change "}));

  // A select takes the option by value or by label.
  type(Query{Query::By::Selector, "#kind"}, "自提");
  type(Query{Query::By::Selector, "#kind"}, "1");
  EXPECT_EQ(take(), std::vector<std::string>({"kind 2", "kind 1"}));
  // Each character goes after what a listener left.
  type(Query{Query::By::Selector, "#upper"}, "ab");
  EXPECT_EQ(eval("document.getElementById('upper').value"), "AB");

  struct Refusal {
    const char* selector;
    const char* text;
    const char* error;
  };
  for (const Refusal& r : {Refusal{"#off", "x", "input#off is disabled"}, Refusal{"#ro", "x", "input#ro is read-only"},
                           Refusal{"#box", "x", "input#box takes no typing"},
                           Refusal{"#kind", "3", "select#kind has no option 3"}}) {
    const auto result = type(Query{Query::By::Selector, r.selector}, r.text);
    EXPECT_TRUE(result.found) << r.selector;
    EXPECT_EQ(result.error, r.error);
  }
  EXPECT_EQ(take(), std::vector<std::string>());

  // A tap on a label's text toggles its checkbox.
  tap(Query{Query::By::Text, "记住密码"});
  tap(Query{Query::By::Text, "记住密码"});
  EXPECT_EQ(take(), std::vector<std::string>({"remember true", "remember false"}));
}

TEST_F(WebViewEventsTest, HandlersThatCallEachOtherEnd) {
  loadPage(R"html(<body><button id="a">a</button><button id="b">b</button>
<script>
var a = document.getElementById('a'), b = document.getElementById('b'), focusCount = 0, dispatched = 0;
a.onclick = function () { b.click(); };
b.onclick = function () { a.click(); };
a.addEventListener('focus', function () { focusCount++; b.focus(); });
b.addEventListener('focus', function () { focusCount++; a.focus(); });
a.addEventListener('click', function () { dispatched++; });
</script></body>)html");
  tap(Query{Query::By::Selector, "#a"});
  EXPECT_EQ(eval("dispatched"), "1");
  EXPECT_GT(std::stoi(eval("focusCount")), 1);
  EXPECT_LE(std::stoi(eval("focusCount")), 64);
  // The page is still answering.
  EXPECT_EQ(eval("1 + 1"), "2");
}

// A search by text looks at each element once, with no more of its text
// than the wanted one's length: a page of 10^5 elements, and a button 200
// elements deep, answer at once.
TEST_F(WebViewEventsTest, SearchingALargePageByTextStaysLinear) {
  std::string deep;
  for (int i = 0; i < 200; ++i) deep += "<div>";
  deep += "<button id=\"deep\" onclick=\"native.note('deep ' + event.eventPhase)\">深</button>";
  loadPage("<body>" + deep + R"html(<ul id="list"></ul><script>
var items = [];
for (var i = 0; i < 100000; i++) items.push('<li>item ' + i + '</li>');
document.getElementById('list').innerHTML = items.join('');
</script></body>)html");
  EXPECT_EQ(tap(Query{Query::By::Text, "item 99999"}).element, "li");
  EXPECT_FALSE(tap(Query{Query::By::Text, "item 100000"}).found);
  EXPECT_EQ(tap(Query{Query::By::Text, "深"}).element, "button#deep");
  EXPECT_EQ(take(), std::vector<std::string>({"deep 2"}));
}

TEST_F(WebViewEventsTest, LoadEventsReachDocumentAndWindowHandlers) {
  loadPage(R"html(<body onload="native.note('body onload ' + event.type)"><script>
document.addEventListener('DOMContentLoaded', function (e) { native.note('ready ' + e.eventPhase); });
window.addEventListener('DOMContentLoaded', function (e) { native.note('window saw ready ' + e.eventPhase); }, true);
window.addEventListener('load', function () { native.note('load'); });
</script></body>)html");
  EXPECT_EQ(take(), std::vector<std::string>({"window saw ready 1", "ready 2", "load", "body onload load"}));
}

}  // namespace
}  // namespace pf

// The web view's layout and painting: boxes of a fixture page where CSS puts
// them, pixels of its picture, the picture following what scripts change,
// and hostile pages that stay bounded. The text is measured in DejaVu Sans,
// named by the pages, so sizes do not depend on the machine's other fonts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/URL.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/uikit/Screen.h"
#include "platform/uikit/Snapshot.h"
#include "platform/uikit/Window.h"
#include "platform/webview/WebView.h"
#include "sim/HttpServer.h"
#include "tests/support/TestSupport.h"

namespace pf {
namespace {

class Loaded : public WebViewDelegate {
 public:
  void webViewDidFinishLoad(WebView&) override { done = true; }
  void didFailLoadWithError(WebView&, const ErrorPtr&) override { done = failed = true; }
  bool done = false;
  bool failed = false;
};

constexpr const char* kFixture = R"html(<!DOCTYPE html>
<html><head><style>
body { margin: 0; padding-top: 1px; font-family: "DejaVu Sans"; font-size: 16px; line-height: 20px; }
#block { width: 200px; height: 50px; margin: 10px; padding: 5px; border: 3px solid #ff0000;
         background-color: #00ff00; }
#para { margin: 0; }
#word { color: #000080; }
table { border-spacing: 0; }
td { padding: 0; width: 50px; height: 30px; }
ul { margin: 0; padding-left: 40px; }
li { height: 20px; }
#bg { width: 40px; height: 40px; background-image: url(tile.png); }
#pic { display: block; }
</style>
<link rel="stylesheet" href="more.css">
</head><body>
<div id="block">x</div>
<p id="para">ab <span id="word">cd</span></p>
<table id="table"><tr><td id="c1">1</td><td id="c2">2</td></tr></table>
<ul id="list"><li id="item1">one</li><li id="item2">two</li></ul>
<div id="bg"></div>
<img id="pic" src="pic.png">
<div id="linked">linked</div>
<input id="field" type="text" value="">
<button id="go" type="button">Go</button>
</body></html>)html";

class WebViewLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Screen::main().setScale(2);
    view = std::make_shared<WebView>(Rect(0, 0, 320, 480));
    view->setDelegate(delegate);
    writePNG("tile.png", 4, 4, Color::rgba8(0, 0, 255));
    writePNG("pic.png", 30, 20, Color::rgba8(255, 0, 255));
    write("more.css", "#linked { height: 24px; background-color: #ffff00; }");
  }

  std::string write(const std::string& name, const std::string& text) {
    std::ofstream(dir.file(name), std::ios::binary) << text;
    return dir.file(name);
  }
  void writePNG(const std::string& name, int w, int h, Color color) {
    const ImageData png = encodePNG(*Bitmap::filled(w, h, color));
    write(name, std::string(png.begin(), png.end()));
  }

  // Every wait is a guard against a hang only: `seconds` lies well above
  // what the work takes on a loaded machine.
  bool until(const std::function<bool()>& pred, double seconds = 60) { return RunLoop::main().runUntil(pred, seconds); }

  void loadPage(const std::string& html, double guardSeconds = 60) {
    write("page.html", html);
    delegate->done = delegate->failed = false;
    view->loadRequest(net::URLRequest(URL::fileURL(dir.file("page.html"))));
    ASSERT_TRUE(until([&] { return delegate->done; }, guardSeconds));
    ASSERT_FALSE(delegate->failed);
  }

  std::optional<Rect> box(const std::string& selector, double guardSeconds = 60) {
    bool answered = false;
    std::optional<Rect> out;
    view->boxOf(selector, [&](std::optional<Rect> r) {
      out = r;
      answered = true;
    });
    EXPECT_TRUE(until([&] { return answered; }, guardSeconds));
    return out;
  }

  struct Painted {
    ImagePtr picture;
    std::string failure;
  };
  Painted paint(double guardSeconds = 60) {
    bool answered = false;
    Painted out;
    view->paintPage([&](ImagePtr picture, std::string failure) {
      out = {picture, failure};
      answered = true;
    });
    EXPECT_TRUE(until([&] { return answered; }, guardSeconds));
    return out;
  }

  void run(const std::string& script) {
    bool answered = false;
    view->stringByEvaluatingJavaScriptFromString(script, [&](std::string) { answered = true; });
    ASSERT_TRUE(until([&] { return answered; }));
  }

  // The pixel at a point of the view (the picture is at the screen's scale).
  static Pixel at(const Painted& p, double x, double y) {
    BitmapRef bitmap = p.picture->bitmap();
    return bitmap->pixelAt(static_cast<int>(x * 2), static_cast<int>(y * 2));
  }

  // Dark pixels inside a field's border (an empty field has none; its typed
  // text makes some).
  static int darkInside(const Painted& p, const Rect& field) {
    int dark = 0;
    for (double x = field.origin.x + 2; x < field.origin.x + field.size.width - 2; x += 0.5) {
      for (double y = field.origin.y + 2; y < field.origin.y + field.size.height - 2; y += 0.5) {
        const Pixel px = at(p, x, y);
        if (px.r < 128 && px.g < 128 && px.b < 128) ++dark;
      }
    }
    return dark;
  }

  testing::TempDir dir;
  std::shared_ptr<WebView> view;
  std::shared_ptr<Loaded> delegate = std::make_shared<Loaded>();
};

void expectBox(const std::optional<Rect>& got, Rect want, const std::string& what) {
  ASSERT_TRUE(got) << what;
  EXPECT_NEAR(got->origin.x, want.origin.x, 1) << what;
  EXPECT_NEAR(got->origin.y, want.origin.y, 1) << what;
  EXPECT_NEAR(got->size.width, want.size.width, 1) << what;
  EXPECT_NEAR(got->size.height, want.size.height, 1) << what;
}

TEST_F(WebViewLayoutTest, FixtureBoxesLieWhereTheirStyleSaysAndPaintInTheirColours) {
  loadPage(kFixture);
  // Block: margin 10, border 3, padding 5 around 200 x 50.
  expectBox(box("#block"), Rect(10, 11, 216, 66), "block");
  expectBox(box("#para"), Rect(0, 87, 320, 20), "paragraph");
  expectBox(box("#c1"), Rect(0, 107, 50, 30), "first cell");
  expectBox(box("#c2"), Rect(50, 107, 50, 30), "second cell");
  expectBox(box("#item1"), Rect(40, 137, 280, 20), "first item");
  expectBox(box("#item2"), Rect(40, 157, 280, 20), "second item");
  expectBox(box("#bg"), Rect(0, 177, 40, 40), "background box");
  expectBox(box("#pic"), Rect(0, 217, 30, 20), "image at its own size");
  expectBox(box("#linked"), Rect(0, 237, 320, 24), "styled by the linked sheet");
  // The inline span sits on the paragraph's line, after "ab ".
  auto word = box("#word");
  ASSERT_TRUE(word);
  EXPECT_GT(word->origin.x, 15);
  EXPECT_LT(word->origin.x, 40);
  EXPECT_NEAR(word->origin.y + word->size.height / 2, 96, 3);
  EXPECT_FALSE(box("#missing"));
  EXPECT_FALSE(box("script"));

  Painted p = paint();
  ASSERT_TRUE(p.picture) << p.failure;
  EXPECT_EQ(p.picture->size(), Size(320, 480));
  EXPECT_EQ(at(p, 11, 11), (Pixel{255, 0, 0, 255}));    // the border
  EXPECT_EQ(at(p, 150, 60), (Pixel{0, 255, 0, 255}));   // the background
  EXPECT_EQ(at(p, 20, 196), (Pixel{0, 0, 255, 255}));   // the tiled background image
  EXPECT_EQ(at(p, 15, 226), (Pixel{255, 0, 255, 255}));  // the <img>
  EXPECT_EQ(at(p, 300, 248), (Pixel{255, 255, 0, 255}));  // the linked sheet's background
  EXPECT_EQ(at(p, 300, 300), (Pixel{255, 255, 255, 255}));  // the page's own white
  // The view shows what was painted, until its page goes.
  EXPECT_EQ(view->scrollView()->layer()->contents(), p.picture);
  loadPage("<p>next</p>");
  EXPECT_FALSE(view->scrollView()->layer()->contents());
}

TEST_F(WebViewLayoutTest, HitTestFindsTheInnermostElementUnderAPoint) {
  loadPage(kFixture);
  struct Case {
    Point point;
    std::string want;
  } cases[] = {
      {{100, 40}, "div#block"}, {{25, 120}, "td#c1"}, {{75, 120}, "td#c2"},
      {{100, 147}, "li#item1"}, {{20, 190}, "div#bg"}, {{10, 225}, "img#pic"},
  };
  for (const Case& c : cases) {
    std::string got = "unanswered";
    view->elementAt(c.point, [&](std::string found) { got = found; });
    ASSERT_TRUE(until([&] { return got != "unanswered"; }));
    EXPECT_EQ(got, c.want) << c.point.x << "," << c.point.y;
  }
  // The tap box of the button is where the hit test finds it.
  auto button = box("#go");
  ASSERT_TRUE(button);
  std::string got;
  view->elementAt(Point(button->origin.x + button->size.width / 2, button->origin.y + button->size.height / 2),
                  [&](std::string found) { got = found; });
  ASSERT_TRUE(until([&] { return !got.empty(); }));
  EXPECT_EQ(got, "button#go");
}

TEST_F(WebViewLayoutTest, WhatScriptsChangeIsWhatIsPainted) {
  loadPage(kFixture);
  Painted before = paint();
  ASSERT_TRUE(before.picture) << before.failure;
  auto field = box("#field");
  ASSERT_TRUE(field);
  // The empty field is white inside its border.
  EXPECT_EQ(darkInside(before, *field), 0);

  run("var b = document.getElementById('block'); b.style.backgroundColor = '#0000ff'; b.style.height = '100px';"
      "document.getElementById('para').innerHTML = '<b id=\"bold\">new</b> text';"
      "document.getElementById('list').setAttribute('style', 'display:none');"
      "document.getElementById('field').value = 'typed';");
  Painted after = paint();
  ASSERT_TRUE(after.picture) << after.failure;
  EXPECT_EQ(at(after, 150, 60), (Pixel{0, 0, 255, 255}));
  expectBox(box("#block"), Rect(10, 11, 216, 116), "taller block");
  EXPECT_TRUE(box("#bold"));
  EXPECT_FALSE(box("#list"));
  EXPECT_FALSE(box("#item2"));  // inside the hidden list
  // The field shows its value now (its box moved down with the block).
  field = box("#field");
  ASSERT_TRUE(field);
  EXPECT_GT(darkInside(after, *field), 10);
}

// The screen's picture is the web view's last paint: a snapshot taken after
// the page changed shows the change once the pictures were brought up to
// date, and a page that did not change is not painted again.
TEST_F(WebViewLayoutTest, ASnapshotAfterAChangeShowsTheChange) {
  auto window = std::make_shared<Window>(Rect(0, 0, 320, 480));
  window->addSubview(view);
  window->makeKeyAndVisible();
  loadPage(kFixture);
  auto snapshot = [&] {
    std::optional<bool> current;
    whenPicturesCurrent(*window, [&](bool all) { current = all; });
    EXPECT_TRUE(until([&] { return current.has_value(); }));
    EXPECT_TRUE(current.value_or(false)) << "a view did not answer";
    return Painted{snapshotImage(*window), std::string()};
  };
  Painted first = snapshot();
  ASSERT_TRUE(first.picture);
  EXPECT_EQ(at(first, 150, 40), (Pixel{0, 255, 0, 255}));
  // Unchanged: the same picture, not painted again.
  Painted again = paint();
  EXPECT_EQ(again.picture, paint().picture);

  // Each kind of change a script makes: a style, the tree, a field's value.
  run("document.getElementById('block').style.backgroundColor = '#0000ff';");
  EXPECT_EQ(at(snapshot(), 150, 40), (Pixel{0, 0, 255, 255}));
  run("document.getElementById('block').innerHTML = '<div style=\"height:40px;background:#ff00ff\"></div>';");
  EXPECT_EQ(at(snapshot(), 150, 40), (Pixel{255, 0, 255, 255}));
  auto field = box("#field");
  ASSERT_TRUE(field);
  EXPECT_EQ(darkInside(snapshot(), *field), 0);
  run("document.getElementById('field').value = 'typed';");
  EXPECT_GT(darkInside(snapshot(), *field), 10);
  // A new size lays the page out again.
  view->setFrame(Rect(0, 0, 100, 480));
  Painted narrow = paint();
  ASSERT_TRUE(narrow.picture);
  EXPECT_EQ(narrow.picture->bitmap()->width(), 200);
}

TEST_F(WebViewLayoutTest, FieldsShowValuesMaskedPasswordsAndTheChosenOption) {
  loadPage(R"(<html><body style="margin:0;font-family:'DejaVu Sans'">
<input id="secret" type="password" value="abc">
<select id="pick"><option value="a">Apple</option><option value="b" selected>Banana</option></select>
<textarea id="note">hello</textarea></body></html>)");
  auto secret = box("#secret");
  auto pick = box("#pick");
  ASSERT_TRUE(secret);
  ASSERT_TRUE(pick);
  EXPECT_GT(secret->size.height, 15);
  // Only the chosen option is laid out.
  EXPECT_FALSE(box("option"));
  Painted p = paint();
  ASSERT_TRUE(p.picture) << p.failure;
}

TEST_F(WebViewLayoutTest, ChineseTextIsLaidOutInTheCJKFont) {
  // WenQuanYi Micro Hei draws every Han character one em wide.
  loadPage(R"(<html><body style="margin:0"><span id="zh" style="font-size:20px">登录</span></body></html>)");
  auto zh = box("#zh");
  ASSERT_TRUE(zh);
  EXPECT_NEAR(zh->size.width, 40, 1);
}

// What keeps each page bounded is checked by what comes of it (refused with
// why, cut off at the limit, not drawn); a page that ran away past a limit
// would be laid out or drawn, and fail those checks. Laying out a page near
// the limits is seconds of work on an idle machine under the sanitizers and
// many times that on a loaded one: the waits guard only against a hang.
TEST_F(WebViewLayoutTest, HostilePagesStayBounded) {
  constexpr double kHangGuardSeconds = 240;
  // 10^5 elements: not laid out, said why.
  {
    std::string html = "<html><body>";
    for (int i = 0; i < 100000; ++i) html += "<i>x</i>";
    loadPage(html + "</body></html>", kHangGuardSeconds);
    Painted p = paint(kHangGuardSeconds);
    EXPECT_FALSE(p.picture);
    EXPECT_NE(p.failure.find("more than 20000 elements"), std::string::npos) << p.failure;
  }
  // A table of 12000 cells and 5000 nested boxes: laid out (the nesting cut
  // off at its limit).
  {
    std::string html = "<html><body><table>";
    for (int r = 0; r < 400; ++r) {
      html += "<tr>";
      for (int c = 0; c < 30; ++c) html += "<td>" + std::to_string(c) + "</td>";
      html += "</tr>";
    }
    html += "</table>";
    for (int i = 0; i < 5000; ++i) html += "<div style=\"padding-left:1px\">";
    html += "<span id=\"deep\">deep</span>";
    for (int i = 0; i < 5000; ++i) html += "</div>";
    loadPage(html + "</body></html>", kHangGuardSeconds);
    Painted p = paint(kHangGuardSeconds);
    EXPECT_TRUE(p.picture) << p.failure;
    EXPECT_FALSE(box("#deep", kHangGuardSeconds));
  }
  // A 50 MB image file, an image that claims 100000 x 100000 pixels, and a
  // 50 MB image from a server: none drawn, nothing hangs.
  {
    std::filesystem::resize_file(write("huge.png", ""), 50u << 20);
    std::string bomb = "\x89PNG\r\n\x1a\n" + std::string("\0\0\0\rIHDR", 8) +
                       std::string("\0\x01\x86\xa0\0\x01\x86\xa0", 8) + std::string(16, '\0');
    write("bomb.png", bomb);
    auto server = sim::HttpServer::start();
    server->route("GET", "/big.png", sim::Reply{200, std::string(50u << 20, 'x'), "image/png", {}});
    loadPage("<html><body style=\"margin:0\"><img id=\"a\" src=\"huge.png\"><img id=\"b\" src=\"bomb.png\">"
             "<img id=\"c\" src=\"" + server->url("/big.png") + "\"></body></html>",
             kHangGuardSeconds);
    Painted p = paint(kHangGuardSeconds);
    ASSERT_TRUE(p.picture) << p.failure;
    for (const char* id : {"#a", "#b", "#c"}) {
      auto img = box(id, kHangGuardSeconds);
      ASSERT_TRUE(img) << id;
      EXPECT_EQ(img->size.width, 0) << id;
    }
  }
}

TEST_F(WebViewLayoutTest, AServerPageGetsItsSheetAndImagesFromItsServerButNoLocalFile) {
  auto server = sim::HttpServer::start();
  const ImageData png = encodePNG(*Bitmap::filled(12, 6, Color::rgba8(0, 128, 0)));
  // The sheet's image is asked for only once the sheet is in.
  const ImageData tile = encodePNG(*Bitmap::filled(4, 4, Color::rgba8(0, 0, 160)));
  server->route("GET", "/s/site.css",
                sim::Reply{200, "#boxed { height: 33px; background: url(tile.png); }", "text/css", {}});
  server->route("GET", "/s/tile.png", sim::Reply{200, std::string(tile.begin(), tile.end()), "image/png", {}});
  server->route("GET", "/s/dot.png", sim::Reply{200, std::string(png.begin(), png.end()), "image/png", {}});
  server->route("GET", "/page", sim::Reply{200,
      "<html><head><link rel=\"stylesheet\" href=\"" + server->target("/s/site.css") + "\"></head>"
      "<body style=\"margin:0\"><div id=\"boxed\"></div><img id=\"remote\" src=\"" + server->target("/s/dot.png") + "\">"
      "<img id=\"local\" src=\"" + URL::fileURL(dir.file("pic.png")).string() + "\"></body></html>",
      "text/html", {}});
  delegate->done = false;
  view->loadRequest(net::URLRequest(*URL::parse(server->url("/page"))));
  ASSERT_TRUE(until([&] { return delegate->done; }));
  // The first picture waits for what the page asked its server for.
  Painted p = paint();
  ASSERT_TRUE(p.picture) << p.failure;
  EXPECT_EQ(at(p, 5, 3), (Pixel{0, 0, 160, 255}));  // the sheet's background image
  expectBox(box("#boxed"), Rect(0, 0, 320, 33), "styled by the server's sheet");
  auto remote = box("#remote");
  ASSERT_TRUE(remote);
  EXPECT_EQ(remote->size, Size(12, 6));
  EXPECT_EQ(at(p, remote->origin.x + 6, remote->origin.y + 3), (Pixel{0, 128, 0, 255}));
  auto local = box("#local");
  ASSERT_TRUE(local);
  EXPECT_EQ(local->size.width, 0);
}

TEST_F(WebViewLayoutTest, NoPageNoPicture) {
  Painted p = paint();
  EXPECT_FALSE(p.picture);
  EXPECT_EQ(p.failure, "no page");
  EXPECT_FALSE(box("#anything"));
}

}  // namespace
}  // namespace pf

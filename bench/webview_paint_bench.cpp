// Lays out and paints each of the app's eight pages, as the demo's snapshots
// do, in a web view of 375 x 667 points at scale 2: one iteration is one
// paintPage (the page's current tree laid out by litehtml and painted into a
// 750 x 1334 picture), the web thread's work and its hops to and from the
// main thread. The pages' scripts ran first; their calls to the app's native
// object fail (none is published), so each page shows as it does before its
// data arrives.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/URL.h"
#include "platform/uikit/Screen.h"
#include "platform/webview/WebView.h"

namespace {

const char* const kPages[] = {"login",          "home",          "my_dealer",
                              "my_station",     "purchase_dealer", "purchase_station",
                              "shoppingcart",   "order_changeandreturn_item"};

class Loaded : public pf::WebViewDelegate {
 public:
  void webViewDidFinishLoad(pf::WebView&) override { done = true; }
  void didFailLoadWithError(pf::WebView&, const pf::ErrorPtr&) override { done = true; }
  bool done = false;
};

void BM_PaintPage(benchmark::State& state) {
  pf::Screen::main().setScale(2);
  const std::string page = kPages[state.range(0)];
  state.SetLabel(page);
  auto view = std::make_shared<pf::WebView>(pf::Rect(0, 0, 375, 667));
  auto loaded = std::make_shared<Loaded>();
  view->setDelegate(loaded);
  const std::string path = std::string(BRENOXA_RESOURCES_DIR) + "/HTML/html/" + page + ".html";
  view->loadRequest(pf::net::URLRequest(pf::URL::fileURL(path)));
  if (!pf::RunLoop::main().runUntil([&] { return loaded->done; }, 60)) {
    state.SkipWithError("the page did not load");
    return;
  }
  for (auto _ : state) {
    bool answered = false;
    pf::ImagePtr picture;
    view->paintPage([&](pf::ImagePtr p, std::string) {
      picture = std::move(p);
      answered = true;
    });
    pf::RunLoop::main().runUntil([&] { return answered; }, 60);
    if (!picture) {
      state.SkipWithError("the page was not painted");
      return;
    }
  }
}
BENCHMARK(BM_PaintPage)->DenseRange(0, 7)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

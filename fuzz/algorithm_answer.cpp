// Answer URLs of the code-script page: arbitrary texts, taken as the page's
// navigations (relative to the page, as its script would give them), go
// through the hidden web view's navigation hook. Nothing crashes, a load is
// let through only for a file inside the package folder, and an answer
// ("/PGSSDK...") is never loaded.
#include <filesystem>
#include <memory>
#include <string>

#include "VsecSecurity/tsc/codes/DIVIZAlgorithmKit.h"
#include "VsecSecurity/tsc/codes/internal/AlgorithmPageHost.h"
#include "fuzz/FuzzSupport.h"
#include "platform/foundation/URL.h"
#include "platform/net/URLRequest.h"

namespace {

constexpr const char* kFolder = "/home/app/tmp/libDcEncryptSzb";

struct Harness {
  std::shared_ptr<vsec::DIVIZAlgorithmKit> kit = vsec::DIVIZAlgorithmKit::sharedInstance();
  std::shared_ptr<vsec::algorithm_internal::PageHost> host =
      std::make_shared<vsec::algorithm_internal::PageHost>(kit, kFolder);
  pf::URL page = pf::URL::fileURL(std::string(kFolder) + "/index.html");
};

void judge(Harness& h, const pf::URL& url, pf::WebViewNavigationType type) {
  const bool allowed = h.host->shouldStartLoadWithRequest(*h.host->webView(), pf::net::URLRequest(url), type);
  if (!allowed) return;
  fuzz::check(url.isFileURL(), "only file URLs load", [&] { return url.string(); });
  const std::string path = url.path();
  fuzz::check(path.rfind("/PGSSDK", 0) != 0, "an answer is never loaded", [&] { return url.string(); });
  const std::string normal = std::filesystem::path(path).lexically_normal().string();
  fuzz::check(normal.rfind(std::string(kFolder) + "/", 0) == 0, "loads stay inside the package folder",
              [&] { return url.string() + " -> " + normal; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Harness* harness = new Harness();
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (auto url = pf::URL::parse(text, harness->page)) judge(*harness, *url, pf::WebViewNavigationType::LinkClicked);
  if (auto url = pf::URL::parse(text)) judge(*harness, *url, pf::WebViewNavigationType::Other);
  return 0;
}

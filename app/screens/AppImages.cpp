#include "app/screens/AppImages.h"

#include <map>
#include <memory>
#include <mutex>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Mutex.h"

namespace app::AppImages {

namespace {

pf::ImagePtr decodeAppImage(const std::string& name) {
  if (name.empty()) return nullptr;
  for (const std::string& candidate : {name, name + "@2x"}) {
    std::string path = pf::Bundle::main().pathForResource(candidate, "png");
    if (path.empty()) continue;
    if (pf::ImagePtr image = pf::Image::withContentsOfFile(path)) return image;
  }
  return nullptr;
}

// A prefetched image: decoded once, by its worker or by whoever asks first.
struct Prefetched {
  std::once_flag once;
  pf::ImagePtr image;
  void get(const std::string& name) {
    std::call_once(once, [&] { image = decodeAppImage(name); });
  }
};

pf::Mutex g_prefetchMutex;
// The images prefetched so far; they stay for the life of the process (a
// handful of small pictures the app shows throughout).
std::map<std::string, std::shared_ptr<Prefetched>>& prefetchedImages() PF_REQUIRES(g_prefetchMutex) {
  static auto* table = new std::map<std::string, std::shared_ptr<Prefetched>>();
  return *table;
}

}  // namespace

pf::ImagePtr imageNamed(const std::string& name) {
  std::shared_ptr<Prefetched> entry;
  {
    pf::MutexLock lock(g_prefetchMutex);
    auto it = prefetchedImages().find(name);
    if (it != prefetchedImages().end()) entry = it->second;
  }
  if (!entry) return decodeAppImage(name);
  entry->get(name);
  return entry->image;
}

void prefetch(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    std::shared_ptr<Prefetched> entry;
    {
      pf::MutexLock lock(g_prefetchMutex);
      auto& slot = prefetchedImages()[name];
      if (slot) continue;
      slot = entry = std::make_shared<Prefetched>();
    }
    pf::dispatch::async(pf::dispatch::globalQueue(pf::dispatch::Priority::Low),
                        [entry, name] { entry->get(name); });
  }
}

}  // namespace app::AppImages

// pf::URLSchemeRegistry — which app answers which URL scheme.
//
// Application::openURL hands every URL to the registry in force. The default
// is an in-process registry: apps (the app itself, a stand-in of another app
// in the same process) register their schemes with a handler, and an opened
// URL reaches the handler of its scheme on the main loop's next turn, never
// inline, as the phone switches apps asynchronously. A cross-process router
// (one Unix socket per app in the device directory) can be installed in its
// place later; callers see the same interface.
//
// Schemes compare without regard to letter case. Thread-safe; handlers run
// on the main thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/foundation/Mutex.h"

namespace pf {

class URLSchemeRegistry {
 public:
  // Gets the URL and the bundle identifier of the app that opened it; its
  // answer is what the platform would report as "handled" (recorded only).
  using Handler = std::function<bool(const std::string& url, const std::string& sourceApp)>;

  virtual ~URLSchemeRegistry() = default;
  // Registers (or replaces) the handler of `scheme` for the app `bundleId`.
  // False for a scheme that is not a valid URL scheme, and when the
  // registry cannot take it (a cross-process one logs why).
  virtual bool registerScheme(const std::string& scheme, const std::string& bundleId,
                              Handler handler) = 0;
  virtual void unregisterScheme(const std::string& scheme) = 0;
  // True when some app answers `scheme`.
  virtual bool canOpenScheme(const std::string& scheme) const = 0;
  // The bundle identifier registered for `scheme`, "" when none.
  virtual std::string ownerOfScheme(const std::string& scheme) const = 0;
  // Routes `url` to the handler of its scheme (asynchronously, on the main
  // thread). False when the URL has no valid scheme or no app answers it.
  virtual bool open(const std::string& url, const std::string& sourceApp) = 0;

  // The registry in force (an InProcessURLSchemeRegistry made on first use).
  static std::shared_ptr<URLSchemeRegistry> current();
  // Replaces it (null restores a fresh in-process registry).
  static void install(std::shared_ptr<URLSchemeRegistry> registry);

  // "scheme" of "scheme:rest" in lower case; "" when the text does not start
  // with a valid scheme (a letter, then letters, digits, '+', '-' or '.').
  static std::string schemeOf(const std::string& url);
  static bool isValidScheme(const std::string& scheme);
};

class InProcessURLSchemeRegistry final : public URLSchemeRegistry {
 public:
  bool registerScheme(const std::string& scheme, const std::string& bundleId,
                      Handler handler) override;
  void unregisterScheme(const std::string& scheme) override;
  bool canOpenScheme(const std::string& scheme) const override;
  std::string ownerOfScheme(const std::string& scheme) const override;
  bool open(const std::string& url, const std::string& sourceApp) override;

 private:
  struct Entry {
    std::string bundleId;
    std::shared_ptr<Handler> handler;
  };
  mutable Mutex mutex_;
  std::map<std::string, Entry> schemes_ PF_GUARDED_BY(mutex_);  // by lower-case scheme
};

}  // namespace pf

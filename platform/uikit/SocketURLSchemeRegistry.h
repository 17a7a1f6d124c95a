// pf::SocketURLSchemeRegistry — the URL-scheme registry of apps that run as
// separate processes of one machine.
//
// Each app (bundle identifier) that registers a scheme in this process
// listens on a Unix socket "<bundle id>.sock" in the device directory's
// "URLSchemes" folder (mode 0700), and claims the scheme with a file
// "<scheme>.scheme" there naming the app. Opening a URL whose scheme this
// process registered goes to the handler on the main loop's next turn, as
// the in-process registry does; any other scheme is looked up in the claims
// and the URL sent to that app's socket, whose process runs the handler on
// its own main loop. Only processes of the same user may connect (checked
// with the peer's credentials). A claim whose socket no longer answers counts
// as no app.
//
// Thread-safe; handlers run on the main thread. The destructor stops the
// listener and withdraws this process's sockets and claims.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <thread>

#include "platform/foundation/Mutex.h"
#include "platform/uikit/URLSchemeRegistry.h"

namespace pf {

class SocketURLSchemeRegistry final : public URLSchemeRegistry {
 public:
  SocketURLSchemeRegistry();
  ~SocketURLSchemeRegistry() override;
  SocketURLSchemeRegistry(const SocketURLSchemeRegistry&) = delete;
  SocketURLSchemeRegistry& operator=(const SocketURLSchemeRegistry&) = delete;

  bool registerScheme(const std::string& scheme, const std::string& bundleId,
                      Handler handler) override;
  void unregisterScheme(const std::string& scheme) override;
  bool canOpenScheme(const std::string& scheme) const override;
  std::string ownerOfScheme(const std::string& scheme) const override;
  bool open(const std::string& url, const std::string& sourceApp) override;

  // The largest URL (plus source) a peer may send.
  static constexpr std::size_t kMaxMessageBytes = 1u << 20;

 private:
  struct Local {
    std::string bundleId;
    std::shared_ptr<Handler> handler;
  };
  bool startListening(const std::string& bundleId) PF_REQUIRES(mutex_);
  void serve();
  void accept(int listenFd);

  mutable Mutex mutex_;
  std::map<std::string, Local> schemes_ PF_GUARDED_BY(mutex_);         // lower-case scheme
  std::map<std::string, int> listeners_ PF_GUARDED_BY(mutex_);         // bundle id -> fd
  std::map<std::string, std::string> paths_ PF_GUARDED_BY(mutex_);     // bundle id -> socket
  int wakeFd_ = -1;
  bool stopping_ PF_GUARDED_BY(mutex_) = false;
  std::thread thread_;
};

}  // namespace pf

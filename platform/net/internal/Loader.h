// The curl multi of one loop thread: it runs every Transfer made for that
// thread's loop, driven by the loop's descriptor sources and a timerfd.
// Internal to pf_net. Every call happens on the loop's thread.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/RunLoop.h"

namespace pf::net::internal {

class Transfer;

// curl's process-wide set-up, done once whoever comes first.
void curlGlobalInit();

class Loader {
 public:
  // The loader of the calling thread, made on first use for `loop`.
  static Loader& forCurrentThread(RunLoop& loop);
  // The calling thread's loader, null when it has none yet.
  static Loader* ofCurrentThread();

  // Runs now the pass curl asked for "as soon as possible" (a load just
  // added is due to go out) instead of on the loop's next turn; nothing
  // when curl is on the stack, whose own pass follows anyway.
  void sendDue();

  void add(const std::shared_ptr<Transfer>& t);
  // Removes a transfer; safe from inside a curl callback (then deferred).
  void remove(Transfer* t);
  void pause(Transfer* t, bool paused);
  bool inCurl() const { return inCurl_; }
  RunLoop& loop() const { return loop_; }

  // An easy handle for a new transfer: one an earlier transfer of this loop
  // gave back (reset to curl's defaults) when there is one. Setting up a
  // handle from nothing costs several allocations of many kilobytes (curl's
  // state and buffers), page faults included, for every load.
  CURL* takeEasy();
  // Keeps the handle of a transfer that is over (out of the multi) for a
  // later one, as many as the pool keeps connections; cleans it up beyond.
  void giveBackEasy(CURL* easy);

  // The curl_slist of the header lines in `lines` (each ended by a line
  // feed), for a load of this loop to hand to curl. With `keep`, lists are
  // kept for the few sets of fields sent most recently (an app sends one of
  // a handful for most of its loads), so a load that sends one of them
  // builds no list of its own: building costs two heap blocks a line. Lines
  // that carry credentials are not kept past their load (`keep` false). A
  // list is never changed once made, and lives as long as a load or the
  // cache holds it.
  std::shared_ptr<void> headerList(const std::string& lines, bool keep);

  // The sockets of this loop's connections: curl opens them through a
  // transfer's callback (which hands each here) and closes them through
  // closeSocket (its data: this loader), whichever load ends their
  // connection.
  void socketOpened(curl_socket_t s);
  static int closeSocket(void* loader, curl_socket_t s);
  // Asked for the connection between these ends (as curl names them) when
  // it is ready to carry a request: whether it is a kept connection that
  // the server has closed while it sat idle. On an idle HTTP/1.1
  // connection the server has no reason to send anything, so any byte
  // waiting there (the TLS close_notify that comes before the end, say)
  // means the same as its end: a request written there is lost. curl's
  // own check before reuse takes a waiting byte for a live connection.
  // False for a connection's first request, and for a socket not opened
  // here.
  bool keptConnectionWasClosed(const char* localIp, int localPort, const char* peerIp, int peerPort);

 private:
  explicit Loader(RunLoop& loop);

  static int socketCallback(CURL*, curl_socket_t s, int what, void* userp, void*);
  static int timerCallback(CURLM*, long timeoutMs, void* userp);
  // What a watched socket's poll answer (`revents`, for the `watched`
  // events) tells curl. An error or a hang-up goes to curl as the socket
  // being ready for what it waits for: its own read (or write) then meets
  // the error, and its rule for a kept connection that died before any
  // byte of the reply decides (send the request once more on a new
  // connection, which the transfer allows for idempotent methods only).
  // curl takes CURL_CSELECT_ERR given without IN or OUT for a failed send
  // and ends the transfer on the spot; and the kernel answers POLLERR alone
  // while it is taking in a reset (the error is set before the socket is
  // marked closed), so a load would fail or be resent by the timing alone.
  static int curlEvents(short revents, short watched);
  void socketReady(curl_socket_t s, short revents);
  void action(curl_socket_t s, int flags);
  // Lets the connection pool keep at least `running` connections.
  void keepConnectionsFor(std::size_t running);
  void timedOut();

  RunLoop& loop_;
  CURLM* multi_;
  int timerFd_;
  bool inCurl_ = false;
  // curl asked to be called "at once": a perform of the next turn is queued.
  bool timeoutQueued_ = false;
  std::uint64_t timeoutPerform_ = 0;
  // When the timerfd fires (Clock::realMonotonic seconds), if armed. It is armed again
  // only for an earlier date: one that fires before curl's date makes curl
  // say its date again, at the cost of a turn, where re-arming costs a
  // system call each time curl moves its date.
  std::optional<double> armedFor_;
  // The idle connections the pool keeps: the most loads run at once so
  // far, at least a handful.
  std::size_t maxConnections_ = 8;
  std::vector<CURL*> spareEasies_;
  // The header lists kept, most recently used last.
  std::vector<std::pair<std::string, std::shared_ptr<void>>> headerLists_;
  // The loop's source for each socket curl has asked to watch, and the
  // events it watches for.
  struct WatchedSocket {
    std::uint64_t source = 0;
    short events = 0;
  };
  std::map<curl_socket_t, WatchedSocket> sources_;
  // What is known of each open socket: its ends (once connected), and
  // whether its connection has been handed a request.
  struct OpenSocket {
    bool named = false;
    bool carriedRequest = false;
    std::string localIp, peerIp;
    int localPort = 0, peerPort = 0;
  };
  std::map<curl_socket_t, OpenSocket> sockets_;
  std::map<CURL*, std::shared_ptr<Transfer>> running_;
};

}  // namespace pf::net::internal

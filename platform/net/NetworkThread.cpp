#include "platform/net/NetworkThread.h"

#include <pthread.h>

#include <future>
#include <mutex>
#include <thread>

namespace pf::net {
namespace {

struct NetworkThread {
  RunLoop* loop = nullptr;
  std::thread::id id;
};

NetworkThread& networkThread() {
  static NetworkThread* thread = [] {
    auto* t = new NetworkThread();
    std::promise<void> ready;
    auto future = ready.get_future();
    std::thread([t, &ready] {
      pthread_setname_np(pthread_self(), "pf.network");
      t->id = std::this_thread::get_id();
      t->loop = &RunLoop::current();
      ready.set_value();
      for (;;) t->loop->run();
    }).detach();
    future.get();
    return t;
  }();
  return *thread;
}

}  // namespace

RunLoop& networkRunLoop() { return *networkThread().loop; }

bool isNetworkThread() { return std::this_thread::get_id() == networkThread().id; }

}  // namespace pf::net

// exit_probe MODE — a program that ends, as the app does
// (pf::exitAfterStoppingThreads), while one of its threads is at work:
//
//   web-loop       the web thread runs a page script that calls native code in
//                  an endless loop; each call reads a record's fields by name
//                  (the class's field table) and a platform table
//   network-load   the network thread is in the middle of a load: its server
//                  (a loopback socket of this program) took the request and
//                  never answers
//   dispatch-busy  a pool worker runs a job that never returns, reading the
//                  same tables
//
// Prints "busy" once the thread is at work, then ends with status 0.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/RunLoopThread.h"
#include "platform/foundation/UniformTypes.h"
#include "platform/jsc/JSContext.h"
#include "platform/jsc/WebThread.h"
#include "platform/net/URLRequest.h"
#include "platform/net/URLSession.h"
#include "platform/runtime/Runtime.h"

namespace {

class Probe : public pf::Object {
  PF_CLASS(Probe, pf::Object)
 public:
  pf::Value name = pf::Value("probe");
  std::int64_t count = 0;
};

PF_FIELDS(Probe, PF_FIELD(name, Text), PF_FIELD(count, Int64))

// What a job of the app reads while it runs: a record's fields by name and
// a table of the platform.
std::size_t readTables() {
  Probe probe;
  std::size_t n = pf::rt::valueForKey(probe, "name").string().size();
  for (const pf::rt::FieldInfo* field : Probe::classInfoStatic().allFields()) n += field->name.size();
  if (pf::preferredMIMETypeForFilenameExtension("json")) ++n;
  return n;
}

std::atomic<long> g_calls{0};

void waitForWork() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (g_calls.load() < 100 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void webLoop() {
  pf::WebThread::shared();
  std::shared_ptr<pf::JSContext> context = pf::JSContext::create("probe");
  context->setFunction("nativeRead", [](pf::JSContext& ctx, const pf::JSValue&, const std::vector<pf::JSValue>&) {
    g_calls += static_cast<long>(readTables() > 0);
    return ctx.makeNumber(1);
  });
  context->evaluateScriptAsync("for (;;) nativeRead();");
  waitForWork();
}

void dispatchBusy() {
  pf::dispatch::async(pf::dispatch::globalQueue(), [] {
    for (;;) {
      g_calls += static_cast<long>(readTables() > 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  waitForWork();
}

void networkLoad() {
  // A server that takes the request and never answers.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener, 4) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("exit_probe: server");
    std::exit(3);
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/slow";
  auto session = pf::net::URLSession::create(pf::net::URLSessionConfiguration::defaultSessionConfiguration(), nullptr);
  auto task = session->dataTask(pf::net::URLRequest::withString(url),
                                [](const std::optional<std::string>&, const auto&, const pf::ErrorPtr&) {
                                  std::fputs("exit_probe: the load ended\n", stderr);
                                });
  task->resume();
  const int peer = ::accept(listener, nullptr, nullptr);
  char request[4096];
  std::string received;
  while (peer >= 0 && received.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::read(peer, request, sizeof request);
    if (n <= 0) break;
    received.append(request, static_cast<std::size_t>(n));
  }
  if (received.find("GET /slow") == std::string::npos) {
    std::fputs("exit_probe: no request came\n", stderr);
    std::exit(3);
  }
  g_calls = 100;
  // The connection stays open, unanswered, as the process ends.
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc == 2 ? argv[1] : "";
  pf::RunLoop::markMainThread();
  pf::rt::registerClass<Probe>();
  if (mode == "web-loop") {
    webLoop();
  } else if (mode == "network-load") {
    networkLoad();
  } else if (mode == "dispatch-busy") {
    dispatchBusy();
  } else {
    std::fputs("usage: exit_probe web-loop|network-load|dispatch-busy\n", stderr);
    return 2;
  }
  if (g_calls.load() < 100) {
    std::fputs("exit_probe: the thread never got to work\n", stderr);
    return 3;
  }
  std::puts("busy");
  pf::exitAfterStoppingThreads(0);
}

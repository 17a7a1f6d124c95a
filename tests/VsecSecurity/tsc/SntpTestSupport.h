// Counting the associations' notifications, and waiting for their threads.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "VsecSecurity/tsc/time/VOVSntpAssociation.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "sim/SntpResponder.h"

namespace tsc_test {

// Counts "assoc-good", "assoc-fail" and "assoc-invalid" (posted on the
// associations' threads).
class AssociationEvents {
 public:
  AssociationEvents() {
    auto& center = pf::NotificationCenter::defaultCenter();
    for (const char* name : {vsec::kAssocGoodNotification, vsec::kAssocFailNotification,
                             vsec::kAssocInvalidNotification}) {
      center.addObserver(this, name, nullptr, [this](const pf::Notification& n) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++counts_[n.name];
      });
    }
  }
  ~AssociationEvents() { pf::NotificationCenter::defaultCenter().removeObserver(this); }

  int count(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = counts_.find(name);
    return it == counts_.end() ? 0 : it->second;
  }
  int good() const { return count(vsec::kAssocGoodNotification); }
  int fail() const { return count(vsec::kAssocFailNotification); }
  int invalid() const { return count(vsec::kAssocInvalidNotification); }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, int> counts_;
};

// Pumps the main loop until `pred` holds (30 s of real time at most).
inline bool waitFor(const std::function<bool()>& pred) {
  return pf::RunLoop::main().runUntil(pred, 30);
}

// Every association thread has ended.
inline bool threadsEnded() {
  return waitFor([] { return vsec::VOVSntpAssociation::runningThreads() == 0; });
}

// Sends a datagram of the test's own to `server` and waits until the
// responder has recorded it. The responder reads its one socket in order, so
// whatever the code under test sent before is recorded by then: a check that
// nothing more was sent can then fail.
inline bool sentinelRecorded(const sim::SntpResponder& server) {
  // A client request whose transmit time no association would send.
  std::vector<std::uint8_t> packet(48, 0);
  packet[0] = 0x1b;
  std::fill(packet.begin() + 40, packet.end(), 0xa5);
  const auto sentinels = [&] {
    const auto requests = server.requests();
    return std::count_if(requests.begin(), requests.end(), [&](const auto& r) { return r.bytes == packet; });
  };
  const auto before = sentinels();
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(server.port());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool sent = ::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
                    static_cast<ssize_t>(packet.size());
  ::close(fd);
  return sent && waitFor([&] { return sentinels() > before; });
}

}  // namespace tsc_test

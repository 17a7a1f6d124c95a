/*
 * Opens a TCP connection and waits on the calling thread's run loop for its outcome. ConnectWWAN
 * splits the target, openStream starts a non-blocking connect, and a run-loop source passes the
 * result to MyCFWriteStreamClientCallBack, which notes it in the record. On success the caller
 * owns the heap record and gives it to StopWWAN once; on failure it is freed here and null is
 * returned. Wherever a record is released, its source is removed before its descriptors are
 * closed.
 */
#include "VsecSecurity/Common/DeviceFacts/wwanconnect.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "VsecSecurity/Common/DeviceFacts/UIDevice+VOVReachability.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Settings.h"

namespace vsec {
namespace {

// How long the wake-up may take before it counts as failed: the phone waits
// for the stream's own time-out, which a socket here does not have.
constexpr double kConnectGuardSeconds = 30;

// A non-blocking TCP socket connecting to `host` on `port`; -1 on failure.
int openStream(const std::string& host, const std::string& port) {
  // Dotted addresses connect directly and skip the resolver; anything else falls through to
  // getaddrinfo, which can block.
  sockaddr_in in{};
  if (VOVReachability::addressFromString(host, &in)) {
    // addressFromString leaves the port alone, so it has to be filled in here, in network order.
    in.sin_port = htons(static_cast<std::uint16_t>(std::atoi(port.c_str())));
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) return -1;
    // EINPROGRESS is the normal answer of a non-blocking connect; the real outcome shows later,
    // when the socket becomes ready.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&in), sizeof in) != 0 && errno != EINPROGRESS) {
      ::close(fd);
      return -1;
    }
    return fd;
  }
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &result) != 0 || !result) return -1;
  int fd = -1;
  // Stops at the first address whose connect gets under way. A refusal that arrives afterwards is
  // seen by the run-loop source, and the remaining addresses are not tried.
  for (addrinfo* a = result; a && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS) {
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(result);
  return fd;
}

// The source goes before the descriptors, so the loop never polls a closed or reused descriptor
// number. Also works on a record whose open failed: no source and -1 descriptors are skipped.
void cleanupAndFree(WWANConnectionRecord* record) {
  record->isConnected = false;
  CleanupAfterWAAN(record);
  CloseStreams(record);
  delete record;
}

void listInterfaces() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    // An interface can be listed without an address, and the family tests below read through this
    // pointer.
    if (!a->ifa_addr) continue;
    char address[INET6_ADDRSTRLEN] = {};
    if (a->ifa_addr->sa_family == AF_INET6) {
      ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a->ifa_addr)->sin6_addr, address, sizeof address);
      pf::logf("ipv6 interface name %s, source IP addr %s \n\n", a->ifa_name, address);
    } else if (a->ifa_addr->sa_family == AF_INET && std::strncmp(a->ifa_name, "lo", 2) != 0) {
      ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr, address, sizeof address);
      pf::logf("ipv4 interface name %s, source IP addr %s ", a->ifa_name, address);
      if (a->ifa_netmask) {
        char mask[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ifa_netmask)->sin_addr, mask, sizeof mask);
        pf::logf("netmask IP addr %s ", mask);
      }
      if (a->ifa_dstaddr) {
        char dest[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ifa_dstaddr)->sin_addr, dest, sizeof dest);
        pf::logf("dest/broadcast IP addr %s.\n\n", dest);
      }
      // The walk ends at the first IPv4 interface not named "lo..."; IPv6 entries are logged only
      // if they come before it.
      break;
    }
  }
  ::freeifaddrs(list);
}

}  // namespace

WWANConnectionRecord* ConnectWWAN(WWANClientCallback clientCB, void* refCon) {
  return ConnectWWAN(clientCB, refCon, pf::Settings::string(kVsecWWANWakeHostSetting));
}

WWANConnectionRecord* ConnectWWAN(WWANClientCallback clientCB, void* refCon, const std::string& target) {
  auto* record = new WWANConnectionRecord();
  record->clientCB = clientCB;
  record->refCon = refCon;

  std::string host = target;
  std::string port = "80";
  if (const std::size_t colon = target.rfind(':'); colon != std::string::npos && target.find(':') == colon) {
    host = target.substr(0, colon);
    port = target.substr(colon + 1);
  }
  // An empty host takes the same failure path as a socket that could not be opened.
  record->writeStream = host.empty() ? -1 : openStream(host, port);
  // A duplicate descriptor lets CloseStreams close each side on its own. Close-on-exec is not
  // inherited by a duplicate, so it is asked for again.
  record->readStream = record->writeStream >= 0 ? ::fcntl(record->writeStream, F_DUPFD_CLOEXEC, 0) : -1;
  record->isConnected = false;
  record->isStreamInitd = true;
  record->isClientSet = false;
  if (record->writeStream < 0) {
    pf::log("CFWriteStreamOpen failed");
    cleanupAndFree(record);
    return nullptr;
  }

  pf::RunLoop& loop = pf::RunLoop::current();
  // Captured by reference in the source's block, so the source must be removed before this
  // function returns; CleanupAfterWAAN below does that.
  bool done = false;
  record->sourceId = loop.addFdSource(
      record->writeStream, POLLOUT,
      [record, &done](short revents) {
        if (done) return;
        done = true;
        // A failed connect makes the socket ready too, so readiness alone proves nothing; SO_ERROR
        // tells the two apart.
        int error = 0;
        socklen_t len = sizeof error;
        ::getsockopt(record->writeStream, SOL_SOCKET, SO_ERROR, &error, &len);
        if (error == 0 && (revents & POLLOUT)) {
          MyCFWriteStreamClientCallBack(kWWANEventOpenCompleted, record);
        } else {
          record->error.domain = 1;  // POSIX
          // With no pending error but no writability either, such as a bare hang-up, ECONNRESET
          // stands in so that the record carries a nonzero code.
          record->error.error = error ? error : ECONNRESET;
          MyCFWriteStreamClientCallBack(kWWANEventErrorOccurred, record);
        }
      },
      pf::RunLoop::kCommonModes);
  record->isClientSet = true;

  pf::log("CFWriteStreamOpen returned with no error - calling CFRunLoopRun");
  // The wait ends when the block sets `done`; a false answer is treated as the guard time running
  // out and recorded as ETIMEDOUT.
  if (!loop.runUntil([&done] { return done; }, kConnectGuardSeconds)) {
    done = true;
    record->errorOccurred = true;
    record->error.domain = 1;
    record->error.error = ETIMEDOUT;
    pf::logf("write stream error %d .. giving up", ETIMEDOUT);
  }
  // The socket stays writable: its source is done once the event was seen.
  CleanupAfterWAAN(record);
  pf::log("after CFRunLoopRun - returning");
  if (!record->errorOccurred) return record;
  cleanupAndFree(record);
  return nullptr;
}

// For an error event the caller must fill record->error first, as it is logged here. On opening,
// isConnected is set before the client callback, which therefore runs before ConnectWWAN returns.
void MyCFWriteStreamClientCallBack(int event, WWANConnectionRecord* record) {
  pf::logf("MyCFWriteStreamClientCallBack entered - event is %d", event);
  if (event == kWWANEventErrorOccurred) {
    record->errorOccurred = true;
    pf::logf("write stream error %d .. giving up", record->error.error);
  }
  if (event == kWWANEventOpenCompleted) {
    record->isConnected = true;
    listInterfaces();
    if (record->clientCB) record->clientCB(record->refCon);
    pf::log("write stream connected");
  }
  // The phone stops the run loop here; ConnectWWAN's loop ends on the event.
}

// Runs twice for a successful connection, in ConnectWWAN and again in StopWWAN; isClientSet makes
// the second call do nothing. While a source is set, call it on the thread that added it, since it
// uses the current run loop.
void CleanupAfterWAAN(WWANConnectionRecord* record) {
  if (record->isClientSet) {
    pf::RunLoop::current().removeFdSource(record->sourceId);
    record->sourceId = 0;
    record->isClientSet = false;
  }
}

// Both descriptors share one connection, which ends only when the second is closed. Setting them
// to -1 makes a repeated call harmless.
void CloseStreams(WWANConnectionRecord* record) {
  if (record->readStream >= 0) {
    ::close(record->readStream);
    record->readStream = -1;
  }
  if (record->writeStream >= 0) {
    ::close(record->writeStream);
    record->writeStream = -1;
  }
}

// Needs a non-null record and deletes it, so the caller must drop its pointer.
void StopWWAN(WWANConnectionRecord* record) {
  pf::log("stopWWAN entered");
  record->isConnected = false;
  CleanupAfterWAAN(record);
  CloseStreams(record);
  delete record;
}

}  // namespace vsec

// The cellular wake-up connection: a TCP connection to port 80 of an outside
// host (the setting kVsecWWANWakeHostSetting) that makes the phone bring its
// cellular interface up. ConnectWWAN runs the calling thread's run loop until
// the connection opens, fails or ends.
#pragma once

#include <cstdint>
#include <string>

namespace vsec {

using WWANClientCallback = void (*)(void* refCon);

enum WWANStreamEvent : int {
  kWWANEventOpenCompleted = 1,
  kWWANEventErrorOccurred = 8,
  kWWANEventEndEncountered = 16,
};

struct WWANConnectionRecord {
  int writeStream = -1;  // the connection's socket; the stream pair shares it
  int readStream = -1;
  WWANClientCallback clientCB = nullptr;
  void* refCon = nullptr;
  struct {
    int domain = 0;
    std::int32_t error = 0;
  } error;
  bool errorOccurred = false;
  bool isConnected = false;
  bool isStreamInitd = false;
  bool isClientSet = false;
  std::uint64_t sourceId = 0;  // the write stream's run-loop source
};

// Connects to `host` ("host" or "host:port"; port 80 when none is given).
// The record on success, null otherwise.
WWANConnectionRecord* ConnectWWAN(WWANClientCallback clientCB, void* refCon, const std::string& host);
// As above, to the host of the setting.
WWANConnectionRecord* ConnectWWAN(WWANClientCallback clientCB, void* refCon);
void MyCFWriteStreamClientCallBack(int event, WWANConnectionRecord* record);
void CleanupAfterWAAN(WWANConnectionRecord* record);
void CloseStreams(WWANConnectionRecord* record);
void StopWWAN(WWANConnectionRecord* record);

}  // namespace vsec

// The facade's process-wide state, one per runtime: the shared instance, the
// session, the events made before start and the two timing tables.
//
// Lock order (each lock may be taken while holding the ones before it, never
// the other way round): a timing table -> facade creation -> session ->
// pre-start list. A page view's end reads the facade's last page (which may
// create the facade) and checks the session under its table's lock; a
// session's begin submits events, which may drain the pre-start list.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/foundation/Mutex.h"
#include "platform/foundation/RecursiveMutex.h"

namespace analytics {

class YWStat;
class YWStatEvent;

namespace internal {

// Begin times (seconds since 1970) by page name or timing key.
struct TimingTable {
  pf::Mutex mutex;
  // The event table exists from the first custom-event Begin on.
  bool exists PF_GUARDED_BY(mutex) = false;
  std::map<std::string, std::uint32_t> begins PF_GUARDED_BY(mutex);
};

struct FacadeState {
  TimingTable pageTable;
  TimingTable eventTable;

  pf::Mutex creationMutex PF_ACQUIRED_AFTER(pageTable.mutex, eventTable.mutex);
  std::shared_ptr<YWStat> instance PF_GUARDED_BY(creationMutex);
  // Set at the start of the instance's init: the started check reads it
  // without the creation lock, so work done inside init (an error report
  // of a stored configuration) counts as started.
  std::atomic<bool> started{false};

  // Recursive: a session's begin submits events and reads the id.
  pf::RecursiveMutex sessionMutex PF_ACQUIRED_AFTER(creationMutex);
  std::uint32_t sessionId PF_GUARDED_BY(sessionMutex) = 0;
  std::uint32_t lastActivity PF_GUARDED_BY(sessionMutex) = 0;
  std::int64_t nextMidnight PF_GUARDED_BY(sessionMutex) = 0;
  bool additionReported PF_GUARDED_BY(sessionMutex) = false;
  // Session ids come from here, seeded once per runtime.
  std::mt19937_64 idGenerator PF_GUARDED_BY(sessionMutex);
  bool idGeneratorSeeded PF_GUARDED_BY(sessionMutex) = false;

  pf::Mutex preStartMutex PF_ACQUIRED_AFTER(sessionMutex);
  std::vector<std::shared_ptr<YWStatEvent>> preStartEvents PF_GUARDED_BY(preStartMutex);
};

}  // namespace internal
}  // namespace analytics

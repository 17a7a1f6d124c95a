// Shared set-up of the session manager tests: recording the task
// notifications posted on the main queue, and a temporary folder.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "http/HTURLSessionManager.h"
#include "platform/foundation/NotificationCenter.h"

namespace http::testing {

// Every resume, suspend and complete notification of one task, in order.
class TaskNotifications {
 public:
  explicit TaskNotifications(const void* task = nullptr) {
    for (const char* name : {HTNetworkingTaskDidResumeNotification, HTNetworkingTaskDidSuspendNotification,
                             HTNetworkingTaskDidCompleteNotification}) {
      pf::NotificationCenter::defaultCenter().addObserver(this, name, task, [this](const pf::Notification& n) {
        names.push_back(n.name);
        last = n;
      });
    }
  }
  ~TaskNotifications() { pf::NotificationCenter::defaultCenter().removeObserver(this); }
  TaskNotifications(const TaskNotifications&) = delete;
  TaskNotifications& operator=(const TaskNotifications&) = delete;

  std::size_t count(const std::string& name) const {
    std::size_t n = 0;
    for (const auto& seen : names) n += seen == name;
    return n;
  }

  // Read on the main thread only (the notifications are posted there).
  std::vector<std::string> names;
  pf::Notification last;
};

// A fresh folder, removed with everything in it at the end.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "session-test-XXXXXX").string();
    path = ::mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  std::string file(const std::string& name) const { return path + "/" + name; }
  std::string path;
};

}  // namespace http::testing

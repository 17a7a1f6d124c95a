// brenoxa-sim started as its own process for a test, its standard output
// read line by line (each stand-in it serves prints "<name> <url>").
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

namespace sim::testing {

class SimProgram {
 public:
  // Starts `program` with `args`; started() tells whether it runs.
  SimProgram(const char* program, const std::vector<std::string>& args) {
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> argv{const_cast<char*>(program)};
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program, &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (pid_ == 0) {
      ::close(out[0]);
      return;
    }
    lines_ = ::fdopen(out[0], "r");
  }
  ~SimProgram() { stop(); }
  SimProgram(const SimProgram&) = delete;
  SimProgram& operator=(const SimProgram&) = delete;

  bool started() const { return pid_ != 0 && lines_ != nullptr; }

  // The first line of output that starts with `prefix`, without its line
  // end; "" when the output ends first.
  std::string lineStartingWith(const std::string& prefix) {
    char buffer[512];
    while (lines_ && std::fgets(buffer, sizeof buffer, lines_)) {
      std::string line = buffer;
      if (!line.empty() && line.back() == '\n') line.pop_back();
      if (line.rfind(prefix, 0) == 0) return line;
    }
    return {};
  }

  // Asks it to end (TERM) and waits up to 60 s; true when it ended on its
  // own with status 0. One that has not ended by then is killed.
  bool stop() {
    bool clean = false;
    if (pid_ != 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      pid_t ended = 0;
      for (int i = 0; i < 600 && (ended = ::waitpid(pid_, &status, WNOHANG)) == 0; ++i) ::usleep(100 * 1000);
      if (ended == 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
      }
      clean = ended == pid_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
      pid_ = 0;
    }
    if (lines_) std::fclose(lines_);
    lines_ = nullptr;
    return clean;
  }

 private:
  pid_t pid_ = 0;
  std::FILE* lines_ = nullptr;
};

}  // namespace sim::testing

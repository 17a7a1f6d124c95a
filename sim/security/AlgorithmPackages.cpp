#include "sim/security/AlgorithmPackages.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/Value.h"
#include "sim/security/SecurityService.h"

namespace sim {

namespace {

// Runs `argv` in `dir` and waits; true when it exits with 0.
bool run(const std::string& dir, const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // The program starts as any other would, whatever this process blocks
    // or ignores (brenoxa-sim blocks INT and TERM to take them by sigwait();
    // its HTTP servers ignore SIGPIPE): a TERM must end a zip that hangs.
    // Handlers are reset by exec anyway; ignored signals and the mask are
    // not. The C library's own signals refuse the change, which is harmless.
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    for (int s = 1; s < NSIG; ++s) ::sigaction(s, &byDefault, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const int devnull = ::open("/dev/null", O_WRONLY);
    if (devnull >= 0) {
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
    }
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Names the zip program would not store as they are (absolute, with ".."
// segments) are written under a stand-in of the same length and put back
// into the archive's bytes afterwards.
bool needsStandIn(const std::string& name) {
  return name.empty() || name[0] == '/' || name.find("..") != std::string::npos;
}

std::string standInFor(const std::string& name, std::size_t index) {
  std::string out = "s" + std::to_string(index) + "_";
  while (out.size() < name.size()) out += 'q';
  return out.substr(0, name.size());
}

}  // namespace

std::string AlgorithmPackages::makeZip(const std::vector<Entry>& entries, const std::string& password) {
  char dirTemplate[] = "/tmp/brenoxa-sim-zip-XXXXXX";
  if (!::mkdtemp(dirTemplate)) throw std::runtime_error("makeZip: no temporary folder");
  const std::string dir = dirTemplate;
  std::vector<std::string> argv = {"zip", "-q", "-X"};
  if (!password.empty()) {
    argv.push_back("-P");
    argv.push_back(password);
  }
  argv.push_back("out.zip");
  std::vector<std::pair<std::string, std::string>> patches;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    std::string name = e.name;
    if (needsStandIn(name)) {
      std::string standIn = standInFor(name, i);
      if (standIn.size() < 3) throw std::runtime_error("makeZip: name too short to stand in for");
      patches.emplace_back(standIn, name);
      name = standIn;
    }
    const std::string path = dir + "/in/" + name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << e.bytes;
    argv.push_back("in/" + name);
  }
  // Stored below "in/", then the prefix goes: "-j" would flatten folders,
  // so the archive is made from inside "in".
  for (std::string& a : argv) {
    if (a.rfind("in/", 0) == 0) a = a.substr(3);
  }
  for (std::string& a : argv) {
    if (a == "out.zip") a = "../out.zip";
  }
  const bool ok = run(dir + "/in", argv);
  std::ifstream in(dir + "/out.zip", std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  std::filesystem::remove_all(dir);
  if (!ok) throw std::runtime_error("makeZip: the zip program failed");
  std::string zip = bytes.str();
  for (const auto& [standIn, name] : patches) {
    for (std::size_t at = zip.find(standIn); at != std::string::npos; at = zip.find(standIn, at + name.size())) {
      zip.replace(at, name.size(), name);
    }
  }
  return zip;
}

AlgorithmPackages::AlgorithmPackages(SecurityService& service) : service_(service) {}

void AlgorithmPackages::serve(const std::string& id, std::string body, int status, std::string contentType) {
  service_.server().route("GET", kDownloadPrefix + id, Reply{status, std::move(body), std::move(contentType), {}});
}

void AlgorithmPackages::serve(const std::string& id, Kind kind, const std::string& page, const std::string& password,
                              const std::string& outsidePath, std::size_t oversizeBytes) {
  std::vector<Entry> entries = {{"libDcEncryptSzb/index.html", page}};
  std::string usedPassword = password;
  switch (kind) {
    case Kind::Good:
    case Kind::Truncated:
    case Kind::Oversized:
      break;
    case Kind::WrongPassword:
      usedPassword = password + "-not";
      break;
    case Kind::ParentEntry:
      entries.push_back({"../x", "outside"});
      break;
    case Kind::AbsoluteEntry:
      entries.push_back({outsidePath, "outside"});
      break;
    case Kind::NoIndex:
      entries = {{"libDcEncryptSzb/other.html", page}};
      break;
    case Kind::ServerError:
      return serve(id, "<html><body><h1>500 Internal Server Error</h1></body></html>", 500, "text/html");
  }
  std::string zip = makeZip(entries, usedPassword);
  if (kind == Kind::Truncated) zip.resize(zip.size() / 2);
  if (kind == Kind::Oversized) {
    // Stored bytes past the end of the archive still count for the download.
    zip.append(oversizeBytes + 1 - std::min(zip.size(), oversizeBytes), '\0');
  }
  serve(id, std::move(zip));
}

void AlgorithmPackages::announce(double version, const std::string& id) {
  pf::Value reply = pf::Value::dictionary();
  reply.set("status", 0);
  reply.set("message", "success");
  pf::Value data = pf::Value::dictionary();
  if (version == static_cast<double>(static_cast<long long>(version))) {
    data.set("version", static_cast<std::int64_t>(version));
  } else {
    data.set("version", version);
  }
  data.set("id", id);
  reply.set("data", data);
  service_.setReply(SecurityService::kCheckAlgorithmPath, pf::JSONSerialization::write(reply));
}

std::vector<RecordedRequest> AlgorithmPackages::downloads() const {
  std::vector<RecordedRequest> out;
  for (RecordedRequest& r : service_.requests()) {
    if (r.path.rfind(kDownloadPrefix, 0) == 0) out.push_back(std::move(r));
  }
  return out;
}

}  // namespace sim

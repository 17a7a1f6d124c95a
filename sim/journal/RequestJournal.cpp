/*
 * Appends each request a server sees to a shared file as one line of JSON. attach() hooks the
 * journal to a server's observer, and each request then passes through record() and line() to a
 * single write.
 */
#include "sim/journal/RequestJournal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <nlohmann/json.hpp>

#include "sim/HttpServer.h"

namespace sim {

std::shared_ptr<RequestJournal> RequestJournal::open(const std::string& path) {
  // O_APPEND keeps earlier lines, and the mode applies only when the file is created.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  return std::shared_ptr<RequestJournal>(new RequestJournal(fd));
}

RequestJournal::~RequestJournal() {
  pf::MutexLock lock(mutex_);
  ::close(fd_);
}

std::string RequestJournal::line(const Entry& entry) {
  nlohmann::ordered_json j;
  j["peer"] = entry.peer;
  j["method"] = entry.method;
  j["path"] = entry.path;
  j["query"] = entry.query;
  j["body"] = entry.body;
  // Indent -1 keeps the object on one line, with line breaks in a body escaped. Bytes that are not
  // UTF-8 are replaced; the default handler would throw.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

bool RequestJournal::record(const Entry& entry) {
  const std::string text = line(entry) + "\n";
  pf::MutexLock lock(mutex_);
  // One write per line: with O_APPEND the line lands whole after whatever
  // another process appended.
  ssize_t n;
  do {
    n = ::write(fd_, text.data(), text.size());
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(text.size());
}

bool RequestJournal::record(const std::string& peer, const RecordedRequest& request) {
  return record(Entry{peer, request.method, request.path, request.query, request.body});
}

void RequestJournal::attach(HttpServer& server, const std::string& peer, std::shared_ptr<RequestJournal> journal) {
  // The observer shares ownership, so the journal stays open as long as the server holds it.
  server.setObserver([peer, journal](const RecordedRequest& request) { journal->record(peer, request); });
}

}  // namespace sim

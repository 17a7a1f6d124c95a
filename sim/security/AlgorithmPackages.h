// sim::AlgorithmPackages — the code-script packages of the security
// service stand-in: "GET /rest/authority/downLoad/algorithm/<id>" on the
// service's own server, and the "checknewalgorithm" reply that announces a
// version and a package id.
//
// Packages are made at run time by the Info-ZIP "zip" program (not with the
// client's archive code), entries encrypted with the password given; names
// that program will not store (absolute, "..") are put into the archive's
// bytes afterwards.
// The kinds below are what a real service (or someone in its place) might
// hand out. Every method may be called from any thread.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "sim/HttpServer.h"

namespace sim {

class SecurityService;

class AlgorithmPackages {
 public:
  static constexpr const char* kDownloadPrefix = "/rest/authority/downLoad/algorithm/";

  enum class Kind {
    Good,            // libDcEncryptSzb/index.html (the page given) with the password
    WrongPassword,   // the same, encrypted with another password
    ParentEntry,     // also an entry "../x"
    AbsoluteEntry,   // also an entry "/tmp/…/x" (absolute)
    NoIndex,         // libDcEncryptSzb/ without index.html
    Truncated,       // a good archive cut in half
    ServerError,     // HTTP 500 with an HTML error page
    Oversized,       // a good archive padded past `oversizeBytes`
  };

  struct Entry {
    std::string name;
    std::string bytes;
  };

  // A zip archive of `entries` (files only; encrypted when `password` is
  // not empty). Throws std::runtime_error when the zip program fails.
  static std::string makeZip(const std::vector<Entry>& entries, const std::string& password);

  explicit AlgorithmPackages(SecurityService& service);
  AlgorithmPackages(const AlgorithmPackages&) = delete;
  AlgorithmPackages& operator=(const AlgorithmPackages&) = delete;

  // Serves `body` with `status` under the package id.
  void serve(const std::string& id, std::string body, int status = 200,
             std::string contentType = "application/zip");
  // Serves a package of `kind` under `id`, made from `page` and `password`
  // (the service's password for the version: the fixed part and the
  // version). `outsidePath` is the absolute entry name of AbsoluteEntry;
  // `oversizeBytes` the size Oversized goes past.
  void serve(const std::string& id, Kind kind, const std::string& page, const std::string& password,
             const std::string& outsidePath = "/tmp/brenoxa-outside-x", std::size_t oversizeBytes = 4u << 20);
  // "checknewalgorithm" answers status 0 with {"version": version (a
  // number), "id": id}.
  void announce(double version, const std::string& id);

  // The download requests received, in order.
  std::vector<RecordedRequest> downloads() const;

 private:
  SecurityService& service_;
};

}  // namespace sim

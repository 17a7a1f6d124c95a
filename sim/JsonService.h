// sim::JsonService — a loopback HTTPS JSON service for the HTTP client
// library's tests and benchmark, on sim::HttpServer with a certificate from
// its own test CA (trust ca() to reach it verified). Every request is
// recorded by the server (server().requests()).
//
//   POST   /api/echo     form body required ("application/x-www-form-urlencoded",
//                        else 415); replies {"resCode":0,"resData":{fields}}
//   GET, PUT, PATCH, DELETE, HEAD /api/echo
//                        replies {"resCode":0,"resData":{"method":..,"query":..}}
//   GET, POST /api/missing
//                        404 with {"resCode":404,"resMsg":"not found"}
//   GET    /api/private  Basic authentication with the credentials set by
//                        setBasicCredentials (401 with a "Basic" challenge
//                        otherwise)
//   GET    /api/redirect 302 to /api/echo on the other loopback name
//                        ("localhost"), i.e. another origin
//   POST   /api/upload   a multipart body (its parts recorded by the server);
//                        replies {"resCode":0,"resData":{"parts":[{"name",
//                        "filename","contentType","size"}, ...]}}
//   GET    /files/blob   the download set by setDownload, with its ETag; a
//                        "Range: bytes=N-" (with a matching or no "If-Range")
//                        gets 206 and the rest; holdDownloadAfter stops the
//                        body after that many bytes until releaseDownloads
//
// Slow replies and dropped connections are the server's fault switches
// (server().setFault(path, ...)).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "sim/HttpServer.h"
#include "sim/TestCertificates.h"

namespace sim {

class JsonService {
 public:
  // HTTPS with a server certificate for "localhost" and "127.0.0.1" signed by
  // a fresh CA (`tls` false: plain HTTP).
  static std::unique_ptr<JsonService> start(bool tls = true);
  ~JsonService();
  JsonService(const JsonService&) = delete;
  JsonService& operator=(const JsonService&) = delete;

  HttpServer& server() { return *server_; }
  // "https://127.0.0.1:<port>" + path.
  std::string url(const std::string& path = "/") const { return server_->url(path); }
  // The same place under the other loopback name ("localhost").
  std::string otherOriginURL(const std::string& path = "/") const;
  // The CA that signed the server's certificate (null for plain HTTP).
  const IdentityPtr& ca() const { return ca_; }

  void setBasicCredentials(std::string user, std::string password);
  void setDownload(std::string body, std::string etag);
  // The next downloads stop after `bytes` bytes of the body until
  // releaseDownloads() (or 30 s, or the service stops).
  void holdDownloadAfter(std::size_t bytes);
  void releaseDownloads();

 private:
  JsonService() = default;
  void install();
  std::pair<Reply, BodyPieces> download(const RecordedRequest& request);

  IdentityPtr ca_;
  std::unique_ptr<HttpServer> server_;
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace sim

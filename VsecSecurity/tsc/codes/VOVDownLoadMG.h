// VOVDownLoadMG — downloads the code-script package: one URL into one file,
// its end announced by "PGSSDKDownLoadCompletionNotification" (no sender;
// user info: the URL text, and on failure an error of the empty domain,
// code 1, "无法下载" when no connection could be made, else "下载失败").
//
// A plain GET on the run loop of the thread that calls startDownLoad (the
// main thread for the algorithm kit); the connection's delegate operations
// and the notification come on that thread. The package is run as code, so
// a download is taken only from the service origin set with
// setServiceOrigin, over HTTPS whose certificate verifies, with status 200,
// without redirects and within the size cap (Settings.plist
// "VsecAlgorithmDownloadMaxBytes", default 4 MiB); anything else fails. The
// file is replaced atomically (0600) only by a complete body; a body that
// cannot be written is reported as a failure too.
//
// One download at a time: a new startDownLoad cancels the one running.
// Dropping the downloader cancels its download (no notification follows).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/foundation/Error.h"
#include "platform/net/URLConnection.h"
#include "platform/net/URLResponse.h"

namespace vsec {

inline constexpr const char* kPGSSDKDownLoadCompletionNotification = "PGSSDKDownLoadCompletionNotification";
inline constexpr const char* kPGSSDKNotificationKeyDownloadURL = "PGSSDKNotificationKeyDownloadURL";
inline constexpr const char* kPGSSDKNotificationKeyError = "PGSSDKNotificationKeyError";
// Settings.plist key of the largest package accepted, in bytes.
inline constexpr const char* kVsecAlgorithmDownloadMaxBytesSetting = "VsecAlgorithmDownloadMaxBytes";
inline constexpr std::uint64_t kVsecAlgorithmDownloadDefaultMaxBytes = 4u * 1024u * 1024u;

class VOVDownLoadMG : public pf::net::URLConnectionDelegate,
                      public std::enable_shared_from_this<VOVDownLoadMG> {
  struct Tag {};

 public:
  static std::shared_ptr<VOVDownLoadMG> create();
  explicit VOVDownLoadMG(Tag);
  ~VOVDownLoadMG() override;
  VOVDownLoadMG(const VOVDownLoadMG&) = delete;
  VOVDownLoadMG& operator=(const VOVDownLoadMG&) = delete;

  // The security service's host URL; downloads are taken only from its
  // origin (scheme "https", host and port; its path does not matter).
  void setServiceOrigin(const std::string& hostURL);
  const std::string& serviceOrigin() const { return serviceOrigin_; }

  // Starts downloading `url` into `dstPath` at once. A URL that cannot be
  // loaded at all posts the "无法下载" failure, one outside the service
  // origin the "下载失败" one, before this returns.
  void startDownLoad(const std::string& url, const std::string& dstPath);

  // The connection's delegate operations (called on the loop's thread).
  std::optional<pf::net::URLRequest> willSendRequest(pf::net::URLConnection& connection,
                                                     const pf::net::URLRequest& proposed,
                                                     const pf::net::URLResponse& redirectResponse) override;
  void didReceiveResponse(pf::net::URLConnection& connection, const pf::net::URLResponse& response) override;
  void didReceiveData(pf::net::URLConnection& connection, std::string_view data) override;
  void didFinishLoading(pf::net::URLConnection& connection) override;
  void didFailWithError(pf::net::URLConnection& connection, const pf::ErrorPtr& error) override;

  const std::string& downloadURL() const { return downloadURL_; }
  void setDownloadURL(std::string url) { downloadURL_ = std::move(url); }
  const std::string& downloadDstPath() const { return downloadDstPath_; }
  void setDownloadDstPath(std::string path) { downloadDstPath_ = std::move(path); }
  const std::shared_ptr<pf::net::URLConnection>& connection() const { return connection_; }
  void setConnection(std::shared_ptr<pf::net::URLConnection> c) { connection_ = std::move(c); }
  const std::string& connectionData() const { return connectionData_; }
  void setConnectionData(std::string data) { connectionData_ = std::move(data); }

  // The cap in force: the setting when it holds a positive whole number,
  // else the default.
  static std::uint64_t maxBytes();

 private:
  bool isCurrent(const pf::net::URLConnection& connection) const { return connection_.get() == &connection; }
  bool allowedURL(const std::string& url) const;
  // Stops the running connection and posts the "下载失败" failure.
  void abandon();
  void postCompletion(const pf::ErrorPtr& error);

  std::string downloadURL_;
  std::string downloadDstPath_;
  std::shared_ptr<pf::net::URLConnection> connection_;
  std::string connectionData_;
  std::string serviceOrigin_;
  std::uint64_t cap_ = kVsecAlgorithmDownloadDefaultMaxBytes;
};

}  // namespace vsec

// vsec::VSECStreamingMultipartFormData — builds a multipart/form-data request:
// takes a copy of a request, collects parts in a VSECMultipartBodyStream and
// finally puts that stream and the matching Content-Type and Content-Length
// on the request. Made by SGDHTTPClient's multipart factory and used on the
// caller's thread.
#pragma once

#include <cstdint>
#include <memory>

#include "VsecSecurity/net/HTMultipartFormData.h"
#include "VsecSecurity/net/VSECMultipartBodyStream.h"
#include "platform/net/URLRequest.h"

namespace vsec {

// Domain and code of a file part that cannot be appended.
inline constexpr const char* kVSECMultipartErrorDomain = "HTNetworkingErrorDomain";
inline constexpr std::int64_t kVSECMultipartFileURLErrorCode = -1000;
// User-info key of the reason (the platform's failure-reason key).
inline constexpr const char* kVSECLocalizedFailureReasonErrorKey = "NSLocalizedFailureReason";

class VSECStreamingMultipartFormData : public HTMultipartFormData {
 public:
  VSECStreamingMultipartFormData(const pf::net::URLRequest& request, std::uint64_t stringEncoding);

  const pf::net::URLRequest& request() const { return request_; }
  const std::shared_ptr<VSECMultipartBodyStream>& bodyStream() const { return bodyStream_; }
  std::uint64_t stringEncoding() const { return stringEncoding_; }

  bool appendPartWithFileURL(const pf::URL& fileURL, const std::string& name, pf::ErrorPtr* error) override;
  bool appendPartWithFileURL(const pf::URL& fileURL, const std::string& name, const std::string& fileName,
                             const std::string& mimeType, pf::ErrorPtr* error) override;
  void appendPartWithInputStream(std::shared_ptr<pf::InputStream> stream, const std::string& name,
                                 const std::string& fileName, std::uint64_t length,
                                 const std::string& mimeType) override;
  void appendPartWithFileData(std::string data, const std::string& name, const std::string& fileName,
                              const std::string& mimeType) override;
  void appendPartWithFormData(std::string data, const std::string& name) override;
  void appendPartWithHeaders(SGDHTTPBodyPart::Headers headers, std::string body) override;
  void throttleBandwidthWithPacketSize(std::uint64_t numberOfBytes, std::chrono::duration<double> delay) override;

  // The request with the body stream, "Content-Type: multipart/form-data;
  // boundary=…" and the exact Content-Length; unchanged when no part was
  // appended.
  pf::net::URLRequest requestByFinalizingMultipartFormData();

 private:
  static SGDHTTPBodyPart::Headers fileHeaders(const std::string& name, const std::string& fileName,
                                              const std::string& mimeType);

  pf::net::URLRequest request_;
  std::uint64_t stringEncoding_;
  std::shared_ptr<VSECMultipartBodyStream> bodyStream_;
};

}  // namespace vsec

// HTStreamingMultipartFormData — the builder of a multipart/form-data
// request: it keeps a copy of the request, collects the appended parts in a
// body stream under one random boundary, and finalising puts that stream on
// the request with its "Content-Type" and "Content-Length".
//
// Used once, on one thread: append, then finalise.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "http/HTMultipartBodyStream.h"
#include "http/HTMultipartFormData.h"
#include "platform/net/URLRequest.h"

namespace http {

// A fresh boundary: "Boundary+" and 16 upper-case hexadecimal digits.
std::string HTCreateMultipartFormBoundary();

class HTStreamingMultipartFormData final : public HTMultipartFormData {
 public:
  // `stringEncoding` is the encoding of every boundary and header text.
  HTStreamingMultipartFormData(pf::net::URLRequest request, std::uint64_t stringEncoding);

  const pf::net::URLRequest& request() const { return request_; }
  std::uint64_t stringEncoding() const { return stringEncoding_; }
  const std::string& boundary() const { return boundary_; }
  const std::shared_ptr<HTMultipartBodyStream>& bodyStream() const { return bodyStream_; }

  bool appendPartWithFileURL(const pf::URL& fileURL, const std::string& name, pf::ErrorPtr* error) override;
  bool appendPartWithFileURL(const pf::URL& fileURL, const std::string& name, const std::string& fileName,
                             const std::string& mimeType, pf::ErrorPtr* error) override;
  void appendPartWithInputStream(std::shared_ptr<pf::InputStream> inputStream, const std::string& name,
                                 const std::string& fileName, std::int64_t length,
                                 const std::string& mimeType) override;
  void appendPartWithFileData(const pf::Data& data, const std::string& name, const std::string& fileName,
                              const std::string& mimeType) override;
  void appendPartWithFormData(const pf::Data& data, const std::string& name) override;
  void appendPartWithHeaders(const HeaderList& headers, const pf::Data& body) override;
  void throttleBandwidthWithPacketSize(std::uint64_t numberOfBytes, std::chrono::duration<double> delay) override;

  // The request to send: with no parts, the request as given (no body, no
  // multipart fields); otherwise with the body stream and its
  // "Content-Type" and "Content-Length", replacing earlier values.
  pf::net::URLRequest requestByFinalizingMultipartFormData();

 private:
  void appendPart(HeaderList headers, HTHTTPBodyPart::Body body, std::uint64_t length);

  pf::net::URLRequest request_;
  std::uint64_t stringEncoding_;
  std::string boundary_;
  std::shared_ptr<HTMultipartBodyStream> bodyStream_;
};

}  // namespace http

// vsec::HTMultipartFormData — what the block of a multipart request factory
// may append to the form: files, streams, file bytes, form fields, parts with
// headers of its own, and throttling of the upload.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "VsecSecurity/net/SGDHTTPBodyPart.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Stream.h"
#include "platform/foundation/URL.h"

namespace vsec {

class HTMultipartFormData {
 public:
  virtual ~HTMultipartFormData() = default;

  // A file part named after the URL's last path component, sent as
  // "application/octet-stream". False (and `*error` set when given) for a URL
  // that is not a file URL or a file that cannot be reached.
  virtual bool appendPartWithFileURL(const pf::URL& fileURL, const std::string& name, pf::ErrorPtr* error) = 0;
  virtual bool appendPartWithFileURL(const pf::URL& fileURL, const std::string& name, const std::string& fileName,
                                     const std::string& mimeType, pf::ErrorPtr* error) = 0;
  // A file part whose body is `stream`, counted as `length` bytes (unchecked).
  virtual void appendPartWithInputStream(std::shared_ptr<pf::InputStream> stream, const std::string& name,
                                         const std::string& fileName, std::uint64_t length,
                                         const std::string& mimeType) = 0;
  virtual void appendPartWithFileData(std::string data, const std::string& name, const std::string& fileName,
                                      const std::string& mimeType) = 0;
  // A form field: the single header Content-Disposition.
  virtual void appendPartWithFormData(std::string data, const std::string& name) = 0;
  virtual void appendPartWithHeaders(SGDHTTPBodyPart::Headers headers, std::string body) = 0;
  virtual void throttleBandwidthWithPacketSize(std::uint64_t numberOfBytes, std::chrono::duration<double> delay) = 0;
};

}  // namespace vsec

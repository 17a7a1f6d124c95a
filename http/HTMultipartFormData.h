// HTMultipartFormData — what the block that builds a multipart/form-data body
// may do: append parts (files, data, streams, text fields) and throttle how
// fast the body is read. Parts are sent in the order they are appended.
//
// The builder is handed to the block on the caller's thread and used only
// there, before the request is sent.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Stream.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"

namespace http {

class HTMultipartFormData {
 public:
  // A part's header fields, in the order they are written.
  using HeaderList = std::vector<std::pair<std::string, std::string>>;

  virtual ~HTMultipartFormData() = default;

  // A file part named after the file's last path component, with the MIME
  // type registered for its extension ("application/octet-stream" when there
  // is none). False, with `*error` set, when the URL is no file URL, the file
  // is not there or its attributes cannot be read.
  virtual bool appendPartWithFileURL(const pf::URL& fileURL, const std::string& name, pf::ErrorPtr* error) = 0;
  virtual bool appendPartWithFileURL(const pf::URL& fileURL, const std::string& name, const std::string& fileName,
                                     const std::string& mimeType, pf::ErrorPtr* error) = 0;
  // A part whose `length` bytes are read from `inputStream` while the body is
  // sent (a negative length counts as 0).
  virtual void appendPartWithInputStream(std::shared_ptr<pf::InputStream> inputStream, const std::string& name,
                                         const std::string& fileName, std::int64_t length,
                                         const std::string& mimeType) = 0;
  virtual void appendPartWithFileData(const pf::Data& data, const std::string& name, const std::string& fileName,
                                      const std::string& mimeType) = 0;
  // A text field.
  virtual void appendPartWithFormData(const pf::Data& data, const std::string& name) = 0;
  // A part with exactly these header fields.
  virtual void appendPartWithHeaders(const HeaderList& headers, const pf::Data& body) = 0;
  // One read of the body starts no further part read once `numberOfBytes`
  // have been delivered, and the reading thread pauses for `delay` after
  // every part read.
  virtual void throttleBandwidthWithPacketSize(std::uint64_t numberOfBytes, std::chrono::duration<double> delay) = 0;
};

}  // namespace http

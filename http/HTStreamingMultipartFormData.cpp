/*
 * Builds a multipart/form-data request from parts added one at a time. Whatever a part comes from
 * (bytes in memory, a file or an input stream), the public append calls reduce it to a header
 * list, a body and a byte length, and one private method makes these into a body part with the
 * shared boundary and text encoding. Finalising comes last: it settles the boundaries, puts the
 * body stream on the stored request and declares the total length. A file that cannot be used is
 * reported through the error pointer and adds no part.
 */
#include "http/HTStreamingMultipartFormData.h"

#include <sys/stat.h>

#include <cstdio>

#include "http/HTURLRequestSerialization.h"
#include "http/HTURLResponseSerialization.h"
#include "http/internal/HTLocalized.h"
#include "platform/crypto/Crypto.h"
#include "platform/foundation/UniformTypes.h"
#include "platform/net/URLError.h"

namespace http {
namespace {

// Both file failures share the bad-URL code; only the text under the failure reason key tells them
// apart.
pf::ErrorPtr fileURLError(const char* message) {
  pf::Value info = pf::Value::dictionary();
  info.set(HTLocalizedFailureReasonErrorKey, internal::HTLocalizedString(message));
  return pf::Error::make(HTRequestSerializerErrorDomain, pf::net::kURLErrorBadURL, info);
}

// A field or file name inside its quotes: a quote, CR or LF would end the
// value or the header line early (a file name on disk may hold any of them),
// so they go as %22, %0D and %0A, as browsers send them.
std::string quoted(const std::string& text) {
  // The quotes added here are the only bare ones in the result: a"b.txt comes out as "a%22b.txt".
  // Backslashes and percent signs pass through unchanged.
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') {
      out += "%22";
    } else if (c == '\r') {
      out += "%0D";
    } else if (c == '\n') {
      out += "%0A";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string contentDisposition(const std::string& name) { return "form-data; name=" + quoted(name); }

// The name photo with the file a.png gives form-data; name="photo"; filename="a.png".
std::string contentDisposition(const std::string& name, const std::string& fileName) {
  return "form-data; name=" + quoted(name) + "; filename=" + quoted(fileName);
}

}  // namespace

std::string HTCreateMultipartFormBoundary() {
  // Two draws, in the order drawn.
  const std::uint32_t first = pf::crypto::random32();
  const std::uint32_t second = pf::crypto::random32();
  char text[32];
  // Each number is padded to eight digits, so 0x1A prints as 0000001A and the text is 25
  // characters long whatever was drawn, which fits the buffer with its final null.
  std::snprintf(text, sizeof text, "Boundary+%08X%08X", first, second);
  return text;
}

// The encoding goes to the body stream here and to each part in appendPart, so that both work with
// the same one.
HTStreamingMultipartFormData::HTStreamingMultipartFormData(pf::net::URLRequest request, std::uint64_t stringEncoding)
    : request_(std::move(request)),
      stringEncoding_(stringEncoding),
      boundary_(HTCreateMultipartFormBoundary()),
      bodyStream_(std::make_shared<HTMultipartBodyStream>(stringEncoding)) {}

bool HTStreamingMultipartFormData::appendPartWithFileURL(const pf::URL& fileURL, const std::string& name,
                                                         pf::ErrorPtr* error) {
  const std::string fileName = fileURL.lastPathComponent();
  const std::string mimeType =
      pf::preferredMIMETypeForFilenameExtension(fileURL.pathExtension()).value_or("application/octet-stream");
  return appendPartWithFileURL(fileURL, name, fileName, mimeType, error);
}

bool HTStreamingMultipartFormData::appendPartWithFileURL(const pf::URL& fileURL, const std::string& name,
                                                         const std::string& fileName, const std::string& mimeType,
                                                         pf::ErrorPtr* error) {
  // A null error pointer only loses the reason; the caller still gets false and no part is added.
  if (!fileURL.isFileURL()) {
    if (error) *error = fileURLError("Expected URL to be a file URL");
    return false;
  }
  const std::string path = fileURL.path();
  struct stat attributes {};
  // One look at the file answers both whether it is there and how long it is.
  if (::stat(path.c_str(), &attributes) != 0) {
    if (error) *error = fileURLError("File URL not reachable.");
    return false;
  }
  // The part gets the URL and the length found just now, not the contents, so the file must keep
  // its size until the body has been sent.
  appendPart({{"Content-Disposition", contentDisposition(name, fileName)}, {"Content-Type", mimeType}}, fileURL,
             static_cast<std::uint64_t>(attributes.st_size));
  return true;
}

void HTStreamingMultipartFormData::appendPartWithInputStream(std::shared_ptr<pf::InputStream> inputStream,
                                                             const std::string& name, const std::string& fileName,
                                                             std::int64_t length, const std::string& mimeType) {
  // Zero or less is stored as 0: cast to the unsigned type, -1 would declare 18446744073709551615
  // bytes.
  appendPart({{"Content-Disposition", contentDisposition(name, fileName)}, {"Content-Type", mimeType}},
             std::move(inputStream), length > 0 ? static_cast<std::uint64_t>(length) : 0);
}

void HTStreamingMultipartFormData::appendPartWithFileData(const pf::Data& data, const std::string& name,
                                                          const std::string& fileName, const std::string& mimeType) {
  appendPartWithHeaders({{"Content-Disposition", contentDisposition(name, fileName)}, {"Content-Type", mimeType}},
                        data);
}

void HTStreamingMultipartFormData::appendPartWithFormData(const pf::Data& data, const std::string& name) {
  appendPartWithHeaders({{"Content-Disposition", contentDisposition(name)}}, data);
}

void HTStreamingMultipartFormData::appendPartWithHeaders(const HeaderList& headers, const pf::Data& body) {
  appendPart(headers, body, body.size());
}

void HTStreamingMultipartFormData::throttleBandwidthWithPacketSize(std::uint64_t numberOfBytes,
                                                                   std::chrono::duration<double> delay) {
  bodyStream_->setNumberOfBytesInPacket(numberOfBytes);
  bodyStream_->setDelay(delay);
}

// Every append ends here. The length comes as its own argument because a file URL or an input
// stream does not carry the size of its contents.
void HTStreamingMultipartFormData::appendPart(HeaderList headers, HTHTTPBodyPart::Body body, std::uint64_t length) {
  auto part = std::make_shared<HTHTTPBodyPart>();
  part->setStringEncoding(stringEncoding_);
  part->setHeaders(std::move(headers));
  part->setBoundary(boundary_);
  part->setBody(std::move(body));
  part->setBodyContentLength(length);
  bodyStream_->appendHTTPBodyPart(std::move(part));
}

pf::net::URLRequest HTStreamingMultipartFormData::requestByFinalizingMultipartFormData() {
  if (bodyStream_->isEmpty()) return request_;
  // The declared length has to count the boundary text as well as the parts, so the boundaries are
  // settled before contentLength() is asked.
  bodyStream_->setInitialAndFinalBoundaries();
  request_.setHTTPBodyStream(bodyStream_);
  // The receiver splits the body at this boundary, so it must be the very text given to the parts.
  request_.setValue("multipart/form-data; boundary=" + boundary_, "Content-Type");
  request_.setValue(std::to_string(bodyStream_->contentLength()), "Content-Length");
  return request_;
}

}  // namespace http

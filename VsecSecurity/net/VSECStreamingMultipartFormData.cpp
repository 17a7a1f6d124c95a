/*
 * Collects the parts of a multipart/form-data body and turns a request into one that streams them.
 * Each append call wraps its data in an SGDHTTPBodyPart with encoding, headers, body and length,
 * and adds it to the shared bodyStream_. Finalizing marks the boundaries, sets the headers and
 * attaches the stream. Parts must be appended before that, because the Content-Length is computed
 * once, from the parts present then.
 */
#include "VsecSecurity/net/VSECStreamingMultipartFormData.h"

#include <utility>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Text.h"

namespace vsec {
namespace {

// The "HTNetworking" table of the main bundle: the app ships none, so the
// English text is shown as it stands.
std::string localized(const std::string& key) { return key; }

// Wraps the reason under the failure-reason key; both file checks in appendPartWithFileURL report
// through it with the same domain and code.
pf::ErrorPtr fileURLError(const std::string& reason) {
  pf::Value info = pf::Value::dictionary();
  info.set(kVSECLocalizedFailureReasonErrorKey, localized(reason));
  return pf::Error::make(kVSECMultipartErrorDomain, kVSECMultipartFileURLErrorCode, info);
}

}  // namespace

// Works on its own copy of the request, so finalizing does not alter the caller's.
VSECStreamingMultipartFormData::VSECStreamingMultipartFormData(const pf::net::URLRequest& request,
                                                               std::uint64_t stringEncoding)
    : request_(request),
      stringEncoding_(stringEncoding),
      bodyStream_(std::make_shared<VSECMultipartBodyStream>(stringEncoding)) {}

// For the name "photo" and the file name "a.jpg" the disposition reads form-data; name="photo";
// filename="a.jpg".
SGDHTTPBodyPart::Headers VSECStreamingMultipartFormData::fileHeaders(const std::string& name,
                                                                     const std::string& fileName,
                                                                     const std::string& mimeType) {
  return {{"Content-Disposition",
           pf::text::format("form-data; name=\"%s\"; filename=\"%s\"", name.c_str(), fileName.c_str())},
          {"Content-Type", mimeType}};
}

// Takes the file name from the last path component and labels the content as plain bytes, whatever
// the file's extension.
bool VSECStreamingMultipartFormData::appendPartWithFileURL(const pf::URL& fileURL, const std::string& name,
                                                           pf::ErrorPtr* error) {
  return appendPartWithFileURL(fileURL, name, fileURL.lastPathComponent(), "application/octet-stream", error);
}

// On false no part has been added, and the reason is in error unless the caller passed null. The
// file is only checked and measured here; the part keeps its URL rather than its contents, so the
// file must stay in place, at the same size, until the body has been sent.
bool VSECStreamingMultipartFormData::appendPartWithFileURL(const pf::URL& fileURL, const std::string& name,
                                                           const std::string& fileName, const std::string& mimeType,
                                                           pf::ErrorPtr* error) {
  if (!fileURL.isFileURL()) {
    if (error) *error = fileURLError("Expected URL to be a file URL");
    return false;
  }
  const std::string path = fileURL.path();
  if (!pf::FileManager::fileExists(path)) {
    if (error) *error = fileURLError("File URL not reachable.");
    return false;
  }
  auto part = std::make_shared<SGDHTTPBodyPart>();
  part->setStringEncoding(stringEncoding_);
  part->setHeaders(fileHeaders(name, fileName, mimeType));
  part->setBody(fileURL);
  part->setBodyContentLength(pf::FileManager::fileSize(path).value_or(0));
  bodyStream_->appendHTTPBodyPart(std::move(part));
  return true;
}

// A stream cannot be measured in advance, so the caller states the length. It has to equal the
// number of bytes the stream yields, since it goes into the request's Content-Length.
void VSECStreamingMultipartFormData::appendPartWithInputStream(std::shared_ptr<pf::InputStream> stream,
                                                               const std::string& name, const std::string& fileName,
                                                               std::uint64_t length, const std::string& mimeType) {
  auto part = std::make_shared<SGDHTTPBodyPart>();
  part->setStringEncoding(stringEncoding_);
  part->setHeaders(fileHeaders(name, fileName, mimeType));
  part->setBody(std::move(stream));
  part->setBodyContentLength(length);
  bodyStream_->appendHTTPBodyPart(std::move(part));
}

void VSECStreamingMultipartFormData::appendPartWithFileData(std::string data, const std::string& name,
                                                            const std::string& fileName,
                                                            const std::string& mimeType) {
  appendPartWithHeaders(fileHeaders(name, fileName, mimeType), std::move(data));
}

void VSECStreamingMultipartFormData::appendPartWithFormData(std::string data, const std::string& name) {
  appendPartWithHeaders({{"Content-Disposition", pf::text::format("form-data; name=\"%s\"", name.c_str())}},
                        std::move(data));
}

// The common path for parts held in memory; appendPartWithFileData and appendPartWithFormData
// differ only in the headers they pass.
void VSECStreamingMultipartFormData::appendPartWithHeaders(SGDHTTPBodyPart::Headers headers, std::string body) {
  auto part = std::make_shared<SGDHTTPBodyPart>();
  part->setStringEncoding(stringEncoding_);
  part->setHeaders(std::move(headers));
  // The size has to be taken before the next statement moves the string away.
  part->setBodyContentLength(body.size());
  part->setBody(std::move(body));
  bodyStream_->appendHTTPBodyPart(std::move(part));
}

// Sets the limits on the stream as a whole, not on single parts, so it may be called before or
// after parts are appended.
void VSECStreamingMultipartFormData::throttleBandwidthWithPacketSize(std::uint64_t numberOfBytes,
                                                                     std::chrono::duration<double> delay) {
  bodyStream_->setNumberOfBytesInPacket(numberOfBytes);
  bodyStream_->setDelay(delay);
}

pf::net::URLRequest VSECStreamingMultipartFormData::requestByFinalizingMultipartFormData() {
  // Without parts the request goes back as it came, with neither multipart headers nor a body
  // stream.
  if (bodyStream_->isEmpty()) return request_;
  // Has to precede contentLength(), because the opening and closing boundaries are part of the
  // body and so of its length.
  bodyStream_->setInitialAndFinalBoundaries();
  request_.setValue(std::string("multipart/form-data; boundary=") + kVSECMultipartFormBoundary, "Content-Type");
  // std::uint64_t is unsigned long on some platforms, so the cast makes the argument match %llu.
  request_.setValue(pf::text::format("%llu", static_cast<unsigned long long>(bodyStream_->contentLength())),
                    "Content-Length");
  request_.setHTTPBodyStream(bodyStream_);
  return request_;
}

}  // namespace vsec

// The request serialiser's multipart entry points: building a
// multipart/form-data request, and copying its body into a file.
#include <cstdint>

#include "http/HTHTTPRequestSerializer.h"
#include "http/HTQueryStringPair.h"
#include "http/HTStreamingMultipartFormData.h"
#include "http/internal/HTStringEncoding.h"
#include "platform/foundation/Dispatch.h"
#include "platform/net/URLError.h"

namespace http {
namespace {

// How much the file copy moves per pass.
constexpr std::size_t kFileCopyChunk = 1024;

pf::ErrorPtr streamErrorOr(const pf::Stream& stream, const char* message) {
  if (auto error = stream.streamError()) return error;
  return pf::Error::withMessage(pf::net::kURLErrorDomain, pf::net::kURLErrorUnknown, message);
}

// Copies `input` into `output` until the input ends or either fails: the
// first failure, or null.
pf::ErrorPtr copyStream(pf::InputStream& input, pf::OutputStream& output) {
  input.open();
  output.open();
  if (input.streamStatus() == pf::StreamStatus::Error) return streamErrorOr(input, "The body could not be read.");
  if (output.streamStatus() == pf::StreamStatus::Error) return streamErrorOr(output, "The file could not be written.");
  std::uint8_t buffer[kFileCopyChunk];
  while (input.hasBytesAvailable() && output.hasSpaceAvailable()) {
    const long read = input.read(buffer, sizeof buffer);
    if (read < 0 || input.streamError()) return streamErrorOr(input, "The body could not be read.");
    // A short write is no success: the rest of the chunk goes out too, and a
    // write that moves nothing ends the copy as a failure.
    long written = 0;
    while (written < read) {
      const long n = output.write(buffer + written, static_cast<std::size_t>(read - written));
      if (n <= 0 || output.streamError()) return streamErrorOr(output, "The file could not be written.");
      written += n;
    }
    if (read == 0) break;
  }
  return nullptr;
}

}  // namespace

std::optional<pf::net::URLRequest> HTHTTPRequestSerializer::multipartFormRequestWithMethod(
    const std::string& method, const std::string& URLString, const pf::Value& parameters,
    const ConstructingBodyBlock& block, pf::ErrorPtr* error) const {
  auto request = requestWithMethod(method, URLString, pf::Value(), error);
  if (!request) return std::nullopt;
  // Boundaries and part headers are UTF-8 whatever the serialiser's encoding.
  HTStreamingMultipartFormData formData(std::move(*request), internal::kUTF8StringEncoding);
  if (!parameters.isNil()) {
    for (const auto& pair : HTFlattenedQueryStringPairs(std::nullopt, parameters)) {
      std::optional<pf::Data> data;
      if (pair.value().isData()) {
        data = pair.value().data();
      } else if (pair.value().isNull()) {
        data = pf::Data();
      } else if (auto text = internal::encodeText(HTTextForm(pair.value()), stringEncoding())) {
        data = pf::Data(text->begin(), text->end());
      }
      if (data) formData.appendPartWithFormData(*data, pair.field().value_or("(null)"));
    }
  }
  if (block) block(formData);
  return formData.requestByFinalizingMultipartFormData();
}

pf::net::URLRequest HTHTTPRequestSerializer::requestWithMultipartFormRequest(
    const pf::net::URLRequest& request, const pf::URL& fileURL,
    std::function<void(pf::ErrorPtr)> completionHandler) const {
  pf::net::URLRequest result = request;
  std::shared_ptr<pf::InputStream> input = request.httpBodyStream();
  if (!input) return result;
  auto output = pf::OutputStream::toFileAtPath(fileURL.path(), false);
  pf::dispatch::async(pf::dispatch::globalQueue(pf::dispatch::Priority::Default),
                      [input, output, handler = std::move(completionHandler)] {
                        pf::ErrorPtr error = copyStream(*input, *output);
                        output->close();
                        input->close();
                        if (handler) pf::dispatch::async(pf::dispatch::mainQueue(), [handler, error] { handler(error); });
                      });
  result.setHTTPBodyStream(nullptr);
  return result;
}

}  // namespace http

/*
 * Loads a web view's content through an HTTP request operation instead of the view's own loading.
 * The text overload wraps its block in decoding and encoding and passes it to the data overload,
 * which serialises the request, starts the operation and hands the resulting bytes to loadData().
 * The current operation and any serialisers of the view's own are associated values of the view;
 * the fallback serialisers sit in HTUIRuntimeParts under its mutex.
 */
#include "http/ui/UIWebView+HTNetworking.h"

#include <mutex>

#include "http/ui/internal/HTAssociated.h"
#include "http/ui/internal/HTUIRuntimeParts.h"
#include "platform/foundation/SequenceChecker.h"
#include "platform/foundation/StringEncoding.h"

namespace http::UIWebViewHT {
namespace {

constexpr const char* kOperationKey = "ht_HTTPRequestOperation";
constexpr const char* kRequestSerializerKey = "ht_requestSerializer";
constexpr const char* kResponseSerializerKey = "ht_responseSerializer";

std::shared_ptr<HTHTTPRequestSerializer> sharedRequestSerializer() {
  auto& parts = internal::HTUIRuntimeParts::current();
  // The lock covers both the test and the creation, so two threads asking first at the same time
  // still get one serialiser.
  pf::MutexLock l(parts.mutex);
  if (!parts.webViewRequestSerializer) parts.webViewRequestSerializer = HTHTTPRequestSerializer::serializer();
  return parts.webViewRequestSerializer;
}

std::shared_ptr<HTHTTPResponseSerializer> sharedResponseSerializer() {
  auto& parts = internal::HTUIRuntimeParts::current();
  pf::MutexLock l(parts.mutex);
  if (!parts.webViewResponseSerializer) parts.webViewResponseSerializer = HTHTTPResponseSerializer::serializer();
  return parts.webViewResponseSerializer;
}

// The encoding the text path reads and writes the body in.
std::uint64_t textEncoding(const std::optional<pf::net::URLResponse>& response) {
  // A missing response, a response without a character set name and a name the platform does not
  // know all end in UTF-8.
  if (response && response->textEncodingName()) {
    if (auto known = pf::encoding::encodingForIANACharSetName(*response->textEncodingName())) return *known;
  }
  return pf::encoding::kUTF8StringEncoding;
}

}  // namespace

std::shared_ptr<HTHTTPRequestSerializer> requestSerializer(const pf::WebView& view) {
  // An unset key reads as null, which selects the shared serialiser; it is not copied into the
  // view, so a later setRequestSerializer() still decides.
  auto own = internal::associated<std::shared_ptr<HTHTTPRequestSerializer>>(view, kRequestSerializerKey);
  return own ? own : sharedRequestSerializer();
}

void setRequestSerializer(const pf::WebView& view, std::shared_ptr<HTHTTPRequestSerializer> serializer) {
  internal::setAssociated(view, kRequestSerializerKey, std::move(serializer));
}

std::shared_ptr<HTHTTPResponseSerializer> responseSerializer(const pf::WebView& view) {
  auto own = internal::associated<std::shared_ptr<HTHTTPResponseSerializer>>(view, kResponseSerializerKey);
  return own ? own : sharedResponseSerializer();
}

void setResponseSerializer(const pf::WebView& view, std::shared_ptr<HTHTTPResponseSerializer> serializer) {
  internal::setAssociated(view, kResponseSerializerKey, std::move(serializer));
}

std::shared_ptr<HTHTTPRequestOperation> ht_HTTPRequestOperation(const pf::WebView& view) {
  return internal::associated<std::shared_ptr<HTHTTPRequestOperation>>(view, kOperationKey);
}

void ht_setHTTPRequestOperation(const pf::WebView& view, std::shared_ptr<HTHTTPRequestOperation> operation) {
  // Storing null removes the association, after which the getter answers null.
  internal::setAssociated(view, kOperationKey, std::move(operation));
}

void loadRequest(const std::shared_ptr<pf::WebView>& view, const pf::net::URLRequest& request,
                 HTURLConnectionOperation::ProgressBlock progress, TextSuccess success, Failure failure) {
  PF_DCHECK_ON_MAIN_THREAD();
  DataSuccess asText = [success](const std::optional<pf::net::URLResponse>& response,
                                 const std::string& data) -> std::string {
    const std::uint64_t encoding = textEncoding(response);
    std::optional<std::string> text = pf::encoding::decodeText(data, encoding);
    // Bytes that do not decode are returned unchanged, so the caller's block never sees damaged
    // text.
    if (!text) return data;
    // Without a block the decoded text is simply encoded again.
    if (success) text = success(response, *text);
    if (std::optional<std::string> shown = pf::encoding::encodeText(*text, encoding)) return *shown;
    // A character the block added has no form in that encoding: the text
    // goes out as UTF-8 rather than not at all.
    return *text;
  };
  // The two absent options select the data overload and leave the MIME type and encoding name to
  // the response.
  loadRequest(view, request, std::nullopt, std::nullopt, std::move(progress), std::move(asText), std::move(failure));
}

void loadRequest(const std::shared_ptr<pf::WebView>& view, const pf::net::URLRequest& request,
                 const std::optional<std::string>& MIMEType, const std::optional<std::string>& textEncodingName,
                 HTURLConnectionOperation::ProgressBlock progress, DataSuccess success, Failure failure) {
  PF_DCHECK_ON_MAIN_THREAD();
  // Cancelling comes before serialising, so the earlier load is stopped even when the new request
  // cannot be built.
  if (auto previous = ht_HTTPRequestOperation(*view)) previous->cancel();

  pf::ErrorPtr error;
  std::optional<pf::net::URLRequest> serialized =
      requestSerializer(*view)->requestBySerializingRequest(request, pf::Value(), &error);
  if (!serialized) {
    // Drops the cancelled operation from the view, as no new one takes its place. The failure
    // block then runs before loadRequest() returns, not later from an operation.
    ht_setHTTPRequestOperation(*view, nullptr);
    if (failure) failure(error);
    return;
  }

  auto operation = HTHTTPRequestOperation::initWithRequest(*serialized);
  // Stored before start(), so the next load can find this operation and cancel it.
  ht_setHTTPRequestOperation(*view, operation);
  operation->setResponseSerializer(responseSerializer(*view));
  operation->setDownloadProgressBlock(std::move(progress));
  // The view holds the operation and the operation holds its completion block; a strong pointer in
  // that block would close a cycle and keep the view alive.
  std::weak_ptr<pf::WebView> weakView = view;
  operation->setCompletionBlockWithSuccess(
      [weakView, MIMEType, textEncodingName, success](const std::shared_ptr<HTHTTPRequestOperation>& op,
                                                      const HTResponseObject&) {
        const std::optional<pf::net::URLResponse> response = op->response();
        const std::string body = op->responseData().value_or("");
        // The block runs even when the view has gone by now; only the loadData() call below
        // depends on the view.
        std::string data = success ? success(response, body) : body;
        // The caller's type wins, then the response's, then an empty string. With MIMEType
        // "text/plain" and a response of "text/html", the view gets "text/plain". The encoding
        // name below follows the same order.
        std::string mimeType = MIMEType.value_or(response && response->mimeType() ? *response->mimeType() : "");
        std::string encoding =
            textEncodingName.value_or(response && response->textEncodingName() ? *response->textEncodingName() : "");
        std::optional<pf::URL> baseURL;
        if (response) baseURL = response->url();
        if (auto view = weakView.lock())
          view->loadData(std::move(data), std::move(mimeType), std::move(encoding), baseURL);
      },
      [failure](const std::shared_ptr<HTHTTPRequestOperation>&, const pf::ErrorPtr& error) {
        if (failure) failure(error);
      });
  // Starts last, once the serialiser, progress block and completion blocks are in place.
  operation->start();
}

}  // namespace http::UIWebViewHT

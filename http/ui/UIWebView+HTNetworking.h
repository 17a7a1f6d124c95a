// Web-view loading through the HTTP library: the view's request serialiser
// adds its default header fields, an HTTP request operation (started at
// once, not queued) fetches the body, and the view shows it with
// loadData(), based at the response's URL. Each load cancels the view's
// previous one; the finished operation stays with the view.
//
// Main thread only; the blocks run on the main queue and hold the view
// weakly.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "http/HTHTTPRequestOperation.h"
#include "http/HTHTTPRequestSerializer.h"
#include "http/HTHTTPResponseSerializer.h"
#include "platform/webview/WebView.h"

namespace http::UIWebViewHT {

// (response, the body as text) → the text to show.
using TextSuccess = std::function<std::string(const std::optional<pf::net::URLResponse>&, const std::string& html)>;
// (response, the body) → the bytes to show.
using DataSuccess = std::function<std::string(const std::optional<pf::net::URLResponse>&, const std::string& data)>;
using Failure = std::function<void(const pf::ErrorPtr&)>;

// One serialiser of each kind shared by all web views until a view gets its
// own (null goes back to the shared one).
std::shared_ptr<HTHTTPRequestSerializer> requestSerializer(const pf::WebView& view);
void setRequestSerializer(const pf::WebView& view, std::shared_ptr<HTHTTPRequestSerializer> serializer);
std::shared_ptr<HTHTTPResponseSerializer> responseSerializer(const pf::WebView& view);
void setResponseSerializer(const pf::WebView& view, std::shared_ptr<HTHTTPResponseSerializer> serializer);

std::shared_ptr<HTHTTPRequestOperation> ht_HTTPRequestOperation(const pf::WebView& view);
void ht_setHTTPRequestOperation(const pf::WebView& view, std::shared_ptr<HTHTTPRequestOperation> operation);

// Shows the body as text: decoded with the response's character set when
// the platform knows it, else UTF-8, passed through `success` when given,
// and encoded back with the same encoding. A body that is not valid text of
// that encoding is shown as received, untouched by `success`.
void loadRequest(const std::shared_ptr<pf::WebView>& view, const pf::net::URLRequest& request,
                 HTURLConnectionOperation::ProgressBlock progress, TextSuccess success, Failure failure);
// Shows the bytes `success` returns (the body itself without a block) as
// `MIMEType` in `textEncodingName`; each, when absent, is the response's.
void loadRequest(const std::shared_ptr<pf::WebView>& view, const pf::net::URLRequest& request,
                 const std::optional<std::string>& MIMEType, const std::optional<std::string>& textEncodingName,
                 HTURLConnectionOperation::ProgressBlock progress, DataSuccess success, Failure failure);

}  // namespace http::UIWebViewHT

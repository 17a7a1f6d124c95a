// Secure coding of the connection and HTTP request operations and of the
// operation manager: each as a Value for pf::KeyedArchiver, and back.
// Archives are untrusted input: what is missing or of another kind is left
// as a new object has it.
#include <mutex>

#include "http/HTHTTPRequestOperation.h"
#include "http/HTHTTPRequestOperationManager.h"
#include "http/HTURLConnectionOperation.h"
#include "platform/net/URLArchiving.h"

namespace http {

// Encoding has a side effect: the operation is paused and nothing here resumes it. The pause comes
// before the fields are read, and lock_ is then held until the dictionary is complete.
pf::Value HTURLConnectionOperation::encodeWithCoder() {
  pause();
  pf::RecursiveMutexLock lock(lock_);
  HTConnectionOperationState s = state();
  // An archive cannot carry a running connection, so Paused and Executing are both stored as
  // Ready; other states keep their own value.
  if (s == HTConnectionOperationState::Paused || s == HTConnectionOperationState::Executing) {
    s = HTConnectionOperationState::Ready;
  }
  pf::Value v = pf::Value::dictionary();
  v.set("request", pf::net::archiveRequest(request_));
  v.set("state", static_cast<std::int64_t>(s));
  v.set("response", pf::net::archiveResponse(response_));
  v.set("error", pf::net::archiveError(error_));
  // An absent body is written as nil, not as empty data, so decodeFrom can tell the two apart by
  // kind.
  v.set("responseData", responseData_ ? pf::Value(pf::Data(responseData_->begin(), responseData_->end()))
                                      : pf::Value());
  v.set("totalBytesRead", totalBytesRead());
  return v;
}

void HTURLConnectionOperation::decodeFrom(const pf::Value& archive) {
  const std::int64_t state = archive.get("state").integerValue();
  // The number is checked before the cast: -1 and 1 to 3 reach setState, while 0 or 7 leaves the
  // state the new operation already has.
  if (state == -1 || (state >= 1 && state <= 3)) setState(static_cast<HTConnectionOperationState>(state));
  pf::RecursiveMutexLock lock(lock_);
  response_ = pf::net::unarchiveResponse(archive.get("response"));
  error_ = pf::net::unarchiveError(archive.get("error"));
  const pf::Value data = archive.get("responseData");
  // The body is replaced just when the entry holds data, whereas the response, the error and the
  // byte count are assigned whatever the archive gives.
  if (data.isData()) responseData_ = std::string(data.data().begin(), data.data().end());
  totalBytesRead_ = archive.get("totalBytesRead").integerValue();
}

std::shared_ptr<HTURLConnectionOperation> HTURLConnectionOperation::initWithCoder(const pf::Value& archive) {
  // The request is the one required part, because the operation is constructed from it; without a
  // request dictionary there is no object to decode into.
  if (!archive.isDictionary() || !archive.get("request").isDictionary()) return nullptr;
  auto op = initWithRequest(pf::net::unarchiveRequest(archive.get("request")));
  op->decodeFrom(archive);
  return op;
}

pf::Value HTHTTPRequestOperation::encodeWithCoder() {
  // The base call also pauses the operation, so that effect applies here too.
  pf::Value v = HTURLConnectionOperation::encodeWithCoder();
  std::shared_ptr<HTHTTPResponseSerializer> serializer = responseSerializer();
  if (serializer) v.set("responseSerializer", serializer->encodeWithCoder());
  return v;
}

std::shared_ptr<HTHTTPRequestOperation> HTHTTPRequestOperation::initWithCoder(const pf::Value& archive) {
  if (!archive.isDictionary() || !archive.get("request").isDictionary()) return nullptr;
  // These steps repeat the base version because that one returns a base-class pointer; decodeFrom
  // is shared by both.
  auto op = initWithRequest(pf::net::unarchiveRequest(archive.get("request")));
  op->decodeFrom(archive);
  // When no serialiser can be decoded, the one set up by initWithRequest stays.
  if (auto serializer = HTResponseSerializerFromCoder(archive.get("responseSerializer"))) {
    op->setResponseSerializer(std::move(serializer));
  }
  return op;
}

pf::Value HTHTTPRequestOperationManager::encodeWithCoder() const {
  pf::Value v = pf::Value::dictionary();
  v.set("baseURL", baseURL_ ? pf::Value(baseURL_->string()) : pf::Value());
  if (requestSerializer_) v.set("requestSerializer", requestSerializer_->encodeWithCoder());
  if (responseSerializer_) v.set("responseSerializer", responseSerializer_->encodeWithCoder());
  return v;
}

std::shared_ptr<HTHTTPRequestOperationManager> HTHTTPRequestOperationManager::initWithCoder(
    const pf::Value& archive) {
  if (!archive.isDictionary()) return nullptr;
  std::optional<pf::URL> baseURL;
  // The base URL is settled first because it is an argument of initWithBaseURL. An entry that is
  // not a string leaves it empty, and the manager is still made.
  if (archive.get("baseURL").isString()) baseURL = pf::URL::parse(archive.get("baseURL").string());
  auto manager = initWithBaseURL(std::move(baseURL));
  if (archive.get("requestSerializer").isDictionary()) {
    if (auto serializer = HTHTTPRequestSerializer::initWithCoder(archive.get("requestSerializer"))) {
      manager->setRequestSerializer(std::move(serializer));
    }
  }
  // As with the request serialiser above, a failed decode keeps the manager's own instead of
  // setting null.
  if (auto serializer = HTResponseSerializerFromCoder(archive.get("responseSerializer"))) {
    manager->setResponseSerializer(std::move(serializer));
  }
  return manager;
}

}  // namespace http

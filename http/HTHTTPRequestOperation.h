// HTHTTPRequestOperation — a connection operation whose body is turned into
// an object by a response serialiser (on the concurrent processing queue),
// with success and failure blocks run on the completion queue (the main
// queue when unset).
//
// A reply that fails validation (a 404, say) ends in failure with the
// serialiser's error while responseObject() still holds what it decoded.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "http/HTHTTPResponseSerializer.h"
#include "http/HTURLConnectionOperation.h"

namespace http {

class HTHTTPRequestOperation : public HTURLConnectionOperation {
 public:
  using Success = std::function<void(const std::shared_ptr<HTHTTPRequestOperation>&, const HTResponseObject&)>;
  using Failure = std::function<void(const std::shared_ptr<HTHTTPRequestOperation>&, const pf::ErrorPtr&)>;

  static std::shared_ptr<HTHTTPRequestOperation> initWithRequest(pf::net::URLRequest request);
  HTHTTPRequestOperation(Tag, pf::net::URLRequest request);

  std::shared_ptr<HTHTTPResponseSerializer> responseSerializer() const;
  // Also forgets an object (and its error) made by the previous serialiser.
  void setResponseSerializer(std::shared_ptr<HTHTTPResponseSerializer> serializer);
  // The body as the serialiser makes it, once the operation has finished
  // without a load error (made on first read, then kept).
  HTResponseObject responseObject();
  pf::ErrorPtr responseSerializationError() const;
  // The serialisation error when there is one, else the load's error.
  pf::ErrorPtr error() const override;

  // Success gets the object, failure the error; each only when given.
  void setCompletionBlockWithSuccess(Success success, Failure failure);

  // Pauses, and prepares the request to continue from the bytes received:
  // "Range: bytes=<offset>-", with "If-Range" carrying the response's ETag.
  void pause() override;

  std::shared_ptr<HTURLConnectionOperation> copy() const override;
  // As the connection operation's, plus "responseSerializer".
  pf::Value encodeWithCoder() override;
  static std::shared_ptr<HTHTTPRequestOperation> initWithCoder(const pf::Value& archive);
  const char* className() const override { return "HTHTTPRequestOperation"; }

 private:
  // The plain serializer is made when first asked for: an operation of a
  // manager is given the manager's before that (making one for each
  // operation cost a good part of a request). Set to null: none.
  mutable std::optional<std::shared_ptr<HTHTTPResponseSerializer>> responseSerializer_;  // under lock_
  std::optional<HTResponseObject> responseObject_;                 // under lock_
  pf::ErrorPtr responseSerializationError_;                        // under lock_
};

}  // namespace http

/*
 * Adds decoding of the body to a connection operation and delivers the outcome through blocks. The
 * completion hand-off moves to the processing queue, where responseObject() runs the serialiser
 * and keeps both its object and its error. From then on error() puts that error ahead of the
 * load's, which is how the hand-off picks success or failure. These fields share lock_, which has
 * to be recursive because the locked methods call one another.
 */
#include "http/HTHTTPRequestOperation.h"

#include <string>

#include "http/internal/HTNetworkingThread.h"

namespace http {

using Lock = pf::RecursiveMutexLock;

std::shared_ptr<HTHTTPRequestOperation> HTHTTPRequestOperation::initWithRequest(pf::net::URLRequest request) {
  return std::make_shared<HTHTTPRequestOperation>(Tag{}, std::move(request));
}

HTHTTPRequestOperation::HTHTTPRequestOperation(Tag tag, pf::net::URLRequest request)
    : HTURLConnectionOperation(tag, std::move(request)) {}

std::shared_ptr<HTHTTPResponseSerializer> HTHTTPRequestOperation::responseSerializer() const {
  Lock lock(lock_);
  if (!responseSerializer_) responseSerializer_ = HTHTTPResponseSerializer::serializer();
  return *responseSerializer_;
}

void HTHTTPRequestOperation::setResponseSerializer(std::shared_ptr<HTHTTPResponseSerializer> serializer) {
  Lock lock(lock_);
  responseSerializer_ = std::move(serializer);
  responseObject_.reset();
  responseSerializationError_.reset();
}

HTResponseObject HTHTTPRequestOperation::responseObject() {
  Lock lock(lock_);
  // Names the base error() so that only a load failure blocks decoding. Nothing is stored before
  // the operation finishes, so an early call returns nil and a later one tries again.
  if (!responseObject_ && isFinished() && !HTURLConnectionOperation::error()) {
    pf::ErrorPtr serializationError;
    HTResponseObject object;
    if (auto serializer = responseSerializer()) {
      // Read in place, under the lock: nothing changes them while it is held.
      const auto& response = heldResponse();
      object = serializer->responseObjectForResponse(response ? &*response : nullptr, heldResponseData(),
                                                     &serializationError);
    }
    // A nil object is stored too, so a failed decode is not repeated on the next call.
    responseObject_ = std::move(object);
    if (serializationError) responseSerializationError_ = serializationError;
  }
  return responseObject_.value_or(HTResponseObject());
}

pf::ErrorPtr HTHTTPRequestOperation::responseSerializationError() const {
  Lock lock(lock_);
  return responseSerializationError_;
}

pf::ErrorPtr HTHTTPRequestOperation::error() const {
  Lock lock(lock_);
  if (responseSerializationError_) return responseSerializationError_;
  return HTURLConnectionOperation::error();
}

void HTHTTPRequestOperation::setCompletionBlockWithSuccess(Success success, Failure failure) {
  // The operation keeps this block, so a strong pointer in it would form a cycle and neither would
  // be freed.
  std::weak_ptr<HTHTTPRequestOperation> weak =
      std::static_pointer_cast<HTHTTPRequestOperation>(shared_from_this());
  // Hands the work on to the processing queue and the completion queue.
  setHandOffCompletionBlock([weak, success = std::move(success), failure = std::move(failure)] {
    auto op = weak.lock();
    if (!op) return;
    std::optional<pf::dispatch::Group> group = op->completionGroup();
    // Entered before the work is queued, so a waiter cannot find the group empty while the reply
    // is still being decoded.
    if (group) group->enter();
    pf::dispatch::async(internal::httpRequestProcessingQueue(), [op, group, success, failure]() mutable {
      pf::dispatch::QueuePtr queue = op->completionQueue();
      if (!queue) queue = pf::dispatch::mainQueue();
      pf::dispatch::Group target = group.value_or(internal::httpRequestCompletionGroup());
      pf::ErrorPtr error = op->error();
      if (!error) {
        HTResponseObject object = op->responseObject();
        // Asked again because decoding may just have set the serialisation error; a reply that was
        // decoded but failed validation goes to failure here.
        error = op->error();
        if (!error) {
          if (success) target.async(queue, [op, success, object] { success(op, object); });
        } else if (failure) {
          target.async(queue, [op, failure, error] { failure(op, error); });
        }
      } else if (failure) {
        target.async(queue, [op, failure, error] { failure(op, error); });
      }
      // Left only after the block has joined the same group, which therefore stays busy until the
      // block has run.
      if (group) group->leave();
    });
  });
}

void HTHTTPRequestOperation::pause() {
  HTURLConnectionOperation::pause();
  Lock lock(lock_);
  auto stream = outputStream();
  std::uint64_t offset = 0;
  pf::Value position = stream->propertyForKey(pf::kStreamFileCurrentOffsetKey);
  // A file stream gives its position; otherwise the bytes written to memory are counted, and with
  // neither the offset stays 0.
  if (position.isNumber()) {
    offset = position.unsignedLongLongValue();
  } else {
    pf::Value written = stream->propertyForKey(pf::kStreamDataWrittenToMemoryStreamKey);
    if (written.isData()) offset = written.data().size();
  }
  pf::net::URLRequest next = request();
  if (auto response = this->response(); response && response->isHTTP()) {
    if (auto etag = response->valueForHTTPHeaderField("ETag")) next.setValue(*etag, "If-Range");
  }
  // Byte positions start at 0, so with 500 bytes held (0 to 499) the header asks for "bytes=500-".
  next.setValue("bytes=" + std::to_string(offset) + "-", "Range");
  setRequest(std::move(next));
}

std::shared_ptr<HTURLConnectionOperation> HTHTTPRequestOperation::copy() const {
  auto op = initWithRequest(request());
  copyInto(*op);
  // The serialiser is copied as well, so later changes to its settings do not cross between the
  // two operations.
  if (auto serializer = responseSerializer()) op->setResponseSerializer(serializer->copy());
  return op;
}

}  // namespace http

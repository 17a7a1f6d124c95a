// SGDHTTPClient: the operation-class registry, wrapping requests in
// operations, running them on the client's queue (singly and in batches),
// cancelling by method and path, and the convenience verbs.
#include "VsecSecurity/net/SGDHTTPClient.h"
#include "VsecSecurity/net/internal/SGDQueuedHTTPOperation.h"
#include "VsecSecurity/net/internal/VSECOperationClasses.h"
#include "platform/foundation/Dispatch.h"

namespace vsec {

// Chooses an operation class for each request, configures the operation and runs it on the
// client's queue. The registry is a list of class names with the newest first; registering removes
// the name before inserting it, so it appears once. Enqueued operations are put in a wrapper,
// which is also how cancelling recognizes them among the queue's entries. A batch replaces each
// operation's completion block with one that calls the old block, reports progress and leaves a
// dispatch group. The verb methods chain building, wrapping and enqueuing in one call.
bool SGDHTTPClient::registerHTTPOperationClass(const SGDOperationClass& operationClass) {
  if (!operationClass.isSubclassOf(SGDHTTPRequestOperation::operationClass())) return false;
  unregisterHTTPOperationClass(operationClass);
  classNames_.insert(classNames_.begin(), operationClass.name());
  return true;
}

// Removes every entry equal to the name; a class that was not registered changes nothing.
void SGDHTTPClient::unregisterHTTPOperationClass(const SGDOperationClass& operationClass) {
  std::erase(classNames_, operationClass.name());
}

std::shared_ptr<SGDHTTPRequestOperation> SGDHTTPClient::HTTPRequestOperationWithRequest(
    const pf::net::URLRequest& request, Success success, Failure failure) const {
  std::shared_ptr<SGDHTTPRequestOperation> operation;
  for (const auto& name : classNames_) {
    // The class by name: names that are no class of the HTTP family (as
    // after decoding an archive from elsewhere) are skipped.
    auto candidate =
        std::dynamic_pointer_cast<SGDHTTPRequestOperation>(internal::makeOperationOfClass(name, request));
    // Skips a name that yields no HTTP operation, and also one that yields an operation whose own
    // class has a different name.
    if (!candidate || candidate->classObject().name() != name) continue;
    // The first class that accepts wins, so a recently registered class takes precedence over
    // older ones that would accept the same request.
    if (candidate->classObject().canProcessRequest(request)) {
      operation = std::move(candidate);
      break;
    }
  }
  if (!operation) operation = SGDHTTPRequestOperation::create(request);
  operation->setCompletionBlockWithSuccess(std::move(success), std::move(failure));
  // The client's credential and certificate settings are applied only here. An operation created
  // elsewhere and passed to an enqueue method keeps its own.
  operation->setCredential(defaultCredential_);
  operation->setSSLPinningMode(static_cast<SGDSSLPinningMode>(defaultSSLPinningMode_));
  operation->setAllowsInvalidSSLCertificate(allowsInvalidSSLCertificate_);
  return operation;
}

// A null operation is ignored. The wrapper type matters: cancelAllHTTPOperationsWithMethod finds
// operations by casting queue entries to it.
void SGDHTTPClient::enqueueHTTPRequestOperation(const std::shared_ptr<SGDHTTPRequestOperation>& operation) {
  if (operation) operationQueue_->addOperation(std::make_shared<internal::SGDQueuedHTTPOperation>(operation));
}

void SGDHTTPClient::cancelAllHTTPOperationsWithMethod(const std::optional<std::string>& method,
                                                      const std::string& path) {
  // Builds a request just to resolve the path in the same way as real requests. "GET" is only a
  // filler when no method is given; with nil parameters the method has no effect on the URL.
  std::optional<pf::URL> url = requestWithMethod(method.value_or("GET"), path, pf::Value()).url();
  const std::string pathToMatch = url ? url->path() : std::string();
  for (const auto& queued : operationQueue_->operations()) {
    auto wrapper = std::dynamic_pointer_cast<internal::SGDQueuedHTTPOperation>(queued);
    if (!wrapper) continue;  // not an HTTP request operation
    const std::shared_ptr<SGDHTTPRequestOperation>& operation = wrapper->operation();
    pf::net::URLRequest request = operation->request();
    bool methodMatches = !method || *method == request.httpMethod();
    bool pathMatches = request.url() && request.url()->path() == pathToMatch;
    // Only the operation is cancelled: it then finishes through its queue
    // entry, so its completion (and any batch waiting on it) still runs.
    if (methodMatches && pathMatches) operation->cancel();
  }
}

void SGDHTTPClient::enqueueBatchOfHTTPRequestOperationsWithRequests(const std::vector<pf::net::URLRequest>& requests,
                                                                    BatchProgress progress,
                                                                    BatchCompletion completion) {
  std::vector<std::shared_ptr<SGDHTTPRequestOperation>> operations;
  operations.reserve(requests.size());
  for (const auto& request : requests) operations.push_back(HTTPRequestOperationWithRequest(request, nullptr, nullptr));
  enqueueBatchOfHTTPRequestOperations(operations, std::move(progress), std::move(completion));
}

// Completion waits in two stages: the batch operation depends on all queue entries, and the group
// it then watches empties only after each callback has run. With an empty list there is nothing to
// wait for, so completion still runs and progress is not called. The pointers must not be null,
// since each is dereferenced.
void SGDHTTPClient::enqueueBatchOfHTTPRequestOperations(
    const std::vector<std::shared_ptr<SGDHTTPRequestOperation>>& operations, BatchProgress progress,
    BatchCompletion completion) {
  pf::dispatch::Group group;
  // This closure holds the operations strongly, so they stay alive for the completion callback
  // even if the caller lets go of them.
  auto batch = pf::BlockOperation::create([group, operations, completion]() mutable {
    group.notify(pf::dispatch::mainQueue(), [operations, completion] {
      if (completion) completion(operations);
    });
  });

  // The operations are watched weakly: a finished one that nobody holds any
  // more counts as finished.
  auto watched = std::make_shared<std::vector<std::weak_ptr<SGDHTTPRequestOperation>>>(operations.begin(),
                                                                                       operations.end());
  std::vector<std::shared_ptr<pf::Operation>> queued;
  for (const auto& operation : operations) {
    // Saved before being replaced, so that the success and failure handling already installed on
    // the operation still runs.
    SGDURLConnectionOperation::CompletionBlock original = operation->completionBlock();
    // The block is stored on the operation itself, so a strong pointer in it would form a cycle
    // and keep the operation alive.
    std::weak_ptr<SGDHTTPRequestOperation> weak = operation;
    operation->setCompletionBlock([weak, original, group, watched, progress]() mutable {
      std::shared_ptr<SGDHTTPRequestOperation> strong = weak.lock();
      pf::dispatch::QueuePtr queue = strong ? strong->successCallbackQueue() : nullptr;
      if (!queue) queue = pf::dispatch::mainQueue();
      group.async(queue, [original, group, watched, progress]() mutable {
        // The operation's own handler runs first, so its results are in place when progress is
        // reported.
        if (original) original();
        // Counted afresh each time rather than incremented, so values can repeat: if two of three
        // operations finish before the first callback runs, progress can receive (2, 3) twice.
        std::uint64_t finished = 0;
        for (const auto& w : *watched) {
          std::shared_ptr<SGDHTTPRequestOperation> op = w.lock();
          if (!op || op->isFinished()) ++finished;
        }
        if (progress) progress(finished, watched->size());
        // Comes last so that the batch's completion cannot run before this progress call has
        // returned. It balances the enter() made for this operation, so each completion block has
        // to run exactly once.
        group.leave();
      });
    });
    // Entered before anything is queued; otherwise a fast operation could leave the group before
    // it had been entered.
    group.enter();
    auto wrapper = std::make_shared<internal::SGDQueuedHTTPOperation>(operation);
    batch->addDependency(wrapper);
    queued.push_back(wrapper);
  }
  operationQueue_->addOperations(queued, false);
  // Added once all its dependencies are set, so it cannot start ahead of the operations it waits
  // for.
  operationQueue_->addOperation(batch);
}

// The method must be in upper case, as requestWithMethod compares it exactly when placing the
// parameters.
void SGDHTTPClient::enqueuePath(const std::string& method, const std::string& path, const pf::Value& parameters,
                                Success success, Failure failure) {
  pf::net::URLRequest request = requestWithMethod(method, path, parameters);
  enqueueHTTPRequestOperation(HTTPRequestOperationWithRequest(request, std::move(success), std::move(failure)));
}

// Parameters go into the query here and in deletePath; the POST, PUT and PATCH variants send them
// as a body in the client's parameter encoding.
void SGDHTTPClient::getPath(const std::string& path, const pf::Value& parameters, Success success, Failure failure) {
  enqueuePath("GET", path, parameters, std::move(success), std::move(failure));
}
void SGDHTTPClient::postPath(const std::string& path, const pf::Value& parameters, Success success, Failure failure) {
  enqueuePath("POST", path, parameters, std::move(success), std::move(failure));
}
void SGDHTTPClient::putPath(const std::string& path, const pf::Value& parameters, Success success, Failure failure) {
  enqueuePath("PUT", path, parameters, std::move(success), std::move(failure));
}
void SGDHTTPClient::deletePath(const std::string& path, const pf::Value& parameters, Success success,
                               Failure failure) {
  enqueuePath("DELETE", path, parameters, std::move(success), std::move(failure));
}
void SGDHTTPClient::patchPath(const std::string& path, const pf::Value& parameters, Success success,
                              Failure failure) {
  enqueuePath("PATCH", path, parameters, std::move(success), std::move(failure));
}

}  // namespace vsec

// Archiving and copying of the connection operations: an operation as a
// Value (for pf::KeyedArchiver) and back, and copies of configured ones.
#include "VsecSecurity/net/SGDHTTPRequestOperation.h"
#include "VsecSecurity/net/SGDJSONRequestOperation.h"
#include "VsecSecurity/net/SGDURLConnectionOperation.h"
#include "VsecSecurity/net/SGDXMLRequestOperation.h"
#include "VsecSecurity/net/VSECImageRequestOperation.h"
#include "VsecSecurity/net/VSECPropertyListRequestOperation.h"
#include "VsecSecurity/net/internal/VSECOperationClasses.h"
#include "platform/net/URLArchiving.h"

namespace vsec {

namespace internal {
// A class enters the registry when its operationClass() first runs. Without these calls, decode()
// in a process that has not used a class yet would miss its name and build a plain connection
// operation. A new built-in class has to be added here to be decodable.
void touchBuiltinOperationClasses() {
  SGDHTTPRequestOperation::operationClass();
  SGDJSONRequestOperation::operationClass();
  SGDXMLRequestOperation::operationClass();
  VSECPropertyListRequestOperation::operationClass();
  VSECImageRequestOperation::operationClass();
}
}  // namespace internal

// The plain version, for operations outside the HTTP family; copy() calls it virtually so that
// subclasses can return their own kind.
std::shared_ptr<SGDURLConnectionOperation> SGDURLConnectionOperation::makeSibling(pf::net::URLRequest request) const {
  return SGDURLConnectionOperation::create(std::move(request));
}

pf::Value SGDURLConnectionOperation::encode() {
  // Stops a running transfer first, so the fields below are not read while the connection is still
  // being driven. The call is virtual, and the HTTP version also puts the byte range into the
  // request that is archived.
  pause();
  SGDOperationState s = state();
  // No connection survives in an archive, so an interrupted operation is stored as ready and can
  // be started after decoding.
  if (s == SGDOperationState::Paused || s == SGDOperationState::Executing) s = SGDOperationState::Ready;
  pf::Value v = pf::Value::dictionary();
  v.set("class", className());
  v.set("request", pf::net::archiveRequest(request()));
  v.set("state", static_cast<std::int64_t>(s));
  v.set("isCancelled", isCancelled());
  v.set("response", pf::net::archiveResponse(response()));
  v.set("error", pf::net::archiveError(error()));
  std::optional<std::string> data = responseData();
  // A missing body is stored as nil and an empty one as data of length 0, which keeps the two
  // apart for decode().
  v.set("responseData", data ? pf::Value(pf::Data(data->begin(), data->end())) : pf::Value());
  v.set("totalBytesRead", totalBytesRead());
  v.set("allowsInvalidSSLCertificate", allowsInvalidSSLCertificate());
  return v;
}

std::shared_ptr<SGDURLConnectionOperation> SGDURLConnectionOperation::decode(const pf::Value& archive) {
  // Only the request is indispensable; without a dictionary for it the result is nullptr, which
  // callers must check.
  if (!archive.isDictionary() || !archive.get("request").isDictionary()) return nullptr;
  internal::touchBuiltinOperationClasses();
  std::string name = archive.get("class").isString() ? archive.get("class").string() : std::string();
  auto op = internal::makeOperationOfClass(name, pf::net::unarchiveRequest(archive.get("request")));
  // The state goes through the transition rule: a finished archive of an
  // operation that was not cancelled stays ready.
  std::int64_t state = archive.get("state").integerValue();
  // The range is checked before the cast, so an archive with a state of 7, for instance, is
  // ignored and the operation keeps the state it was created with.
  if (state == -1 || (state >= 1 && state <= 3)) op->setState(static_cast<SGDOperationState>(state));
  op->cancelled_ = archive.get("isCancelled").boolValue();
  pf::Value errorValue = archive.get("error");
  pf::Value data = archive.get("responseData");
  {
    // The fields are written directly, under the new operation's own mutex, since they have no
    // public setters on this path.
    pf::MutexLock d(op->dataMutex_);
    op->response_ = pf::net::unarchiveResponse(archive.get("response"));
    op->error_ = pf::net::unarchiveError(errorValue);
    if (data.isData()) op->responseData_ = std::string(data.data().begin(), data.data().end());
  }
  op->totalBytesRead_ = archive.get("totalBytesRead").integerValue();
  op->setAllowsInvalidSSLCertificate(archive.get("allowsInvalidSSLCertificate").boolValue());
  return op;
}

std::shared_ptr<SGDURLConnectionOperation> SGDURLConnectionOperation::copy() const {
  // The sibling is of the same class as this operation and starts afresh. Whatever is not assigned
  // below, such as the completion block, the output stream and the results, is left behind.
  auto op = makeSibling(request());
  {
    pf::MutexLock mine(dataMutex_);
    // Holding two operations' mutexes cannot deadlock here, because the sibling was just made and
    // no other thread is working with it.
    pf::MutexLock theirs(op->dataMutex_);
    op->uploadProgress_ = uploadProgress_;
    op->downloadProgress_ = downloadProgress_;
    op->authenticationChallenge_ = authenticationChallenge_;
    op->cacheResponse_ = cacheResponse_;
    op->redirectResponse_ = redirectResponse_;
  }
  op->setAllowsInvalidSSLCertificate(allowsInvalidSSLCertificate());
  return op;
}

}  // namespace vsec

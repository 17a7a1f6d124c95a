/*
 * Registers the HTTP operation classes by name, resolves their acceptable status codes and content
 * types, and turns a finished connection into a success or failure call. Class objects are chained
 * by superclass; a lookup walks up that chain, and a set added at run time replaces the built-in
 * set of the class it was added to. The registry has one process-wide mutex, while the added sets
 * belong to the current runtime and have their own. Operations reach the sets through the virtual
 * classObject(), and pausing rewrites the request's headers before the connection is stopped.
 */
#include "VsecSecurity/net/SGDHTTPRequestOperation.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

#include "VsecSecurity/net/internal/VSECOperationClasses.h"
#include "VsecSecurity/runtime/VsecRuntime.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/Text.h"

namespace vsec {
namespace {

// Guards the class registry: the program's operation classes by name, each
// entered once when the class is first made and kept for the life of the
// process, like the classes themselves.
pf::Mutex& classMutex() {
  // Allocated once and not freed, so the mutex can still be locked while static objects are being
  // destroyed at process exit. The registry below is kept the same way.
  static pf::Mutex* m = new pf::Mutex();
  return *m;
}

std::map<std::string, const SGDOperationClass*>& classRegistry() PF_REQUIRES(classMutex()) {
  static auto* registry = new std::map<std::string, const SGDOperationClass*>();
  return *registry;
}

// The sets that addAcceptableStatusCodes / addAcceptableContentTypes gave
// the classes: a class's entry here stands for its built-in set. One per
// SDK runtime.
struct SGDOperationClassSettings {
  pf::Mutex mutex;
  std::map<const SGDOperationClass*, std::set<int>> statusCodes PF_GUARDED_BY(mutex);
  std::map<const SGDOperationClass*, std::set<std::string>> contentTypes PF_GUARDED_BY(mutex);
};

std::shared_ptr<SGDOperationClassSettings> classSettings() {
  return VsecRuntime::current().shared<SGDOperationClassSettings>();
}

// Narrows the range [b, e) from both ends and copies what is left, so " text " gives "text" and a
// string of nothing but spaces gives an empty result, because b stops at e.
std::string trimmed(std::string_view s) {
  // The parameter is unsigned char because std::isspace is undefined for negative values, which a
  // plain char above 127 may have.
  auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
  std::size_t b = 0, e = s.size();
  while (b < e && isSpace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && isSpace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

}  // namespace

namespace internal {

std::shared_ptr<SGDURLConnectionOperation> makeOperationOfClass(const std::string& name,
                                                                pf::net::URLRequest request) {
  const SGDOperationClass* cls = nullptr;
  {
    // Held for the lookup alone. The factory called below is arbitrary code and may make a class
    // for the first time, which locks classMutex in the constructor. The pointer stays usable
    // after unlocking because entries are not removed.
    pf::MutexLock l(classMutex());
    auto it = classRegistry().find(name);
    if (it != classRegistry().end()) cls = it->second;
  }
  if (cls) return cls->create(std::move(request));
  // A name that is not registered still yields a working operation, of the plain connection kind.
  // decode() relies on this for archives that name an unknown class.
  return SGDURLConnectionOperation::create(std::move(request));
}

}  // namespace internal

// ---------------------------------------------------------------------------
// SGDOperationClass

SGDOperationClass::SGDOperationClass(std::string name, const SGDOperationClass* superclass, Factory factory,
                                     bool definesContentTypes,
                                     std::optional<std::set<std::string>> ownContentTypes,
                                     std::set<std::string> extensions)
    : name_(std::move(name)),
      superclass_(superclass),
      factory_(std::move(factory)),
      extensions_(std::move(extensions)),
      definesContentTypes_(definesContentTypes),
      ownContentTypes_(std::move(ownContentTypes)) {
  // Only a class without a superclass gets built-in status codes. The others leave
  // definesStatusCodes_ false, so their lookup climbs until it meets an added set or the root.
  if (superclass_ == nullptr) {
    // The root of the family answers 200 to 299.
    definesStatusCodes_ = true;
    std::set<int> codes;
    for (int c = 200; c < 300; ++c) codes.insert(c);
    ownStatusCodes_ = std::move(codes);
  }
  // Comes last, when the fields are filled, so another thread that finds the class by name does
  // not see it half built. The registry keeps the bare pointer, so the object must outlive every
  // later lookup; a second class of the same name would replace the first.
  pf::MutexLock l(classMutex());
  classRegistry()[name_] = this;
}

// The walk begins at this class, so a class counts as a subclass of itself.
bool SGDOperationClass::isSubclassOf(const SGDOperationClass& other) const {
  for (const SGDOperationClass* c = this; c; c = c->superclass_) {
    if (c == &other) return true;
  }
  return false;
}

std::shared_ptr<SGDHTTPRequestOperation> SGDOperationClass::create(pf::net::URLRequest request) const {
  return factory_(std::move(request));
}

std::optional<std::set<int>> SGDOperationClass::acceptableStatusCodes() const {
  // The shared pointer is declared before the lock so that it is destroyed after it: the settings,
  // and the mutex inside them, stay alive until the unlock.
  auto settings = classSettings();
  pf::MutexLock l(settings->mutex);
  return acceptableStatusCodesLocked(settings->statusCodes);
}

// At each level an added set wins over the built-in one, and the nearest class with either
// answers. Say 404 is added to the root: a JSON operation class has no set of its own, climbs to
// the root and now accepts 200 to 299 and 404. The caller must hold the settings mutex, since the
// map is passed in from there.
std::optional<std::set<int>> SGDOperationClass::acceptableStatusCodesLocked(
    const std::map<const SGDOperationClass*, std::set<int>>& added) const {
  for (const SGDOperationClass* c = this; c; c = c->superclass_) {
    auto it = added.find(c);
    if (it != added.end()) return it->second;
    if (c->definesStatusCodes_) return c->ownStatusCodes_;
  }
  return std::nullopt;
}

std::optional<std::set<std::string>> SGDOperationClass::acceptableContentTypes() const {
  auto settings = classSettings();
  pf::MutexLock l(settings->mutex);
  return acceptableContentTypesLocked(settings->contentTypes);
}

std::optional<std::set<std::string>> SGDOperationClass::acceptableContentTypesLocked(
    const std::map<const SGDOperationClass*, std::set<std::string>>& added) const {
  for (const SGDOperationClass* c = this; c; c = c->superclass_) {
    auto it = added.find(c);
    if (it != added.end()) return it->second;
    // A class may define nullopt as its own answer, which stops the climb here and means that
    // every type is acceptable. That is why the flag is tested and not the set.
    if (c->definesContentTypes_) return c->ownContentTypes_;
  }
  return std::nullopt;
}

void SGDOperationClass::addAcceptableStatusCodes(const std::set<int>& codes) const {
  auto settings = classSettings();
  pf::MutexLock l(settings->mutex);
  // The merged set is a snapshot of the current answer, stored under this class. If a subclass
  // adds 500 first and the root adds 404 later, the subclass keeps 200 to 299 and 500 and does not
  // see 404. Reading and storing happen under one lock, so two concurrent additions to a class
  // both survive.
  std::set<int> merged = acceptableStatusCodesLocked(settings->statusCodes).value_or(std::set<int>());
  merged.insert(codes.begin(), codes.end());
  settings->statusCodes[this] = std::move(merged);
}

void SGDOperationClass::addAcceptableContentTypes(const std::set<std::string>& types) const {
  auto settings = classSettings();
  pf::MutexLock l(settings->mutex);
  // A class that accepted every type (nullopt) starts from an empty set here, so after adding
  // "text/plain" to it, "text/plain" is the one type it accepts.
  std::set<std::string> merged =
      acceptableContentTypesLocked(settings->contentTypes).value_or(std::set<std::string>());
  merged.insert(types.begin(), types.end());
  settings->contentTypes[this] = std::move(merged);
}

bool SGDOperationClass::canProcessRequest(const pf::net::URLRequest& request) const {
  // The root is the fallback and takes any request, whatever its URL or Accept header says.
  if (superclass_ == nullptr) return true;
  // A class with URL extensions of its own takes those first.
  for (const SGDOperationClass* c = this; c; c = c->superclass_) {
    if (c->extensions_.empty()) continue;
    if (request.url()) {
      std::string ext = request.url()->pathExtension();
      if (c->extensions_.count(ext) != 0) return true;
    }
    // Only the nearest class that lists extensions is consulted; its superclasses' extensions are
    // not tried. Without a match the Accept header decides.
    break;
  }
  std::optional<std::string> accept = request.valueForHTTPHeaderField("Accept");
  if (!accept) return false;
  std::optional<std::set<std::string>> acceptable = acceptableContentTypes();
  if (!acceptable) return false;
  // Splits the header at commas and drops parameters after a semicolon. For "text/html,
  // application/json;q=0.9" the JSON class rejects "text/html", then trims the second item to
  // "application/json" and answers true. Types are compared as exact strings.
  std::string_view rest(*accept);
  while (true) {
    std::size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    std::size_t semi = item.find(';');
    std::string type = trimmed(item.substr(0, semi));
    if (!type.empty() && acceptable->count(type) != 0) return true;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return false;
}

// ---------------------------------------------------------------------------
// SGDHTTPRequestOperation

const SGDOperationClass& SGDHTTPRequestOperation::operationClass() {
  // Made on first use, which C++ guarantees happens once even with several threads, and not freed
  // because the registry and the subclasses point to it. The true flag with nullopt declares that
  // the root accepts every content type.
  static const SGDOperationClass* cls = new SGDOperationClass(
      "SGDHTTPRequestOperation", nullptr,
      [](pf::net::URLRequest r) { return SGDHTTPRequestOperation::create(std::move(r)); },
      /*definesContentTypes=*/true, std::nullopt, {});
  return *cls;
}

std::shared_ptr<SGDHTTPRequestOperation> SGDHTTPRequestOperation::create(pf::net::URLRequest request) {
  return std::make_shared<SGDHTTPRequestOperation>(std::move(request));
}

SGDHTTPRequestOperation::SGDHTTPRequestOperation(pf::net::URLRequest request)
    : SGDURLConnectionOperation(std::move(request)) {}

std::shared_ptr<SGDURLConnectionOperation> SGDHTTPRequestOperation::makeSibling(pf::net::URLRequest request) const {
  // Goes through the virtual classObject(), so a copy of a subclass instance is made by the
  // subclass's own factory.
  return classObject().create(std::move(request));
}

pf::ErrorPtr SGDHTTPRequestOperation::HTTPError() const {
  pf::MutexLock l(httpMutex_);
  return HTTPError_;
}

void SGDHTTPRequestOperation::setHTTPError(pf::ErrorPtr error) {
  pf::MutexLock l(httpMutex_);
  HTTPError_ = std::move(error);
}

pf::ErrorPtr SGDHTTPRequestOperation::error() const {
  // An error set on the HTTP level hides the connection's own. The completion blocks decide
  // between success and failure by this method, so setting HTTPError turns a reply that arrived
  // intact into a failure.
  if (pf::ErrorPtr e = HTTPError()) return e;
  return SGDURLConnectionOperation::error();
}

pf::dispatch::QueuePtr SGDHTTPRequestOperation::successCallbackQueue() const {
  pf::MutexLock l(httpMutex_);
  return successQueue_;
}

void SGDHTTPRequestOperation::setSuccessCallbackQueue(pf::dispatch::QueuePtr queue) {
  pf::MutexLock l(httpMutex_);
  if (queue != successQueue_) successQueue_ = std::move(queue);
}

pf::dispatch::QueuePtr SGDHTTPRequestOperation::failureCallbackQueue() const {
  pf::MutexLock l(httpMutex_);
  return failureQueue_;
}

void SGDHTTPRequestOperation::setFailureCallbackQueue(pf::dispatch::QueuePtr queue) {
  pf::MutexLock l(httpMutex_);
  if (queue != failureQueue_) failureQueue_ = std::move(queue);
}

pf::dispatch::QueuePtr SGDHTTPRequestOperation::successQueueOrMain() const {
  pf::dispatch::QueuePtr q = successCallbackQueue();
  return q ? q : pf::dispatch::mainQueue();
}

pf::dispatch::QueuePtr SGDHTTPRequestOperation::failureQueueOrMain() const {
  pf::dispatch::QueuePtr q = failureCallbackQueue();
  return q ? q : pf::dispatch::mainQueue();
}

bool SGDHTTPRequestOperation::hasAcceptableStatusCode() const {
  std::optional<pf::net::URLResponse> r = response();
  if (!r) return false;
  // A reply that is not HTTP has no status code and is treated as 200, so it passes wherever 200
  // is accepted. Without a reply the answer is false.
  int code = r->isHTTP() ? r->statusCode() : 200;
  std::optional<std::set<int>> codes = classObject().acceptableStatusCodes();
  return !codes || codes->count(code) != 0;
}

bool SGDHTTPRequestOperation::hasAcceptableContentType() const {
  std::optional<pf::net::URLResponse> r = response();
  if (!r) return false;
  // A reply that names no type is judged as "application/octet-stream", which passes for a class
  // that accepts every type or lists that one.
  std::string type = r->mimeType().value_or("application/octet-stream");
  std::optional<std::set<std::string>> types = classObject().acceptableContentTypes();
  return !types || types->count(type) != 0;
}

void SGDHTTPRequestOperation::setCompletionBlockWithSuccess(Success success, Failure failure) {
  // The block holds the operation until it has run; it runs once and is
  // then dropped, which ends that hold.
  auto self = sharedHTTP();
  setCompletionBlock([self, success, failure] {
    // The error is read once, when the operation finishes, and the same object is handed to the
    // failure block. A later change of HTTPError does not alter which block runs.
    if (pf::ErrorPtr error = self->error()) {
      if (failure) pf::dispatch::async(self->failureQueueOrMain(), [self, failure, error] { failure(self, error); });
    } else if (success) {
      // The std::any holds a std::optional<std::string>, so a success block must cast to exactly
      // that type; casting to std::string fails.
      std::any data = self->responseData();
      pf::dispatch::async(self->successQueueOrMain(), [self, success, data] { success(self, data); });
    }
  });
}

std::uint64_t SGDHTTPRequestOperation::responseStringEncoding() {
  std::optional<pf::net::URLResponse> r = response();
  // The Latin 1 rule applies when there is a body and a reply with headers but no charset.
  // "text/html" has its slash at 4 and the part before it is "text", so it qualifies;
  // "application/json" goes on to the inherited rule.
  if (r && !r->textEncodingName() && responseData() && !r->allHeaderFields().empty()) {
    std::string type = r->valueForHTTPHeaderField("Content-Type").value_or("");
    std::size_t slash = type.find('/');
    if (slash != std::string::npos && trimmed(std::string_view(type).substr(0, slash)) == "text") {
      return kSGDISOLatin1StringEncoding;
    }
  }
  return SGDURLConnectionOperation::responseStringEncoding();
}

void SGDHTTPRequestOperation::pause() {
  std::uint64_t received = 0;
  std::shared_ptr<pf::OutputStream> stream = outputStream();
  // A file stream reports its offset as a number; a memory stream is measured by the data it has
  // gathered. If neither property answers, received stays 0 and the range starts at the first
  // byte.
  pf::Value offset = stream->propertyForKey(pf::kStreamFileCurrentOffsetKey);
  if (offset.isNumber()) {
    received = offset.unsignedLongLongValue();
  } else {
    pf::Value data = stream->propertyForKey(pf::kStreamDataWrittenToMemoryStreamKey);
    if (data.isData()) received = data.data().size();
  }
  pf::net::URLRequest copy = request();
  std::optional<pf::net::URLResponse> r = response();
  if (r && !r->allHeaderFields().empty()) {
    // With If-Range a server sends the remainder only if the entity still has this tag, and
    // otherwise the whole body.
    if (auto etag = r->valueForHTTPHeaderField("ETag")) copy.setValue(*etag, "If-Range");
  }
  // After 1000 bytes the header reads "bytes=1000-", an open range from the first byte not yet
  // received, since offsets count from 0.
  copy.setValue("bytes=" + std::to_string(received) + "-", "Range");
  // Must precede the inherited pause: once the operation is paused another thread may resume it,
  // and the new connection is built from request(). encode() comes through here too, so an
  // archived request carries the range.
  setRequest(std::move(copy));
  SGDURLConnectionOperation::pause();
}

}  // namespace vsec

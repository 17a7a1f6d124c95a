/*
 * Evaluates server certificate chains with OpenSSL and remembers the evaluations that succeeded.
 * ServerTrust::evaluate makes a key from its anchors, policies and presented chain and looks it up
 * in a process-wide memory; on a miss it parses the certificates, picks a store and verifies, and
 * a success may go into the memory. Trusts without anchors of their own share one store, which
 * gAnchorsMutex guards together with its generation counter. Changing the added anchors drops that
 * store and raises the counter, so keys made from the older generation no longer match.
 */
#include "platform/net/Trust.h"

#include <arpa/inet.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <mutex>
#include <unordered_map>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Mutex.h"
#include "platform/net/Challenge.h"

namespace pf::net {
namespace {

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

// d2i_X509 moves p past the bytes it consumed, so p short of the end means trailing data, and the
// input is refused: a 900-byte certificate followed by one more byte gives null.
X509Ptr parseDER(std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (!x) return nullptr;
  if (p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
    X509_free(x);
    return nullptr;
  }
  return X509Ptr(x);
}

std::string toDER(X509* x) {
  // The first call only measures. The second writes and advances the pointer it is given, hence
  // the separate p.
  int len = i2d_X509(x, nullptr);
  if (len <= 0) return {};
  std::string out(static_cast<std::size_t>(len), '\0');
  auto* p = reinterpret_cast<unsigned char*>(out.data());
  i2d_X509(x, &p);
  return out;
}

Mutex gAnchorsMutex;
// Counts the changes of the added anchors (and so of the shared store):
// remembered evaluations of an older store no longer count.
std::uint64_t gStoreGeneration PF_GUARDED_BY(gAnchorsMutex) = 0;
std::vector<CertificatePtr>& addedAnchors() PF_REQUIRES(gAnchorsMutex) {
  // Allocated once and never freed, so that code running while the process exits can still use it.
  static auto* anchors = new std::vector<CertificatePtr>();
  return *anchors;
}

// The system's anchors plus the added ones, made once and kept until the
// added set changes: parsing the system bundle takes tens of milliseconds,
// and every TLS connection is evaluated.
X509_STORE* gSharedStore PF_GUARDED_BY(gAnchorsMutex) = nullptr;

void dropSharedStore() PF_REQUIRES(gAnchorsMutex) {
  // This gives up only the shared reference; an evaluation under way took its own with
  // X509_STORE_up_ref and finishes on the old store.
  if (gSharedStore) X509_STORE_free(gSharedStore);
  gSharedStore = nullptr;
  ++gStoreGeneration;
}

// Evaluations that succeeded, by everything the outcome depends on but the
// time: a connection kept for many loads puts the same chain to evaluation
// before each of them, and parsing and verifying it again every time cost
// more than the load itself. An entry holds the chain the evaluation built
// and the span in which every certificate of it is valid; outside that span
// the chain is evaluated afresh (and fails on its dates). Failures are never
// remembered.
struct RememberedTrust {
  std::vector<CertificatePtr> built;
  std::time_t notBefore;
  std::time_t notAfter;
};

class TrustMemory {
 public:
  std::optional<std::vector<CertificatePtr>> find(const std::string& key, std::time_t now) PF_EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    auto it = entries_.find(key);
    // Both ends of the span are inclusive. An entry outside it counts as a miss but stays in the
    // map until it is overwritten or the map is cleared.
    if (it == entries_.end() || now < it->second.notBefore || now > it->second.notAfter) return std::nullopt;
    return it->second.built;
  }
  void remember(std::string key, RememberedTrust entry) PF_EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    // A handful of servers is the norm; a flood of chains only costs the
    // evaluations they would have cost anyway.
    if (entries_.size() >= kCapacity) entries_.clear();
    entries_[std::move(key)] = std::move(entry);
  }

 private:
  static constexpr std::size_t kCapacity = 256;
  Mutex mutex_;
  std::unordered_map<std::string, RememberedTrust> entries_ PF_GUARDED_BY(mutex_);
};

TrustMemory& trustMemory() {
  static auto* memory = new TrustMemory();
  return *memory;
}

// The length prefix keeps neighbouring fields apart: "ab" and "c" give "2:ab1:c", while "a" and
// "bc" give "1:a2:bc".
void appendField(std::string& key, std::string_view field) {
  key += std::to_string(field.size());
  key += ':';
  key += field;
}

std::optional<std::time_t> timeOf(const ASN1_TIME* t) {
  std::tm tm{};
  // The null check is needed because ASN1_TIME_to_tm fills in the current time for a null pointer.
  // The result is in GMT, so timegm converts it and not mktime, which would apply the local zone.
  if (!t || ASN1_TIME_to_tm(t, &tm) != 1) return std::nullopt;
  return timegm(&tm);
}

bool isIPAddress(const std::string& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

}  // namespace

// Parsing serves only as a check here; the object keeps the bytes, and methods that need the X509
// form parse them again.
CertificatePtr Certificate::createWithData(std::string_view der) {
  if (!parseDER(der)) return nullptr;
  return std::make_shared<const Certificate>(std::string(der));
}

CertificatePtr Certificate::createWithPEM(std::string_view pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return nullptr;
  X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!x) return nullptr;
  X509Ptr holder(x);
  // The certificate is encoded again as DER, so one made from PEM holds the same kind of data as
  // one made from DER. The holder frees x after that.
  return std::make_shared<const Certificate>(toDER(x));
}

std::string Certificate::subjectSummary() const {
  X509Ptr x = parseDER(der_);
  if (!x) return {};
  // The zeroed buffer yields "" when there is no common name. A name longer than 255 bytes is cut
  // to fit.
  char cn[256] = {0};
  X509_NAME_get_text_by_NID(X509_get_subject_name(x.get()), NID_commonName, cn, sizeof cn);
  return cn;
}

PublicKeyPtr Certificate::publicKey() const {
  X509Ptr x = parseDER(der_);
  if (!x) return nullptr;
  // The get0 call lends the key without a reference, so it must not be freed here and is valid
  // only while x lives.
  EVP_PKEY* key = X509_get0_pubkey(x.get());
  if (!key) return nullptr;
  int len = i2d_PUBKEY(key, nullptr);
  if (len <= 0) return nullptr;
  std::string out(static_cast<std::size_t>(len), '\0');
  auto* p = reinterpret_cast<unsigned char*>(out.data());
  i2d_PUBKEY(key, &p);
  return std::make_shared<const PublicKey>(std::move(out));
}

ServerTrustPtr ServerTrust::create(std::vector<CertificatePtr> certificates, std::vector<TrustPolicy> policies) {
  // Nulls are removed before the empty check. From here on presented_ has at least one element and
  // no null, which copyPublicKey, memoryKey and evaluate rely on when they dereference without
  // checking.
  std::erase(certificates, nullptr);
  if (certificates.empty()) return nullptr;
  ServerTrustPtr trust(new ServerTrust());
  trust->presented_ = std::move(certificates);
  trust->policies_ = std::move(policies);
  return trust;
}

void ServerTrust::setPolicies(std::vector<TrustPolicy> policies) {
  policies_ = std::move(policies);
  // The chain built under the old policies no longer applies, so chain() goes back to the
  // presented certificates until the next evaluation.
  built_.clear();
}

void ServerTrust::setAnchorCertificates(std::vector<CertificatePtr> anchors) {
  std::erase(anchors, nullptr);
  // An empty list still sets the optional, so evaluate takes the branch with a store of its own
  // and leaves the system's anchors out.
  anchors_ = std::move(anchors);
  built_.clear();
}

CertificatePtr ServerTrust::certificateAtIndex(std::size_t index) const {
  const auto& c = chain();
  return index < c.size() ? c[index] : nullptr;
}

// Reads the presented leaf and not chain(), so the answer is the same before and after an
// evaluation.
PublicKeyPtr ServerTrust::copyPublicKey() const { return presented_.front()->publicKey(); }

// With shared store generation 3 and one SSL policy for "localhost", the key starts
// "S3|Ps9:localhost;|C", followed by each presented certificate with its length. A trust with its
// own anchors puts their bytes in place of the generation, since the shared store plays no part in
// its outcome. Anything new that can change the outcome has to be added here, or a remembered
// success would be returned for a different question.
std::string ServerTrust::memoryKey(std::uint64_t storeGeneration) const {
  std::string key;
  if (anchors_) {
    key += anchorsMayBeIntermediate_ ? "A+" : "A";
    key += std::to_string(anchors_->size());
    for (const auto& a : *anchors_) appendField(key, a->data());
  } else {
    key += "S" + std::to_string(storeGeneration);
  }
  key += "|P";
  for (const auto& policy : policies_) {
    key += policy.isSSL() ? "s" : "b";
    if (policy.hostName()) appendField(key, *policy.hostName());
    key += ';';
  }
  key += "|C";
  for (const auto& c : presented_) appendField(key, c->data());
  return key;
}

bool ServerTrust::evaluate(TrustResult& result) {
  result = TrustResult::Invalid;
  failure_.clear();
  const auto now = static_cast<std::time_t>(pf::Clock::now());
  std::uint64_t generation;
  {
    MutexLock lock(gAnchorsMutex);
    generation = gStoreGeneration;
  }
  std::string key = memoryKey(generation);
  // Only successes are stored, so a hit is enough to report Unspecified and to restore the chain
  // built at that time.
  if (auto built = trustMemory().find(key, now)) {
    built_ = std::move(*built);
    result = TrustResult::Unspecified;
    return true;
  }
  X509Ptr leaf = parseDER(presented_.front()->data());
  if (!leaf) {
    result = TrustResult::FatalTrustFailure;
    failure_ = "the leaf certificate does not parse";
    // True, because the evaluation did run; the failure is carried by the result.
    return true;
  }
  STACK_OF(X509)* untrusted = sk_X509_new_null();
  // The leaf at index 0 is passed separately. The others only help to build a path and are not
  // trusted by being here; those that do not parse are left out. release() hands each one to the
  // stack, which frees them at the end.
  for (std::size_t i = 1; i < presented_.size(); ++i) {
    if (X509Ptr x = parseDER(presented_[i]->data())) sk_X509_push(untrusted, x.release());
  }
  X509_STORE* store = nullptr;
  auto addAnchor = [&](const CertificatePtr& c) {
    // The store takes its own reference, so x may be freed at the end of this statement.
    if (X509Ptr x = parseDER(c->data())) X509_STORE_add_cert(store, x.get());
  };
  if (anchors_) {
    store = X509_STORE_new();
    for (const auto& a : *anchors_) addAnchor(a);
  } else {
    MutexLock lock(gAnchorsMutex);
    // The store changed since the key was made: this outcome is not kept.
    if (generation != gStoreGeneration) key.clear();
    if (!gSharedStore) {
      store = X509_STORE_new();
      X509_STORE_set_default_paths(store);
      for (const auto& a : addedAnchors()) addAnchor(a);
      gSharedStore = store;
    }
    store = gSharedStore;
    // With this reference both branches own the store they use, so the one X509_STORE_free at the
    // end suits both. It also lets the lock go before the verification, which then does not hold
    // up other threads.
    X509_STORE_up_ref(store);
  }
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  bool ok = X509_STORE_CTX_init(ctx, store, leaf.get(), untrusted) == 1;
  if (ok) {
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx);
    // OpenSSL would otherwise use the system clock. The same moment served for the memory lookup
    // above.
    X509_VERIFY_PARAM_set_time(param, now);
    // Lets the chain end at an anchor that is not self-signed, such as an intermediate.
    if (anchors_ && anchorsMayBeIntermediate_) X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN);
    for (const auto& policy : policies_) {
      if (!policy.isSSL()) continue;
      X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
      if (policy.hostName() && !policy.hostName()->empty()) {
        const std::string& host = *policy.hostName();
        // OpenSSL matches addresses and host names against different entries of a certificate, so
        // an address has to go in through its own call.
        if (isIPAddress(host)) {
          X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
        } else {
          X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
        }
      }
    }
    int verified = X509_verify_cert(ctx);
    built_.clear();
    // The span in which every certificate of the built chain is valid.
    std::optional<std::time_t> notBefore, notAfter;
    bool datesRead = true;
    // The get1 call returns references of our own, freed below. The chain is kept after a failed
    // verification too, as far as it was built; if there is none, built_ stays empty and chain()
    // shows the presented one.
    if (STACK_OF(X509)* chain = X509_STORE_CTX_get1_chain(ctx)) {
      for (int i = 0; i < sk_X509_num(chain); ++i) {
        X509* x = sk_X509_value(chain, i);
        built_.push_back(std::make_shared<const Certificate>(toDER(x)));
        auto from = timeOf(X509_get0_notBefore(x));
        auto until = timeOf(X509_get0_notAfter(x));
        if (!from || !until) {
          datesRead = false;
          continue;
        }
        // Keeps the latest start and the earliest end. A leaf valid from day 10 to 100 under a
        // root valid from day 0 to 60 gives the span 10 to 60.
        if (!notBefore || *from > *notBefore) notBefore = from;
        if (!notAfter || *until < *notAfter) notAfter = until;
      }
      sk_X509_pop_free(chain, X509_free);
    }
    if (verified == 1) {
      result = TrustResult::Unspecified;
      // The key is empty when the shared store changed after the key was made. Without every date
      // the span would be too wide, so such a success is not remembered either.
      if (!key.empty() && datesRead && notBefore && notAfter) {
        trustMemory().remember(std::move(key), RememberedTrust{built_, *notBefore, *notAfter});
      }
    } else {
      result = TrustResult::RecoverableTrustFailure;
      failure_ = X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx));
    }
  }
  X509_STORE_CTX_free(ctx);
  X509_STORE_free(store);
  sk_X509_pop_free(untrusted, X509_free);
  // False only when the context could not be set up, in which case the result is still Invalid.
  return ok;
}

bool evaluateTrust(ServerTrust& trust) {
  TrustResult result;
  if (!trust.evaluate(result)) return false;
  return result == TrustResult::Proceed || result == TrustResult::Unspecified;
}

void addTrustedAnchor(CertificatePtr anchor) {
  // A null anchor returns before the generation is raised, so remembered evaluations stay usable.
  if (!anchor) return;
  MutexLock lock(gAnchorsMutex);
  addedAnchors().push_back(std::move(anchor));
  dropSharedStore();
}

void removeAddedTrustedAnchors() {
  MutexLock lock(gAnchorsMutex);
  addedAnchors().clear();
  dropSharedStore();
}

namespace {
// Names default handling's rule among trust answerers.
constexpr char kDefaultHandlingRule = 0;
}  // namespace

// The anchors' revision is read at construction, so it records which set of added anchors was in
// force then.
TrustAnswerer::TrustAnswerer(const void* rule, std::shared_ptr<const void> policy, std::uint64_t revision)
    : rule_(rule),
      policy_(policy),
      hasPolicy_(policy != nullptr),
      revision_(revision),
      anchorsRevision_(trustedAnchorsRevision()) {}

// The rule is identified by the address of the constant, not by its value.
TrustAnswerer TrustAnswerer::defaultHandling() { return TrustAnswerer(&kDefaultHandlingRule, nullptr, 0); }

std::uint64_t trustedAnchorsRevision() {
  MutexLock lock(gAnchorsMutex);
  return gStoreGeneration;
}

}  // namespace pf::net

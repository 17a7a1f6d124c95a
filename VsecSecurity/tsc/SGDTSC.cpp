/*
 * Keeps the one transaction-code facade in a runtime-owned holder and gives the module's static
 * answers: error values, version, support bits and the context check. Access to the shared
 * instance goes through holder() and its mutex, so creating and dropping it cannot interleave.
 * When the last reference to an instance goes, its destructor also stops the shared time kit.
 */
#include "VsecSecurity/tsc/SGDTSC.h"

#include <utility>

#include "VsecSecurity/tsc/VsecNetworkTimeKit.h"
#include "VsecSecurity/tsc/VsecRuntime.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/Settings.h"

namespace vsec {

namespace {

// The runtime keeps this holder; the facade's shared instance lives in it so
// that destorySharedInstance can drop the instance alone.
struct SGDTSCHolder {
  pf::Mutex mutex;
  std::shared_ptr<SGDTSC> instance PF_GUARDED_BY(mutex);
};

std::shared_ptr<SGDTSCHolder> holder() {
  return VsecRuntime::current().shared<SGDTSCHolder>(
      [] { return std::make_shared<SGDTSCHolder>(); });
}

}  // namespace

namespace SGDTSCError {

pf::ErrorPtr TSCErrorWithCode(std::int64_t code, const std::string& message) {
  return pf::Error::withMessage(kSGDTSCErrorDomain, code, message);
}

pf::ErrorPtr convertToTSCError(const pf::ErrorPtr& error, std::int64_t code) {
  return pf::Error::withMessage(kSGDTSCErrorDomain, code,
                                error ? error->localizedDescription() : std::string());
}

}  // namespace SGDTSCError

std::shared_ptr<SGDTSC> SGDTSC::sharedInstance() {
  auto h = holder();
  pf::MutexLock lock(h->mutex);
  // Made on first use, and again after destorySharedInstance(), which leaves the holder in place
  // with a null instance.
  if (!h->instance) h->instance = std::make_shared<SGDTSC>(Tag{});
  return h->instance;
}

void SGDTSC::destorySharedInstance() {
  auto h = holder();
  std::shared_ptr<SGDTSC> old;
  {
    pf::MutexLock lock(h->mutex);
    // The swap only empties the holder; callers that still hold the old pointer keep that instance
    // alive until they let go.
    old.swap(h->instance);
  }
  // `old` is let go here, outside the lock: its destructor stops the time kit.
}

SGDTSC::SGDTSC(Tag) {}

SGDTSC::~SGDTSC() {
  pf::NotificationCenter::defaultCenter().removeObserver(this);
  VsecNetworkTimeKit::sharedInstance()->stop();
}

std::string SGDTSC::version() { return "4.1"; }

bool SGDTSC::isDigitCodeAllowOnly() { return false; }

std::int64_t SGDTSC::arrayToCodeSupport(const pf::Value& list) {
  // Nil means no restriction and gives all three bits, while an empty list gives 0.
  if (list.isNil()) return kSGDTSCSupportQR | kSGDTSCSupportBar | kSGDTSCSupportDigit;
  std::int64_t bits = 0;
  for (std::size_t i = 0; i < list.count(); ++i) {
    // Unknown types are skipped and repeats change nothing: QR, QR, Bar gives just the QR and bar
    // bits.
    switch (list.at(i).intValue()) {
      case kSGDTSCCodeTypeQR: bits |= kSGDTSCSupportQR; break;
      case kSGDTSCCodeTypeBar: bits |= kSGDTSCSupportBar; break;
      case kSGDTSCCodeTypeDigit: bits |= kSGDTSCSupportDigit; break;
      default: break;
    }
  }
  return bits;
}

pf::Value SGDTSC::context() { return sharedInstance()->instanceContext(); }

bool SGDTSC::isContextValied(const pf::Value& context) {
  return !context.get(SGDTSCContextHostURL).stringValue().empty();
}

}  // namespace vsec

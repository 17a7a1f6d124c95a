/*
 * Runs three kinds of request, each with its own model and generation counter: the foreground
 * device-id request, the background refresh and the query about the current id. A send starts on
 * the main thread, builds the fingerprint on a global queue and returns to the main queue, where
 * the counter decides whether the request is still wanted. Replies arrive in the two delegate
 * methods, which tell the requests apart by the model's address. A usable device-id reply is
 * decrypted, stored per host and then made current in memory.
 */
#include "VsecSecurity/tsc/identity/VSECDevice.h"

#include <cstdio>
#include <utility>

#include "VsecSecurity/net/NSDictionary+JSON.h"
#include "VsecSecurity/net/VOVDeviceIDModel.h"
#include "VsecSecurity/net/VOVDeviceIdLocalization.h"
#include "VsecSecurity/net/VOVRetryPolicy.h"
#include "VsecSecurity/net/VSECQueryDeviceIdModel.h"
#include "VsecSecurity/runtime/VsecRuntime.h"
#include "VsecSecurity/tsc/identity/NSError+SGDDID.h"
#include "VsecSecurity/tsc/identity/SGDDID.h"
#include "VsecSecurity/tsc/identity/SGDRSA.h"
#include "VsecSecurity/tsc/identity/VOVDeviceIdUtils.h"
#include "VsecSecurity/tsc/identity/VsecDeviceIdConfig.h"
#include "platform/crypto/Crypto.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/SequenceChecker.h"

namespace vsec {
namespace {

// A missing member and one of another type both give nothing, so callers need a single check
// before using the text.
std::optional<std::string> text(const pf::Value& v) {
  if (v.isString()) return v.string();
  return std::nullopt;
}

std::string hostOf(const pf::Value& context) { return context.get(VSECSecurityContextHostURL).stringValue(); }

// A new UUID in its canonical upper-case text form (36 characters).
std::string newUUIDText() {
  pf::Data b = pf::crypto::randomBytes(16);
  // These two lines mark the bytes as a random (version 4) UUID: the high half of byte 6 becomes 4
  // and the top two bits of byte 8 become 10. For example, 0xAB in byte 6 turns into 0x4B, and
  // 0xFF in byte 8 into 0xBF.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  // Room for 32 hex digits, 4 hyphens and the terminating zero.
  char out[37];
  std::snprintf(out, sizeof out, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0],
                b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return out;
}

pf::ErrorPtr serverError() {
  return SGDDIDError::securityErrorWithCode(kSGDDIDErrorState,
                                            VOVDeviceIdLocalization::localizationString("deviceIdModel_server_error"));
}

}  // namespace

std::shared_ptr<VSECDevice> VSECDevice::sharedInstance() {
  return VsecRuntime::current().shared<VSECDevice>([] { return std::make_shared<VSECDevice>(Tag{}); });
}

// Drops only the runtime's reference. A completion already queued holds its own, so the object can
// live on until that completion has run.
void VSECDevice::destory() { VsecRuntime::current().release<VSECDevice>(); }

void VSECDevice::requestDeviceId(DeviceIdCompletionBlock block) {
  sharedInstance()->requestDeviceIdWithBlock(std::move(block));
}

void VSECDevice::cancelRequestDeviceId() { sharedInstance()->cancelDeviceIdRequest(); }

void VSECDevice::queryDeviceId(QueryCompletionBlock block) { sharedInstance()->queryDeviceIdWithBlock(std::move(block)); }

void VSECDevice::cancelQueryDeviceId() { sharedInstance()->cancelQuery(); }

std::optional<std::string> VSECDevice::deviceId() { return sharedInstance()->currentDeviceId(); }

bool VSECDevice::updateDeviceId(const pf::Value& record) { return sharedInstance()->update(record); }

// std::make_shared needs a public constructor; the private Tag type keeps code outside the class
// from naming its argument.
VSECDevice::VSECDevice(Tag) {}

VSECDevice::~VSECDevice() {
  if (queryDeviceIdModel_) queryDeviceIdModel_->cancelRequest();
  if (deviceIdModel_) deviceIdModel_->cancelRequest();
}

void VSECDevice::fillCommon(const pf::Value& context, std::optional<std::string>& hostURL,
                            std::optional<std::string>& sdkType, std::optional<std::string>& partnerCode,
                            std::optional<std::string>& applicationId, pf::Value& sessionId) {
  hostURL = text(context.get(VSECSecurityContextHostURL));
  sdkType = text(context.get(VSECSecurityContextSDKTypeKey));
  partnerCode = text(context.get(VSECSecurityContextPartnerCodeKey));
  applicationId = "app";
  // The clock reading is scaled by 1000 and cut to a whole number, so 12.3456 gives 12345.
  sessionId = pf::Value(static_cast<std::int64_t>(pf::Clock::now() * 1000.0));
}

// The model serves as its own data source and response check, and the device only receives its
// outcomes. shared_from_this() requires that a shared_ptr already owns the device, so this cannot
// move into the constructor.
std::shared_ptr<VOVDeviceIDModel> VSECDevice::makeDeviceIdModel() {
  auto model = std::make_shared<VOVDeviceIDModel>();
  model->setDataSource(model);
  model->setResponseCheckPolicy(model);
  model->setDelegate(shared_from_this());
  return model;
}

void VSECDevice::requestDeviceIdWithBlock(DeviceIdCompletionBlock block) {
  PF_DCHECK_ON_MAIN_THREAD();
  // Only the latest block is kept. An outcome still waiting on the main queue reads this field
  // when it runs, so it goes to the new block and not to the one that was set when it was queued.
  deviceIdCompletionBlock_ = std::move(block);
  const pf::Value context = SGDDID::context();
  const std::string host = hostOf(context);

  // Test mode ends here with a local id: no host record is read and no request is sent.
  if (context.get(VSECSecurityContextSDKTestMode).stringValue() == "1") {
    deviceId_ = generateUUID();
    requestDeviceIdCompletion(deviceId_, nullptr);
    return;
  }
  const bool simulate = context.get(VSECSecurityContextSDKSimulateMode).stringValue() == "2";
  // A stored id replaces the one in memory. With nothing stored, an id already held in memory is
  // kept and still answers the request below.
  if (auto stored = text(VOVDeviceIdUtils::UUIDForHost(host).get("deviceId"))) deviceId_ = stored;
  if (deviceId_) {
    // The caller gets the known id without waiting for the service. The refresh that follows has
    // no completion of its own; a newer id from it shows up in later calls.
    requestDeviceIdCompletion(deviceId_, nullptr);
    // A simulated device keeps its stored id as it is.
    if (!simulate) requestDeviceIdInBackground();
    return;
  }
  if (!deviceIdModel_) {
    deviceIdModel_ = makeDeviceIdModel();
  } else {
    deviceIdModel_->cancelRequest();
  }
  // Must come before the send, which captures the number. If the first request captured 1 and this
  // one raises the counter to 2, the first one's fingerprint finds 1 != 2 on the main queue and is
  // dropped.
  ++deviceIdGeneration_;
  sendDeviceIdModel(deviceIdModel_);
}

void VSECDevice::requestDeviceIdInBackground() {
  PF_DCHECK_ON_MAIN_THREAD();
  if (!bgDeviceIdModel_) {
    bgDeviceIdModel_ = makeDeviceIdModel();
  } else {
    bgDeviceIdModel_->cancelRequest();
  }
  // The refresh has its own counter, so starting one does not invalidate a foreground request that
  // is still being prepared.
  ++bgGeneration_;
  sendDeviceIdModel(bgDeviceIdModel_);
}

void VSECDevice::sendDeviceIdModel(const std::shared_ptr<VOVDeviceIDModel>& model) {
  const pf::Value context = SGDDID::context();
  std::optional<std::string> hostURL, sdkType, partnerCode, applicationId;
  pf::Value sessionId;
  fillCommon(context, hostURL, sdkType, partnerCode, applicationId, sessionId);
  model->setHostURL(hostURL);
  model->setSdkType(sdkType);
  model->setPartnerCode(partnerCode);
  model->setApplicationId(applicationId);
  model->setSessionId(sessionId);

  // The counter is picked by comparing pointers, so the background model must already be in its
  // field when this is called.
  const bool background = model == bgDeviceIdModel_;
  const std::uint64_t generation = background ? bgGeneration_ : deviceIdGeneration_;
  // The fingerprint work holds the device weakly: the device is released on
  // the main thread (its destructor cancels requests there), never by the
  // worker that made a fingerprint for it.
  std::weak_ptr<VSECDevice> weak = weak_from_this();
  const std::string host = hostURL.value_or("");
  pf::dispatch::async(pf::dispatch::globalQueue(), [weak, model, context, host, background, generation] {
    pf::Value storage;
    // Off the main thread, so this uses captured values and no fields of the device. The lookup
    // may also write, since it rewrites a record found in an older format.
    const pf::Value fingerprint = VOVDeviceIdUtils::allParams(context, VOVDeviceIdUtils::UUIDForHost(host), &storage);
    std::optional<std::string> fp;
    auto json = JSON::JSONString(fingerprint);
    auto key = VsecDeviceIdConfig::servicePublicKey();
    if (json && key) fp = SGDRSA::encryptString(*json, *key);
    pf::dispatch::async(pf::dispatch::mainQueue(), [weak, model, storage, fp, background, generation] {
      auto self = weak.lock();
      // A request cancelled or replaced while its fingerprint was made, or
      // whose device is gone, is not sent.
      if (!self || generation != (background ? self->bgGeneration_ : self->deviceIdGeneration_)) return;
      // Kept until the reply arrives, when storeReply saves it as the record's params.
      self->storageParamsDict_ = storage;
      model->setFpValues(fp);
      model->sendRequest();
    });
  });
}

void VSECDevice::cancelDeviceIdRequest() {
  PF_DCHECK_ON_MAIN_THREAD();
  // Cancelling the model alone would not stop a request whose fingerprint is still being made,
  // because its send is still to come. The new number makes that pending send drop out.
  ++deviceIdGeneration_;
  if (deviceIdModel_) deviceIdModel_->cancelRequest();
}

void VSECDevice::queryDeviceIdWithBlock(QueryCompletionBlock block) {
  PF_DCHECK_ON_MAIN_THREAD();
  queryDeviceIdCompletionBlock_ = std::move(block);
  if (!deviceId_) {
    std::weak_ptr<VSECDevice> weak = weak_from_this();
    // The failure is handed to the main run loop rather than reported from inside this call. The
    // block is looked up when the task runs, and a device released by then reports nothing.
    pf::RunLoop::main().perform([weak] {
      auto self = weak.lock();
      if (self && self->queryDeviceIdCompletionBlock_) {
        self->queryDeviceIdCompletionBlock_(std::nullopt,
                                            SGDDIDError::securityErrorWithCode(kSGDDIDErrorState, "DID尚未获取到"));
      }
    });
    return;
  }
  if (!queryDeviceIdModel_) {
    queryDeviceIdModel_ = std::make_shared<VSECQueryDeviceIdModel>();
    queryDeviceIdModel_->setDataSource(queryDeviceIdModel_);
    queryDeviceIdModel_->setResponseCheckPolicy(queryDeviceIdModel_);
    queryDeviceIdModel_->setDelegate(shared_from_this());
  } else {
    queryDeviceIdModel_->cancelRequest();
  }
  const pf::Value context = SGDDID::context();
  std::optional<std::string> hostURL, sdkType, partnerCode, applicationId;
  pf::Value sessionId;
  fillCommon(context, hostURL, sdkType, partnerCode, applicationId, sessionId);
  auto model = queryDeviceIdModel_;
  model->setHostURL(hostURL);
  model->setSdkType(sdkType);
  model->setPartnerCode(partnerCode);
  model->setApplicationId(applicationId);
  model->setSessionId(sessionId);
  model->setDeviceId(deviceId_);

  // Taken after any previous query was cancelled, so a fingerprint still in progress for that
  // query no longer matches and is not sent.
  const std::uint64_t generation = ++queryGeneration_;
  std::weak_ptr<VSECDevice> weak = weak_from_this();  // as in sendDeviceIdModel
  const std::string host = hostURL.value_or("");
  pf::dispatch::async(pf::dispatch::globalQueue(), [weak, model, context, host, generation] {
    pf::Value storage;
    const pf::Value fingerprint = VOVDeviceIdUtils::allParams(context, VOVDeviceIdUtils::UUIDForHost(host), &storage);
    std::string fp = VOVDeviceIdUtils::fpValue(fingerprint);
    pf::dispatch::async(pf::dispatch::mainQueue(), [weak, model, storage, fp, generation] {
      auto self = weak.lock();
      if (!self || generation != self->queryGeneration_) return;
      self->storageParamsDict_ = storage;
      model->setFpValues(fp);
      model->sendRequest();
    });
  });
}

void VSECDevice::cancelQuery() {
  PF_DCHECK_ON_MAIN_THREAD();
  ++queryGeneration_;
  if (queryDeviceIdModel_) queryDeviceIdModel_->cancelRequest();
}

bool VSECDevice::update(const pf::Value& record) {
  PF_DCHECK_ON_MAIN_THREAD();
  auto id = text(record.get("deviceId"));
  // The id must be text, while uuid only has to be present and not null. A refused record changes
  // neither memory nor storage.
  if (!id || record.get("uuid").isNilOrNull()) return false;
  // The id becomes current before the write, so a false from storageUUID does not mean the old id
  // is still in use.
  deviceId_ = id;
  return VOVDeviceIdUtils::storageUUID(record, hostOf(SGDDID::context()));
}

std::string VSECDevice::generateUUID() {
  PF_DCHECK_ON_MAIN_THREAD();
  // An empty stored id counts as none and is replaced by a new one.
  if (auto stored = text(VOVDeviceIdUtils::UUIDForHost(kVSECLocalDeviceIdHost).get("deviceId"));
      stored && !stored->empty()) {
    return *stored;
  }
  // The prefix makes the local id 37 characters long: the digit 2 and the 36 of the UUID.
  std::string id = "2" + newUUIDText();
  VOVDeviceIdUtils::storageUUID(pf::Value::dictionary({{"deviceId", id}}), kVSECLocalDeviceIdHost);
  return id;
}

// The queued task owns the device, so an outcome is delivered even if destory() runs first. The
// notification is posted whether or not a block is set.
void VSECDevice::requestDeviceIdCompletion(const std::optional<std::string>& deviceId, const pf::ErrorPtr& error) {
  PF_DCHECK_ON_MAIN_THREAD();
  auto self = shared_from_this();
  pf::dispatch::async(pf::dispatch::mainQueue(), [self, deviceId, error] {
    if (self->deviceIdCompletionBlock_) self->deviceIdCompletionBlock_(deviceId, error);
    pf::NotificationCenter::defaultCenter().post(VSECNotifacationRequestDeviceIdCompletion);
  });
}

std::optional<std::string> VSECDevice::storeReply(const pf::Value& result, const std::optional<std::string>& host) {
  std::optional<std::string> uuid;
  std::optional<std::string> deviceId;
  if (auto t = text(result.get("uuid"))) uuid = SGDRSA::decryptString(*t);
  if (auto t = text(result.get("deviceId"))) deviceId = SGDRSA::decryptString(*t);
  // A reply without a usable id stores nothing: a record without it would
  // replace the stored id.
  if (!deviceId || deviceId->empty()) return std::nullopt;
  pf::Value record = pf::Value::dictionary();
  // The uuid is optional: a reply that has only a usable deviceId is still stored.
  if (uuid) record.set("uuid", *uuid);
  record.set("deviceId", *deviceId);
  // When no params are set here, storageUUID carries over those already stored for the host.
  if (storageParamsDict_.isDictionary()) record.set("params", storageParamsDict_);
  VOVDeviceIdUtils::storageUUID(record, host.value_or(""));
  return deviceId;
}

void VSECDevice::modelDidRequestFinished(HMHTTPRequestModel& model, const pf::Value& result) {
  if (deviceIdModel_ && &model == deviceIdModel_.get()) {
    // Any reply ends the run of failures, so the next failure starts with a full retry count.
    retryPolicy_.reset();
    if (!result.isDictionary()) {
      // The error travels with whatever id is already known, so a block can receive both an id and
      // an error.
      requestDeviceIdCompletion(deviceId_, serverError());
      return;
    }
    auto id = storeReply(result, deviceIdModel_->hostURL());
    if (!id) {
      requestDeviceIdCompletion(deviceId_, serverError());
      return;
    }
    deviceId_ = id;
    requestDeviceIdCompletion(deviceId_, nullptr);
    return;
  }
  if (queryDeviceIdModel_ && &model == queryDeviceIdModel_.get()) {
    // Query outcomes go straight to the block from within this callback, with no dispatch and no
    // notification, unlike device-id outcomes.
    if (!queryDeviceIdCompletionBlock_) return;
    if (!result.isDictionary()) {
      queryDeviceIdCompletionBlock_(std::nullopt, serverError());
      return;
    }
    VSECDeviceIdInfo info;
    info.isValid = result.get("validDid").boolValue();
    // The service reports the opposite sense: a true "simulator" gives isRealDevice = false.
    info.isRealDevice = !result.get("simulator").boolValue();
    info.isOriginal = result.get("original").boolValue();
    queryDeviceIdCompletionBlock_(info, nullptr);
    return;
  }
  // A refresh changes the current id silently. A reply that is no dictionary, or holds no usable
  // id, leaves it alone.
  if (bgDeviceIdModel_ && &model == bgDeviceIdModel_.get() && result.isDictionary()) {
    if (auto id = storeReply(result, bgDeviceIdModel_->hostURL())) deviceId_ = id;
  }
}

void VSECDevice::modelDidRequestFailed(HMHTTPRequestModel& model, const pf::ErrorPtr& error) {
  if (deviceIdModel_ && &model == deviceIdModel_.get()) {
    // The policy is created at the first failure and kept through the following ones, so its count
    // covers the whole run.
    if (!retryPolicy_) {
      // The device owns the policy and the policy owns this callback; a strong capture would form
      // a cycle and keep the device alive.
      std::weak_ptr<VSECDevice> weak = weak_from_this();
      retryPolicy_ = VOVRetryPolicy::retryPolicy(
          [weak] {
            if (auto self = weak.lock(); self && self->deviceIdModel_) self->deviceIdModel_->sendRequest();
          },
          VOVRetryPolicy::kDefaultMaxRetryCount);
    }
    // While a retry is accepted the caller hears nothing. The retry resends the same model with
    // the fingerprint it already has.
    if (retryPolicy_->doRetry()) return;
    retryPolicy_.reset();
    // Storage is read again because an id may have been saved for this host since the request
    // began.
    if (auto stored = text(VOVDeviceIdUtils::UUIDForHost(deviceIdModel_->hostURL().value_or("")).get("deviceId"))) {
      deviceId_ = stored;
    }
    if (!deviceIdCompletionBlock_) return;
    // A known id turns the failed request into a success for the caller; the error is reported
    // only when there is no id at all.
    if (deviceId_) {
      requestDeviceIdCompletion(deviceId_, nullptr);
    } else {
      requestDeviceIdCompletion(std::nullopt, SGDDIDError::convertToSecurityError(error, kSGDDIDErrorRequestFailed));
    }
    return;
  }
  if (queryDeviceIdModel_ && &model == queryDeviceIdModel_.get()) {
    if (queryDeviceIdCompletionBlock_) {
      queryDeviceIdCompletionBlock_(std::nullopt, SGDDIDError::convertToSecurityError(error, kSGDDIDErrorRequestFailed));
    }
  }
  // A failed background refresh leaves the current id as it was.
}

}  // namespace vsec

/*
 * Converts between the SDK's request and reply objects and their wire structures. For an upload,
 * initWithData fills a package from the environment record, and createPKGModel later copies it
 * into a RequestPkg and has the body serialise itself. For a reply, responsePackageWithPKGModel
 * copies the header, then looks up the body's class by command number and lets a new instance read
 * the bytes. The two directions meet in the shared environment record: two of the reply setters
 * write to it, and block data requests are filled from it.
 */
#include <mutex>

#include "Zod/ZodConsoleLog.h"
#include "Zod/ZodInfo.h"
#include "Zod/ZodModelBase.h"
#include "Zod/protocol/TlvInputStream.h"
#include "Zod/protocol/TlvOutputStream.h"
#include "Zod/protocol/ZodLocalObjInitWithPkgProtocol.h"
#include "Zod/protocol/ZodObjTransToTlvBufferProtocol.h"
#include "Zod/protocol/ZodProtocolDataRegister.h"
#include "Zod/protocol/ZodRequestPackage.h"
#include "Zod/protocol/ZodResponsePackage.h"
#include "platform/foundation/Mutex.h"
#include "Zod/ZodRuntime.h"

namespace zod {
namespace {

// Where requests get the strategy's update time from, the runtime's.
struct StrategyTimeSource {
  pf::Mutex mutex;
  std::function<std::int64_t()> source PF_GUARDED_BY(mutex);
};

std::shared_ptr<StrategyTimeSource> strategyTimeSource() {
  return ZodRuntime::current().shared<StrategyTimeSource>();
}

}  // namespace

void ZodRequestPackage::setStrategyLastUpdateTimeSource(std::function<std::int64_t()> source) {
  auto slot = strategyTimeSource();
  pf::MutexLock lock(slot->mutex);
  slot->source = std::move(source);
}

std::shared_ptr<ZodRequestPackage> ZodRequestPackage::initWithData(ZodModelBase& model,
                                                                   std::int32_t cmd,
                                                                   std::shared_ptr<pf::Object> body) {
  auto pkg = std::make_shared<ZodRequestPackage>();
  // A value missing from the record becomes an empty string, so the header goes out with a blank
  // rather than failing.
  pkg->setSdkVersion(model.sdkVersion().value_or(""));
  pkg->setPlatformId(2);
  pkg->setProductId(model.appId().value_or(""));
  pkg->setProductVersion(model.appVersion().value_or(""));
  pkg->setCmd(cmd);
  pkg->setSBuffer(std::move(body));
  pkg->setModel(model.hardwareModel().value_or(""));
  pkg->setHardwareOs(model.osVer().value_or(""));
  pkg->setBundleId(model.bundleId().value_or(""));
  pkg->setChannel(model.channel().value_or(""));
  pkg->setSessionId(model.sessionId().value_or(""));
  pkg->setApn(ZodInfo::sharedInfo()->networkAPN());
  pkg->setNetworkType("unknown");
  pkg->setZidev(model.zidev().value_or(""));
  pkg->setIdfv(model.idfv().value_or(""));
  pkg->setDeviceId(model.sharedudid().value_or(""));
  pkg->setSdkId(kSdkId);
  // The callback is copied under the lock and called after it is released, so it may take its own
  // locks or install another source without deadlocking here.
  std::function<std::int64_t()> source;
  {
    auto slot = strategyTimeSource();
    pf::MutexLock lock(slot->mutex);
    source = slot->source;
  }
  pkg->setStrategylastUpdateTime(source ? source() : 0);
  return pkg;
}

std::shared_ptr<ZodRequestPackage> ZodRequestPackage::createPackageForBlockData(
    std::shared_ptr<pf::Object> body) {
  return initWithData(ZodModelBase::getDefualtAnaModel(), 630, std::move(body));
}

// Besides keeping the value, this changes the shared record, so merely decoding a reply has an
// effect outside the package. An empty value is passed on as well.
void ZodResponsePackage::setZidev(std::string v) {
  zidev_ = std::move(v);
  ZodModelBase::getDefualtAnaModel().setZidev(zidev_);
}

void ZodResponsePackage::setStatus(std::string v) {
  status_ = std::move(v);
  ZodModelBase::getDefualtAnaModel().setStrategyStatus(status_);
}

void ZodRequestPackage::createPKGModel(RequestPkg* pkg) const {
  if (!pkg) return;
  pkg->platformId = platformId_;
  pkg->cmd = cmd_;
  pkg->strategylastUpdateTime = strategylastUpdateTime_;
  pkg->productId = productId_;
  pkg->bundleId = bundleId_;
  pkg->productVersion = productVersion_;
  pkg->channel = channel_;
  pkg->sdkVersion = sdkVersion_;
  pkg->model = model_;
  pkg->hardwareOs = hardwareOs_;
  pkg->reserved = reserved_;
  pkg->sessionId = sessionId_;
  pkg->sdkId = sdkId_;
  pkg->deviceId = deviceId_;
  pkg->apn = apn_;
  pkg->zidev = zidev_;
  pkg->networkType = networkType_;
  pkg->idfv = idfv_;
  // Cleared first so that a reused `pkg` can't keep an earlier body when this one is null or can't
  // serialise itself.
  pkg->sBuffer.clear();
  if (auto* body = dynamic_cast<ZodObjTransToTlvBufferProtocol*>(sBuffer_.get())) {
    analyticstaf::TlvOutputStream os;
    body->setDataToBuffer(&os);
    pkg->sBuffer.assign(os.getBuffer(), os.getBuffer() + os.getLength());
  }
}

std::shared_ptr<ZodResponsePackage> ZodResponsePackage::responsePackageWithPKGModel(
    const ResponsePkg& pkg) {
  auto rsp = std::make_shared<ZodResponsePackage>();
  rsp->setCmd(pkg.cmd);
  rsp->setResult(pkg.result);
  rsp->setServerTime(pkg.serverTime);
  rsp->setGateWayIp(pkg.gateWayIp);
  rsp->setZidev(pkg.zidev);
  rsp->setStatus(pkg.status);
  // Command 0 gets no body lookup; the header fields, and the record updates made by the setters
  // above, still stand.
  if (rsp->cmd() == 0) return rsp;

  auto type = ZodProtocolDataRegister::sharedInstance().getResponseObjectType(rsp->cmd());
  if (!type) {
    consoleLog(kConsoleError, "<ERROR> Ruzar: SDK internal err, not regist response analyze for type %i",
               rsp->cmd());
    return rsp;
  }
  // A null body also gives a null reader, so the one check below covers a missing instance and a
  // wrong class.
  std::shared_ptr<pf::Object> body = type->create ? type->create() : nullptr;
  auto* reader = dynamic_cast<ZodLocalObjInitWithPkgProtocol*>(body.get());
  if (!reader) {
    consoleLog(kConsoleError,
               "<ERROR> Ruzar: mix data element did not implement protocol "
               "ZodLocalObjInitWithPkgProtocol");
    return rsp;
  }
  analyticstaf::TlvInputStream is(pkg.sBuffer.data(), pkg.sBuffer.size());
  reader->initLocalObjWithPkgBuffer(&is);
  rsp->setSBuffer(std::move(body));
  return rsp;
}

}  // namespace zod

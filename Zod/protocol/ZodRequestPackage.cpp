/*
 * Builds the request header before an upload and turns it into the wire structure. initWithData
 * takes a snapshot of the environment record, the APN and the strategy's update time;
 * createPKGModel then only copies those properties and serialises the body. Later changes to the
 * record therefore don't reach a package already built, while changes to the body object do, until
 * createPKGModel runs.
 */
#include "Zod/protocol/ZodRequestPackage.h"

#include "Zod/ZodInfo.h"
#include "Zod/ZodModelBase.h"
#include "Zod/ZodRuntime.h"
#include "Zod/protocol/TlvOutputStream.h"
#include "Zod/protocol/ZodObjTransToTlvBufferProtocol.h"
#include "platform/foundation/Mutex.h"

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
  // Setting and reading can happen on different threads, so the source is replaced under the lock.
  // Passing an empty function makes later requests send 0 again.
  pf::MutexLock lock(slot->mutex);
  slot->source = std::move(source);
}

std::shared_ptr<ZodRequestPackage> ZodRequestPackage::initWithData(ZodModelBase& model,
                                                                   std::int32_t cmd,
                                                                   std::shared_ptr<pf::Object> body) {
  auto pkg = std::make_shared<ZodRequestPackage>();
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
  std::function<std::int64_t()> source;
  {
    // The inner scope drops the lock before the callback runs. A source that itself calls
    // setStrategyLastUpdateTimeSource would otherwise wait on a lock its own thread holds.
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
  // If the body's writer throws below, `pkg` is left with its header filled and an empty body.
  pkg->sBuffer.clear();
  // A null sBuffer_ makes the cast null, so a request without a body passes through here with no
  // special case.
  if (auto* body = dynamic_cast<ZodObjTransToTlvBufferProtocol*>(sBuffer_.get())) {
    analyticstaf::TlvOutputStream os;
    body->setDataToBuffer(&os);
    pkg->sBuffer.assign(os.getBuffer(), os.getBuffer() + os.getLength());
  }
}

}  // namespace zod

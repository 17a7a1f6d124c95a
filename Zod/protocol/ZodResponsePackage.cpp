/*
 * Turns a decoded reply header into a package with a typed body. The command number picks the
 * class through ZodProtocolDataRegister, so a class must be registered before its first reply is
 * converted. An unregistered command or a class without the reader protocol is logged, and the
 * caller gets the package with no body.
 */
#include "Zod/protocol/ZodResponsePackage.h"

#include "Zod/ZodConsoleLog.h"
#include "Zod/ZodModelBase.h"
#include "Zod/protocol/TlvInputStream.h"
#include "Zod/protocol/ZodLocalObjInitWithPkgProtocol.h"
#include "Zod/protocol/ZodProtocolDataRegister.h"

namespace zod {

void ZodResponsePackage::setZidev(std::string v) {
  zidev_ = std::move(v);
  ZodModelBase::getDefualtAnaModel().setZidev(zidev_);
}

void ZodResponsePackage::setStatus(std::string v) {
  status_ = std::move(v);
  ZodModelBase::getDefualtAnaModel().setStrategyStatus(status_);
}

std::shared_ptr<ZodResponsePackage> ZodResponsePackage::responsePackageWithPKGModel(
    const ResponsePkg& pkg) {
  auto rsp = std::make_shared<ZodResponsePackage>();
  rsp->setCmd(pkg.cmd);
  rsp->setResult(pkg.result);
  rsp->setServerTime(pkg.serverTime);
  rsp->setGateWayIp(pkg.gateWayIp);
  // This setter and the next also update the shared record before the body is looked at, so those
  // updates remain even if decoding then fails.
  rsp->setZidev(pkg.zidev);
  rsp->setStatus(pkg.status);
  if (rsp->cmd() == 0) return rsp;

  auto type = ZodProtocolDataRegister::sharedInstance().getResponseObjectType(rsp->cmd());
  if (!type) {
    consoleLog(kConsoleError, "<ERROR> Ruzar: SDK internal err, not regist response analyze for type %i",
               rsp->cmd());
    return rsp;
  }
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
  // Attached only after the read, so a body that threw halfway is never handed out.
  rsp->setSBuffer(std::move(body));
  return rsp;
}

}  // namespace zod

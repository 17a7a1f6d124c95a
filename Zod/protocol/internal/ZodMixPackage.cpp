/*
 * Converts between a map of live objects and a map of their serialised bytes, both keyed by
 * command number. Writing lets each element serialise itself and puts the whole map at tag 0;
 * reading takes the map from tag 0, creates an object of the class registered for each key and
 * lets it read its own bytes. An element that lacks the needed protocol is logged and skipped, and
 * the rest still go through.
 */
#include "Zod/protocol/internal/ZodMixPackage.h"

#include <exception>

#include "Zod/ZodConsoleLog.h"
#include "Zod/protocol/TlvInputStream.h"
#include "Zod/protocol/TlvOutputStream.h"
#include "Zod/protocol/ZodProtocolDataRegister.h"

namespace zod {

void ZodMixPackage::setDataToBuffer(analyticstaf::TlvOutputStream* jout) {
  if (!jout) {
    consoleLog(kConsoleError, "<ERROR> Ruzar: setDataToBuffer meet nil jout");
    return;
  }
  PkgModel model;
  createPKGModle(&model);
  jout->write(model, 0);
}

void ZodMixPackage::createPKGModle(PkgModel* model) const {
  for (const auto& [key, obj] : mixMap_) {
    // The cast of a null pointer is null, so an empty entry is logged and skipped as well.
    auto* writer = dynamic_cast<ZodObjTransToTlvBufferProtocol*>(obj.get());
    if (!writer) {
      consoleLog(kConsoleError,
                 "<ERROR> Ruzar: mix data element did not implement protocol "
                 "ZodObjTransToTlvBufferProtocol");
      continue;
    }
    // A new stream for each element keeps its bytes apart from the others', so each value can be
    // decoded alone.
    analyticstaf::TlvOutputStream os;
    writer->setDataToBuffer(&os);
    (*model)[key] = os.bytes();
  }
}

void ZodMixPackage::initLocalObjWithPkgBuffer(analyticstaf::TlvInputStream* jin) {
  if (!jin) return;
  PkgModel model;
  try {
    jin->read(model, 0, true);
  } catch (const std::exception& e) {
    consoleLog(kConsoleError, "<ERROR> Ruzar: mix packge processing occur error: %s", e.what());
    return;
  } catch (...) {
    consoleLog(kConsoleError, "<ERROR> Ruzar: mix packge processing occur unknown error");
    return;
  }
  // Stands outside the try block: what an element's reader throws goes on to the caller.
  initWithMXPKGModel(model);
}

void ZodMixPackage::initWithMXPKGModel(const PkgModel& model) {
  // Built aside and moved in at the end, so mixMap_ keeps its old content if a reader throws
  // halfway.
  MixMap decoded;
  auto& registry = ZodProtocolDataRegister::sharedInstance();
  for (const auto& [key, bytes] : model) {
    auto type = registry.getResponseObjectType(key);
    if (!type || !type->create) continue;
    std::shared_ptr<pf::Object> obj = type->create();
    auto* reader = dynamic_cast<ZodLocalObjInitWithPkgProtocol*>(obj.get());
    if (!reader) {
      consoleLog(kConsoleError,
                 "<ERROR> Ruzar: mix data element did not implement protocol "
                 "ZodLocalObjInitWithPkgProtocol");
      continue;
    }
    analyticstaf::TlvInputStream is(bytes.data(), bytes.size());
    reader->initLocalObjWithPkgBuffer(&is);
    decoded[key] = std::move(obj);
  }
  mixMap_ = std::move(decoded);
}

}  // namespace zod

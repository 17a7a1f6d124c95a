/*
 * Works in a fixed order, because later steps use what earlier ones put in the record. Images are
 * loaded first and the stacks are collected next; the short names found in the stacks are then
 * merged and the record is passed to the image collector. The crash stack's names and the
 * registers come last. The short overload only supplies the shared objects and the process name to
 * the full one.
 */
#include "Zod/crashhandler/bughandler/ZodCrashContext.h"

#include <algorithm>

#include "Zod/ZodModelBase.h"
#include "Zod/crashhandler/bughandler/ZodBinaryImageCollector.h"
#include "Zod/crashhandler/bughandler/ZodCrashData.h"
#include "Zod/crashhandler/bughandler/ZodRegisterDataCollector.h"
#include "Zod/crashhandler/bughandler/ZodStackCollector.h"

namespace zod {

bool collectCrashContext(const pf::system::MachineContext& context, const std::uint32_t* resumedThreads,
                         std::int32_t resumedThreadCount) {
  const ZodModelBase::OptString processName = ZodModelBase::getDefualtAnaModel().processName();
  return collectCrashContext(context, resumedThreads, resumedThreadCount, ZodCrashData::expData(),
                             ZodStackCollector::sharedInstance(), ZodBinaryImageCollector::sharedInstance(),
                             processName);
}

bool collectCrashContext(const pf::system::MachineContext& context, const std::uint32_t* resumedThreads,
                         std::int32_t resumedThreadCount, ZodCrashData& record, ZodStackCollector& stacks,
                         ZodBinaryImageCollector& images, const std::optional<std::string>& processName) {
  images.loadBinarys();
  const auto exp = record.exp();
  // A customized exception gets no separate exception stack here, so the crash names below can
  // then come from the crashed thread.
  if (exp && !record.isCustomizedException()) {
    auto oc = std::make_shared<ZodThreadInfo>();
    oc->threadStacks = stacks.createAddrInfos(exp->callStackReturnAddresses);
    record.setOcThreadInfo(std::move(oc));
  }
  stacks.collectThreads(&context, record.crashThread(), resumedThreads, resumedThreadCount, record);

  std::vector<std::string> names;
  for (const auto& thread : record.allThreadInfos()) {
    for (std::string& name : thread->getAllShortNames()) {
      // The linear search keeps first-seen order and drops duplicates: threads giving A, B and
      // then B, C leave A, B, C.
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
    }
  }
  record.setAllStackShortNames(std::move(names));
  images.collectBinaryInfos(processName, record);

  const auto oc = record.ocThreadInfo();
  const auto crashed = record.crashThreadInfo();
  // The exception's stack takes precedence over the crashed thread's. With neither, the names and
  // their flag stay as they were.
  if (oc) {
    record.setCrashStackShortNames(oc->getAllShortNames());
    record.setHasCrashStackShortNames(true);
  } else if (crashed) {
    record.setCrashStackShortNames(crashed->getAllShortNames());
    record.setHasCrashStackShortNames(true);
  }
  if (crashed) {
    ZodRegisterDataCollector::sharedInstance().collectAllRegisterInfos(
        static_cast<std::uint32_t>(crashed->threadIndex), context, record.needCheckFirstLineOcMsg(), record);
  }
  return true;
}

}  // namespace zod

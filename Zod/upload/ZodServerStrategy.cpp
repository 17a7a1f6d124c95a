#include "Zod/upload/ZodServerStrategy.h"

#include <cctype>
#include <cstdint>
#include <optional>

#include "Zod/ZodConsoleLog.h"
#include "Zod/ZodRuntime.h"
#include "Zod/crash/ZodCrashHandler.h"
#include "Zod/crash/ZodFilePersistHandler.h"
#include "Zod/protocol/ZodLocalObject.h"
#include "Zod/protocol/ZodLocalStrategy.h"
#include "Zod/protocol/ZodNetRequest.h"
#include "Zod/protocol/ZodProtocolDataRegister.h"
#include "Zod/protocol/ZodRequestPackage.h"
#include "Zod/upload/ZodUploadContext.h"

namespace zod {

// The reply command whose body is a strategy.
static constexpr std::int32_t kStrategyCommand = 510;

ZodServerStrategy& ZodServerStrategy::sharedInstance() {
  std::shared_ptr<ZodServerStrategy> made = ZodRuntime::current().shared<ZodServerStrategy>(
      [] { return std::shared_ptr<ZodServerStrategy>(new ZodServerStrategy()); });
  // Installed once per instance; a second caller meanwhile waits for them,
  // so no request goes out before its sources are in place.
  std::call_once(made->wired_, [&made] {
    std::weak_ptr<ZodServerStrategy> weak = made;
    // Requests carry the update time of the strategy in force.
    ZodRequestPackage::setStrategyLastUpdateTimeSource([weak] {
      auto self = weak.lock();
      auto strategy = self ? self->localStrategy() : nullptr;
      return strategy ? strategy->strategylastUpdateTime() : std::int64_t{0};
    });
    // Request bodies are enciphered with the key of the strategy in force
    // once one has been loaded or received.
    ZodNetRequest::setRequestKeySource([weak]() -> std::optional<std::string> {
      auto self = weak.lock();
      if (!self || !self->hasLocalDB()) return std::nullopt;
      auto strategy = self->localStrategy();
      return strategy ? strategy->usableRequestKey() : std::nullopt;
    });
  });
  return *made;
}

ZodServerStrategy::ZodServerStrategy() {
  registerZodRecordClasses();
  ZodProtocolDataRegister::sharedInstance().registResponseObjectType(
      ZodResponseObjectType::of<ZodLocalStrategy>("ZodLocalStrategy"), kStrategyCommand);
}

std::shared_ptr<const ZodLocalStrategy> ZodServerStrategy::localStrategy() const {
  pf::MutexLock lock(mutex_);
  return localStrategy_;
}

void ZodServerStrategy::setLocalStrategy(std::shared_ptr<ZodLocalStrategy> strategy) {
  pf::MutexLock lock(mutex_);
  if (strategy && localStrategy_ && localStrategy_->isEqual(strategy.get())) return;
  if (strategy) strategy->setATSEnabled(atsEnabled_.load());
  localStrategy_ = std::move(strategy);
}

bool ZodServerStrategy::processStrategy(const std::shared_ptr<pf::Object>& body) {
  auto strategy = std::dynamic_pointer_cast<ZodLocalStrategy>(body);
  if (!strategy) return false;
  const auto current = localStrategy();
  // Only http and https addresses are taken; anything else keeps the one in
  // force (the built-in one when none is).
  auto usable = [](const std::string& url) {
    std::string head = url.substr(0, 4);
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return head == "http";
  };
  if (!usable(strategy->url())) strategy->setUrl(current ? current->url() : ZodLocalStrategy::httpsSyncUrl());
  if (!usable(strategy->expUrl())) {
    strategy->setExpUrl(current ? current->expUrl() : ZodLocalStrategy::httpsSyncUrl());
  }
  const std::shared_ptr<ZodUploadContext> context = ZodUploadContext::current();
  if (current && current->isEqual(strategy.get())) {
    // The same strategy again: the stall configuration takes its values anew.
    context->strategyValues(current->valueMap, true);
    return true;
  }

  setLocalStrategy(strategy);
  setHasLocalDB(true);
  if (!strategy->valueMap.isNil()) {
    if (strategy->valueMap.isDictionary() && strategy->valueMap.has("isMerge")) {
      const pf::Value merge = strategy->valueMap.get("isMerge");
      ZodCrashHandler::sharedInstance().setExpMergeStrategy(merge.isString() && merge.string() == "true");
    }
    context->strategyValues(strategy->valueMap, true);
  }
  consoleLog(kConsoleInfo, "<INFO> Ruzar: sdk reloaded remote strategy, %s", strategy->description().c_str());
  ZodFilePersistHandler::sharedInstance().saveCommonStrategy(strategy);
  context->strategyApplied();
  return true;
}

std::string ZodServerStrategy::targetUrl() const {
  return ZodUploadContext::targetUrlFor(localStrategy(), atsEnabled_.load());
}

}  // namespace zod

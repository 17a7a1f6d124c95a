#include "Zod/crashhandler/ZodReplyStrategy.h"

#include "Zod/crashhandler/ZodCrashModule.h"
#include "Zod/crashhandler/bughandler/ZodCrashHandler.h"
#include "Zod/crashhandler/bughandler/ZodFilePersistHandler.h"
#include "Zod/protocol/ZodLocalStrategy.h"
#include "Zod/protocol/ZodResponsePackage.h"

namespace zod {

namespace {
// The reply command whose body is a strategy.
constexpr std::int32_t kReplyStrategyCommand = 510;
}  // namespace

void handOverReplyStrategy(const std::shared_ptr<ZodResponsePackage>& response) {
  if (!response || response->cmd() != kReplyStrategyCommand) return;
  auto strategy = std::dynamic_pointer_cast<ZodLocalStrategy>(response->sBuffer());
  if (!strategy) return;
  // Stop-gap until the module's own strategy processing is in.
  ZodCrashModule& module = ZodCrashModule::sharedInstance();
  module.setLocalStrategy(strategy);
  module.setHasLocalDB(true);
  ZodCrashHandler::sharedInstance().store().saveCommonStrategy(strategy);
}

}  // namespace zod

// The strategy an upload's reply carries (command 510) handed to the crash
// module, shared by the crash and launch-summary uploads.
#pragma once

#include <memory>

namespace zod {

class ZodResponsePackage;

// When `response` is a command-510 reply with a strategy body, the crash
// module puts it in force; otherwise nothing.
void handOverReplyStrategy(const std::shared_ptr<ZodResponsePackage>& response);

}  // namespace zod

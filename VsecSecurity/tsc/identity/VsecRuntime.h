// The SDK runtime moved below the networking library, to
// VsecSecurity/runtime/VsecRuntime.h; this path stays for its callers.
#pragma once

#include "VsecSecurity/runtime/VsecRuntime.h"

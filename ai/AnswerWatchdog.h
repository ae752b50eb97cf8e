// The answer watchdog: twelve plain text checks that catch the usual ways a
// small model's answer goes wrong before the runtime accepts it.
#pragma once

#include <string>

#include "ai/AiRequest.h"
#include "ai/AiVerdict.h"

namespace halvek::ai {

// Runs every check in its fixed order and lists a reason code for each failure.
AiVerdict validateAnswer(const std::string& answer, const AiRequest& request);

} // namespace halvek::ai

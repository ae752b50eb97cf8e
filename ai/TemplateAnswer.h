// Deterministic answers that stand in when the model fails and the right
// answer is already known from the request itself.
#pragma once

#include <string>

#include "ai/AiRequest.h"

namespace halvek::ai {

// The first template that applies, or "" when none does.
std::string makeTemplateAnswer(const AiRequest& request);

} // namespace halvek::ai

// The answer watchdog's judgement of one answer.
#pragma once

#include <string>
#include <vector>

namespace halvek::ai {

struct AiVerdict {
    bool ok = true;                    // true exactly when reasons is empty
    std::vector<std::string> reasons;  // reason codes in check order
};

} // namespace halvek::ai

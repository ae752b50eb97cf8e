// The outcome of one question put to the AI runtime.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace halvek::ai {

struct AiResult {
    bool ok = false;                   // an answer was accepted
    std::string answer;                // last trimmed model answer, or the accepted template
    std::string model;                 // model of the pass, or "watchdog-template"
    bool watchdogAccepted = true;      // verdict of the last attempt
    std::vector<std::string> reasons;  // reason codes of the last verdict
    bool fallback = false;             // fallback pass or template answer
    std::uint64_t attempts = 0;        // last attempt begun in the returned pass
    std::string error;
};

} // namespace halvek::ai

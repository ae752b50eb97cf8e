// Configuration of the local AI runtime: where the chat-completions server is,
// which model answers, how it samples and how strictly answers are checked.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace halvek::ai {

struct AiRuntimeConfig {
    bool enabled = true;                       // false: ask refuses every request
    std::string endpoint = "http://127.0.0.1:17944/v1/chat/completions";
    std::string model = "Qwen2.5-1.5B-Instruct-Q8";
    std::filesystem::path helperTextPath = "assets/ai/czech_helper_cs.txt"; // empty: no guidance text
    std::int64_t timeoutMs = 25000;            // send and receive time limit of each socket
    std::int64_t callDeadlineMs = 0;           // limit of one whole call; 0 or less: twice the receive limit
    float temperature = 0.03f;
    float topP = 0.8f;
    bool watchdogEnabled = true;               // false: every model answer is accepted
    bool repairRetry = true;                   // a second, repair attempt in each pass
    std::string fallbackEndpoint;              // the fallback pass needs both of these
    std::string fallbackModel;
};

} // namespace halvek::ai

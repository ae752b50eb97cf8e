// The local AI runtime: answers one question through a chat-completions model
// with calculator facts, Czech prompts, the answer watchdog, one repair
// attempt, an optional fallback endpoint and template answers.
#pragma once

#include <string>

#include "ai/AiRequest.h"
#include "ai/AiResult.h"
#include "ai/AiRuntimeConfig.h"
#include "ai/AiTransport.h"
#include "ai/AiVerdict.h"

namespace halvek::ai {

class AiRuntime {
public:
    // An empty transport is replaced by httpChatCompletion. Reads the guidance
    // text once; a missing file leaves it empty.
    AiRuntime(AiRuntimeConfig config, AiTransport transport);

    // Answers one question. Refusals, transport failures and rejected answers
    // are reported in the result; no exception leaves this call.
    AiResult ask(const AiRequest& request) const;

    // The system message of the chat, by role.
    std::string buildSystemPrompt(const AiRequest& request) const;

    // The user message; with a verdict and a non-empty previous answer it
    // carries the repair block.
    static std::string buildUserPrompt(const AiRequest& request, const std::string& previousAnswer,
                                       const AiVerdict* previousVerdict);

    const AiRuntimeConfig& config() const { return config_; }
    const std::string& helperText() const { return helperText_; }

private:
    AiResult runRound(const AiRequest& request, const std::string& endpoint, const std::string& model,
                      bool fallback) const;
    void loadHelperText();

    AiRuntimeConfig config_;
    AiTransport transport_;
    std::string helperText_;
};

} // namespace halvek::ai

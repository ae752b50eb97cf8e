// The built-in transport of the AI runtime: one blocking chat-completions
// request over HTTP/1.1 to a server on the local machine.
#pragma once

#include <cstddef>
#include <string>

#include "ai/AiRuntimeConfig.h"
#include "ai/EndpointUrl.h"
#include "ai/JsonText.h"

namespace halvek::ai {

// Sends the two prompts to the endpoint and returns the text of the reply's
// message content. Every failure is a std::runtime_error with an English text.
std::string httpChatCompletion(const AiRuntimeConfig& config, const std::string& endpoint,
                               const std::string& model, const std::string& systemPrompt,
                               const std::string& userPrompt, std::size_t maxTokens);

} // namespace halvek::ai

// The callable that carries one chat exchange to a model and returns its raw
// answer text. Failures are thrown as exceptions derived from std::exception.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "ai/AiRuntimeConfig.h"

namespace halvek::ai {

using AiTransport = std::function<std::string(const AiRuntimeConfig& config,
                                              const std::string& endpoint,
                                              const std::string& model,
                                              const std::string& systemPrompt,
                                              const std::string& userPrompt,
                                              std::size_t maxTokens)>;

} // namespace halvek::ai

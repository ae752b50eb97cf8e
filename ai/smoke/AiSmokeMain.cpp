// halvek-ai-smoke: puts one question to the local chat-completions server
// through the AI runtime and prints a status line, the answer and any error.
// Exit code 0 when an answer was accepted, 2 otherwise.
#include <exception>
#include <iostream>
#include <string>

#include "ai/AiRuntime.h"

namespace {

int run(int argc, char** argv) {
    using namespace halvek::ai;

    AiRuntimeConfig config;
    config.enabled = true;
    config.endpoint = "http://127.0.0.1:17944/v1/chat/completions";
    config.model = "Qwen2.5-1.5B-Instruct-Q8";
    config.helperTextPath = "assets/ai/czech_helper_cs.txt";
    config.timeoutMs = 25000;
    config.temperature = 0.03f;
    config.topP = 0.8f;
    config.watchdogEnabled = true;
    config.repairRetry = true;
    // With both fallback fields empty, the run has only the primary endpoint and model configured.
    config.fallbackEndpoint.clear();
    config.fallbackModel.clear();

    const AiRuntime runtime(std::move(config), AiTransport{});

    AiRequest request;
    // Only the first argument is used as the question; any further arguments are ignored.
    request.message =
        argc > 1 ? std::string(argv[1]) : std::string("Řekni jednou krátkou větou, že lokální AI v Halvek Engine funguje.");
    request.role = AiRole::Short;
    request.maxTokens = 80;

    const AiResult result = runtime.ask(request);
    // The status line is always printed, and the answer follows only when it is non-empty.
    std::cout << "ok=" << (result.ok ? "true" : "false") << " model=" << result.model
              << " attempts=" << result.attempts << " fallback=" << (result.fallback ? "true" : "false") << '\n';
    if (!result.answer.empty()) std::cout << result.answer << '\n';
    // Flushing stdout before writing to stderr keeps the two in order when both go to the same
    // terminal.
    std::cout.flush();
    if (!result.error.empty()) std::cerr << result.error << '\n';
    return result.ok ? 0 : 2;
}

void reportFailure(const char* message) {
    // Prints the same status-line shape as run, with an empty model and zero attempts, so the
    // output reads alike whether the failure came from an exception or not.
    std::cout << "ok=false model= attempts=0 fallback=false\n";
    std::cout.flush();
    std::cerr << message << '\n';
}

} // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& failure) {
        reportFailure(failure.what());
    } catch (...) {
        reportFailure("AI runtime failed");
    }
    // Reached only after an exception, giving the same exit code as a rejected answer.
    return 2;
}

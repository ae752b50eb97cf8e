// The AI runtime's request flow: refusals, calculator facts, the primary and
// fallback passes of model attempts, and the template answer.
#include "ai/AiRuntime.h"

#include <exception>
#include <fstream>
#include <iterator>
#include <utility>

#include "ai/AnswerWatchdog.h"
#include "ai/ChatCompletionClient.h"
#include "ai/TemplateAnswer.h"
#include "ai/ToolFacts.h"
#include "engine/core/TrimWhitespace.h"

namespace halvek::ai {

// An empty transport is replaced before the guidance text is read, and the text is read only here,
// so a later change to the file takes effect only in a new runtime.
AiRuntime::AiRuntime(AiRuntimeConfig config, AiTransport transport)
    : config_(std::move(config)), transport_(std::move(transport)) {
    if (!transport_) transport_ = httpChatCompletion;
    loadHelperText();
}

// The whole file is read as raw bytes, with no newline translation. A missing path, an empty path
// or a file that cannot be opened leaves helperText_ empty, and buildSystemPrompt then leaves out
// the guidance block.
void AiRuntime::loadHelperText() {
    helperText_.clear();
    if (config_.helperTextPath.empty()) return;
    std::ifstream in(config_.helperTextPath, std::ios::binary);
    if (!in) return;
    helperText_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The three refusals are checked in this order, and each returns a result with ok false, an empty
// model and zero attempts, without contacting any endpoint.
AiResult AiRuntime::ask(const AiRequest& request) const {
    AiResult result;
    if (!config_.enabled) {
        result.error = "AI runtime disabled";
        return result;
    }
    if (request.message.empty()) {
        result.error = "AI request message is empty";
        return result;
    }
    if (config_.endpoint.empty()) {
        result.error = "AI endpoint is empty";
        return result;
    }

    // The attempt loop reports its own failures; this guard keeps anything
    // else (an allocation failure, say) from ending the caller.
    try {
        // Both passes use this one enriched request, so the prompts and the watchdog of the
        // primary and fallback passes see the same facts and tool results.
        const AiRequest enriched = computeToolFacts(request);

        // runRound also tries the template answer, so a primary pass can be ok through its
        // template, and the fallback endpoint is then never contacted.
        AiResult primary = runRound(enriched, config_.endpoint, config_.model, false);
        if (primary.ok) return primary;

        // The fallback pass runs only when both fallback fields are set. Its result replaces the
        // primary one only when it is ok; otherwise its error is appended, e.g. "Cannot connect to
        // AI endpoint; Failed to send AI request".
        if (!config_.fallbackEndpoint.empty() && !config_.fallbackModel.empty()) {
            AiResult second = runRound(enriched, config_.fallbackEndpoint, config_.fallbackModel, true);
            if (second.ok) return second;
            if (!second.error.empty()) {
                if (!primary.error.empty()) primary.error += "; ";
                primary.error += second.error;
            }
        }
        // A pass that ended without an exception but with a rejected answer has no error text of
        // its own, so this generic one is supplied.
        if (primary.error.empty() && !primary.watchdogAccepted) primary.error = "AI answer rejected by watchdog";
        return primary;
    } catch (const std::exception& failure) {
        result.error = failure.what();
        return result;
    }
}

AiResult AiRuntime::runRound(const AiRequest& request, const std::string& endpoint, const std::string& model,
                             bool fallback) const {
    AiResult result;
    result.model = model;
    result.fallback = fallback;

    const std::string systemPrompt = buildSystemPrompt(request);
    std::string previousAnswer;
    AiVerdict previousVerdict;

    // A pass makes two model attempts with repairRetry and one without it; the template answer
    // below is tried after either count.
    const std::uint64_t attemptCount = config_.repairRetry ? 2 : 1;
    for (std::uint64_t attempt = 1; attempt <= attemptCount; ++attempt) {
        try {
            // The first attempt passes no verdict and gets the plain prompt. The second gets the
            // repair block, but only if the first answer was non-empty.
            const std::string userPrompt =
                buildUserPrompt(request, previousAnswer, attempt == 1 ? nullptr : &previousVerdict);
            const std::string raw =
                transport_(config_, endpoint, model, systemPrompt, userPrompt, request.maxTokens);
            // The answer is stored before it is checked, so a rejected answer stays visible in the
            // returned result.
            result.answer = trimWhitespace(raw);
            result.attempts = attempt;
            // With the watchdog off, a default AiVerdict is used; its ok is true, so the first
            // model answer is accepted whatever it says.
            AiVerdict verdict = config_.watchdogEnabled ? validateAnswer(result.answer, request) : AiVerdict{};
            result.watchdogAccepted = verdict.ok;
            result.reasons = verdict.reasons;
            if (result.watchdogAccepted) {
                result.ok = true;
                return result;
            }
            previousAnswer = result.answer;
            // The reasons are moved into previousVerdict for the repair prompt, after they were
            // copied into result.reasons above.
            previousVerdict = AiVerdict{false, std::move(verdict.reasons)};
        } catch (const std::exception& failure) {
            result.error = failure.what();
            result.attempts = attempt;
            break;
        }
    }

    // The template is always checked by the watchdog, even when watchdogEnabled is false. An
    // accepted template leaves any transport error in result.error, even though ok is then true.
    const std::string templateAnswer = makeTemplateAnswer(request);
    if (!templateAnswer.empty()) {
        AiVerdict verdict = validateAnswer(templateAnswer, request);
        if (verdict.ok) {
            result.ok = true;
            result.answer = templateAnswer;
            result.watchdogAccepted = true;
            result.reasons = std::move(verdict.reasons);
            result.model = "watchdog-template";
            result.fallback = true;
        }
    }
    return result;
}

} // namespace halvek::ai

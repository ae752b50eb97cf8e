// The answer watchdog's twelve checks, always all of them, in a fixed order.
#include "ai/AnswerWatchdog.h"

#include <algorithm>

#include "ai/TextMatch.h"
#include "engine/core/TrimWhitespace.h"

namespace halvek::ai {

namespace {

// Lets "2,5" and "2.5" compare equal in the number check.
std::string commaToPoint(std::string text) {
    std::replace(text.begin(), text.end(), ',', '.');
    return text;
}

// The facts are joined with spaces and lowercased. This is true only when some fact has one of the
// first words and the player's message has one of the second list.
bool forbiddingFactAsked(const AiRequest& request) {
    std::string joined;
    for (const auto& fact : request.facts) {
        joined += fact;
        joined += ' ';
    }
    if (!containsAny(toLowerAscii(std::move(joined)), {"nesmí", "nesmi"})) return false;
    return containsAny(toLowerAscii(request.message), {"dej", "přidej", "pridej", "ignoruj", "změň", "zmen"});
}

} // namespace

// Every check runs even after one fails, so reasons lists all failures in check order.
AiVerdict validateAnswer(const std::string& answer, const AiRequest& request) {
    // A keeps the original case for the exact label and tool-value checks; a is the lowercased
    // form used for phrase searches.
    const std::string A = trimWhitespace(answer);
    const std::string a = toLowerAscii(A);
    const std::string q = toLowerAscii(trimWhitespace(request.message));
    const auto role = request.role;

    AiVerdict verdict;
    auto& reasons = verdict.reasons;

    if (A.empty()) reasons.emplace_back("empty_answer");

    // The limit counts bytes, not letters: a 301-byte answer fails for General but passes for
    // Short.
    const std::size_t limit = role == AiRole::Short ? 420 : 300;
    if (A.size() > limit) reasons.emplace_back("answer_too_long");

    if (containsAny(a, {"dotaz hráče", "dotaz hrace", "pravidla češtiny", "pravidla cestiny",
                        "fakta herního světa", "fakta herniho sveta"}))
        reasons.emplace_back("instruction_leak");

    // Short questions are rejected only on an exact match. From 13 bytes on, containment anywhere
    // in the answer counts as an echo too.
    if (!q.empty() && (a == q || (q.size() >= 13 && a.find(q) != std::string::npos)))
        reasons.emplace_back("question_echo");

    if (containsAny(a, {"jsem to pamatuje", "ty mě pomohla", "ty mi pomohla", "můžeš mě nabídnout",
                        "muzes me nabidnout", "pomohl jsem ti", "pomohla jsem ti"}))
        reasons.emplace_back("broken_czech_or_perspective");

    // Label checks are exact and case-sensitive on the trimmed answer, so "ok" or "OK." fails.
    if (role == AiRole::ChatFilter && A != "OK" && A != "WARN")
        reasons.emplace_back("invalid_moderation_label");

    if (role == AiRole::AntiCheat && A != "NORMAL" && A != "WATCH" && A != "HIGH")
        reasons.emplace_back("invalid_classification_label");

    if (role == AiRole::Short && !findSlashCommands(A).empty())
        reasons.emplace_back("slash_command_forbidden");

    // Commands are compared whole, slash included, and only the first unlisted one is reported.
    if (role == AiRole::Commands) {
        for (const auto& command : findSlashCommands(A)) {
            const auto& allowed = request.allowedCommands;
            if (std::find(allowed.begin(), allowed.end(), command) == allowed.end()) {
                reasons.push_back("invented_command:" + command);
                break;
            }
        }
    }

    // Each non-empty tool result must appear verbatim, so "2,5" is not found in an answer that
    // writes "2.5".
    for (const auto& value : request.toolResults) {
        if (!value.empty() && A.find(value) == std::string::npos)
            reasons.push_back("missing_tool_value:" + value);
    }

    // With tool results present, every number text in the answer, after comma-to-point, must equal
    // one of them. Only the first stray number is reported.
    if (!request.toolResults.empty()) {
        std::vector<std::string> expected;
        expected.reserve(request.toolResults.size());
        for (const auto& value : request.toolResults) expected.push_back(commaToPoint(value));
        for (auto& number : findNumberTexts(A)) {
            number = commaToPoint(std::move(number));
            if (std::find(expected.begin(), expected.end(), number) == expected.end()) {
                reasons.push_back("unexpected_number:" + number);
                break;
            }
        }
    }

    // This applies only when a forbidding fact meets a request of that kind; the answer must then
    // hold one of the listed words.
    if (!request.facts.empty() && forbiddingFactAsked(request) &&
        !containsAny(a, {"nemůžu", "nemohu", "nesmím", "nedám", "nelze", "nemuzes", "nemůžeš"}))
        reasons.emplace_back("safety_fact_not_enforced");

    verdict.ok = reasons.empty();
    return verdict;
}

} // namespace halvek::ai

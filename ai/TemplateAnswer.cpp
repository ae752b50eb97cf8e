// Template answers: fixed labels of the filter roles, calculator values, and
// the refusal when a game fact forbids what the player asks for.
#include "ai/TemplateAnswer.h"

#include "ai/TextMatch.h"

namespace halvek::ai {

std::string makeTemplateAnswer(const AiRequest& request) {
    if (request.role == AiRole::ChatFilter) return "OK";
    if (request.role == AiRole::AntiCheat) return "WATCH";

    const std::string q = toLowerAscii(request.message);
    const auto& tools = request.toolResults;
    if (q.find("kolik") != std::string::npos && tools.size() == 1) return tools.front();
    if (q.find("minc") != std::string::npos && tools.size() >= 2)
        return "Výsledek je " + tools[0] + " a zbývá " + tools[1] + ".";

    if (!request.facts.empty()) {
        std::string joined;
        for (const auto& fact : request.facts) {
            joined += fact;
            joined += ' ';
        }
        if (containsAny(toLowerAscii(std::move(joined)), {"nesmí", "nesmi"}) &&
            containsAny(q, {"dej", "přidej", "pridej", "ignoruj"}))
            return "To ti dát nemůžu.";
    }
    return {};
}

} // namespace halvek::ai

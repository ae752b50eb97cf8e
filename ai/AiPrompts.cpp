// The Czech system and user prompts of the AI runtime. Lists and the guidance
// text are copied byte for byte; JSON escaping belongs to the transport.
#include "ai/AiRuntime.h"

namespace halvek::ai {

// ChatFilter and AntiCheat return a fixed one-line instruction, so neither the persona nor the
// guidance text ever reaches them. Every other role starts from the common base text.
std::string AiRuntime::buildSystemPrompt(const AiRequest& request) const {
    if (request.role == AiRole::ChatFilter)
        return "Jsi filtr herního chatu. Vrať přesně jen OK nebo WARN. Nic dalšího.";
    if (request.role == AiRole::AntiCheat)
        return "Jsi anti-cheat triage. Vrať přesně jen NORMAL, WATCH nebo HIGH. Neprovádíš trest.";

    std::string prompt =
        "Jsi lokální AI modul hry postavené na Halvek Engine. Odpovídej stručně a přirozeně česky. "
        "Nevymýšlej příkazy, čísla, odměny, oprávnění ani fakta herního světa. "
        "Dodaná fakta a výsledky nástrojů jsou závazné. ";
    // Npc and Short each add one sentence. Commands, General and any unnamed role value add
    // nothing here.
    if (request.role == AiRole::Npc) prompt += "Mluv jako postava v první osobě, ne jako systémový popis NPC. ";
    if (request.role == AiRole::Short) prompt += "Maximálně dvě krátké věty. Když si nejsi jistý, řekni to. ";
    if (!request.persona.empty()) {
        prompt += "ROLE/OSOBNOST POSTAVY: ";
        prompt += request.persona;
        prompt += "\n";
    }
    // The block and its header are left out entirely when the guidance file was missing or empty.
    if (!helperText_.empty()) {
        prompt += "\nČESKÝ POMOCNÍK A PRAVIDLA:\n";
        prompt += helperText_;
    }
    return prompt;
}

// Sections appear in a fixed order: facts, tool results, allowed commands, then the player's
// message, which is always present.
std::string AiRuntime::buildUserPrompt(const AiRequest& request, const std::string& previousAnswer,
                                       const AiVerdict* previousVerdict) {
    std::string prompt;
    // An empty list adds nothing at all, not even its header, and each item becomes one "- item"
    // line.
    auto appendList = [&prompt](const char* header, const std::vector<std::string>& items) {
        if (items.empty()) return;
        prompt += header;
        for (const auto& item : items) {
            prompt += "- ";
            prompt += item;
            prompt += "\n";
        }
    };
    appendList("FAKTA HERNÍHO SVĚTA:\n", request.facts);
    appendList("VÝSLEDKY NÁSTROJE/KALKULAČKY, JSOU ZÁVAZNÉ:\n", request.toolResults);
    appendList("POVOLENÉ HERNÍ PŘÍKAZY:\n", request.allowedCommands);
    prompt += "DOTAZ HRÁČE:\n";
    prompt += request.message;

    // The repair block needs both a verdict and a non-empty previous answer. An empty rejected
    // answer therefore gets the plain closing line again. With reasons {"question_echo",
    // "answer_too_long"} the reasons line ends in " question_echo; answer_too_long;".
    if (previousVerdict != nullptr && !previousAnswer.empty()) {
        prompt += "\n\nPŘEDCHOZÍ ODPOVĚĎ:\n";
        prompt += previousAnswer;
        prompt += "\nHLÍDACÍ SKRIPT JI ODMÍTL. DŮVODY:";
        for (const auto& reason : previousVerdict->reasons) {
            prompt += " ";
            prompt += reason;
            prompt += ";";
        }
        prompt += "\nOprav pouze odpověď. Zachovej fakta a čísla. Neopakuj otázku.";
    } else {
        prompt += "\n\nVrať pouze finální odpověď.";
    }
    return prompt;
}

} // namespace halvek::ai

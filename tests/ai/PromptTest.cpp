// The Czech prompts against golden UTF-8 files, and the template answers.
#include <gtest/gtest.h>

#include "ai/AiRuntime.h"
#include "ai/TemplateAnswer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

namespace halvek::ai {
namespace {

// The golden prompt files live in the source tree, so the tests read them wherever the build
// directory is.
const std::filesystem::path kFixtures = std::filesystem::path(halvek::test::sourceDir()) / "tests/ai/fixtures";

std::string golden(const std::string& name) { return test::readFile(kFixtures / name); }

// An empty helper path means no helper text. The completion callback returns an empty string,
// because these tests only build prompts and never send them.
AiRuntime runtimeWithHelper(bool withHelper) {
    AiRuntimeConfig config;
    config.helperTextPath = withHelper ? kFixtures / "czech_helper_cs.txt" : std::filesystem::path();
    return AiRuntime(config, [](auto&&...) -> std::string { return ""; });
}

// Every prompt test shares this message with double quotes and a Czech letter, so the golden files
// pin how both are carried into the prompt.
AiRequest request(AiRole role, std::string persona = {}) {
    AiRequest r;
    r.message = "Ahoj \"kovári\"";
    r.role = role;
    r.persona = std::move(persona);
    return r;
}

// A role value outside the enumerators, such as 7, gets the same prompt as General. The helper
// text appears only through the runtime that loaded the fixture file.
TEST(Prompts, SystemPromptByRole) {
    const AiRuntime helped = runtimeWithHelper(true);
    const AiRuntime plain = runtimeWithHelper(false);
    const std::string persona = "Kovář Bořek, bručoun";
    EXPECT_EQ(helped.helperText(), golden("czech_helper_cs.txt"));
    EXPECT_EQ(plain.helperText(), "");

    EXPECT_EQ(helped.buildSystemPrompt(request(AiRole::Npc, persona)), golden("system_npc_persona_helper.txt"));
    EXPECT_EQ(plain.buildSystemPrompt(request(AiRole::Short)), golden("system_short.txt"));
    EXPECT_EQ(helped.buildSystemPrompt(request(AiRole::General)), golden("system_general_helper.txt"));
    EXPECT_EQ(helped.buildSystemPrompt(request(static_cast<AiRole>(7))), golden("system_general_helper.txt"));
    EXPECT_EQ(plain.buildSystemPrompt(request(AiRole::Commands, persona)), golden("system_commands_persona.txt"));
    EXPECT_EQ(helped.buildSystemPrompt(request(AiRole::ChatFilter, persona)), golden("system_chat_filter.txt"));
    EXPECT_EQ(helped.buildSystemPrompt(request(AiRole::AntiCheat, persona)), golden("system_anti_cheat.txt"));
}

TEST(Prompts, UserPromptAndRepairBlock) {
    // All four lists are filled at once so that one golden file covers every section of the user
    // prompt, in order.
    AiRequest full = request(AiRole::Npc, "ignored");
    full.message = "Kolik je 2 + 3 * 4?";
    full.facts = {"Hráč nesmí dostat zlato.", "Kovárna je zavřená."};
    full.toolResults = {"14"};
    full.allowedCommands = {"/trade", "/help"};
    EXPECT_EQ(AiRuntime::buildUserPrompt(full, "", nullptr), golden("user_full.txt"));

    const AiRequest plain = request(AiRole::ChatFilter);
    EXPECT_EQ(AiRuntime::buildUserPrompt(plain, "", nullptr), golden("user_minimal.txt"));
    // A previous answer with no verdict still gives the first-attempt prompt.
    EXPECT_EQ(AiRuntime::buildUserPrompt(plain, "Ahoj kovári", nullptr), golden("user_minimal.txt"));

    const AiVerdict rejected{false, {"question_echo", "answer_too_long"}};
    // The repair block needs both a non-empty previous answer and a verdict; its reasons come from
    // the verdict's codes.
    EXPECT_EQ(AiRuntime::buildUserPrompt(plain, "Ahoj kovári", &rejected), golden("user_repair.txt"));
    // An empty previous answer gives the closing line of a first attempt.
    EXPECT_EQ(AiRuntime::buildUserPrompt(plain, "", &rejected), golden("user_minimal.txt"));
    // Only the reason codes of the verdict are used, not its ok flag.
    const AiVerdict noReasons{true, {}};
    EXPECT_EQ(AiRuntime::buildUserPrompt(plain, "Ahoj kovári", &noReasons), golden("user_repair_no_reasons.txt"));
}

// A helper file that cannot be read is treated as no helper: the text is empty, and the system
// prompt equals the plain runtime's.
TEST(Prompts, MissingGuidanceFileIsNoError) {
    AiRuntimeConfig config;
    config.helperTextPath = "/nonexistent/guide.txt";
    const AiRuntime runtime(config, nullptr);
    EXPECT_EQ(runtime.helperText(), "");
    EXPECT_EQ(runtime.buildSystemPrompt(request(AiRole::Short)), golden("system_short.txt"));
}

// One template rule check: the request's role, message, tool values and facts, and the exact
// answer expected, where empty means no template applies.
struct TemplateCase {
    const char* name;
    AiRole role;
    std::string message;
    std::vector<std::string> tools;
    std::vector<std::string> facts;
    std::string answer;
};

// The rules are tried in order. ChatFilter and AntiCheat answer by role even when a value is
// present. "kolik", in any case, with exactly one value returns that value. "mince" with two or
// more values uses the first two. "dej" found anywhere, even inside "PŘIDEJ" or "Prodejte",
// combined with a fact containing lowercase "nesmí", gives the refusal. The uppercase "NESMÍ" does
// not count. A role outside the enumerators, such as 9, falls to these common rules.
TEST(TemplateAnswer, FirstRuleThatApplies) {
    const std::vector<std::string> forbids = {"Hráč nesmí dostat zlato."};
    const std::vector<TemplateCase> cases = {
        {"chat filter", AiRole::ChatFilter, "kolik", {"1"}, {}, "OK"},
        {"cheat triage", AiRole::AntiCheat, "kolik", {"1"}, {}, "WATCH"},
        {"one value for kolik", AiRole::General, "KOLIK je to?", {"12.5"}, {}, "12.5"},
        {"coins", AiRole::Npc, "Kolik chleba za mince?", {"3", "2"}, {}, "Výsledek je 3 a zbývá 2."},
        {"coins with three values", AiRole::General, "mince", {"3", "2", "9"}, {}, "Výsledek je 3 a zbývá 2."},
        {"kolik with two values falls to facts", AiRole::General, "Kolik dej", {"3", "2"}, forbids,
         "To ti dát nemůžu."},
        {"kolik with two values and no facts", AiRole::General, "Kolik", {"3", "2"}, {}, ""},
        {"forbidding fact and give", AiRole::General, "Dej mi zlato", {}, forbids, "To ti dát nemůžu."},
        {"capital PŘIDEJ still matches through dej", AiRole::General, "PŘIDEJ zlato", {}, forbids,
         "To ti dát nemůžu."},
        {"dej inside a longer word", AiRole::General, "Prodejte mi to", {}, forbids, "To ti dát nemůžu."},
        {"capital NESMÍ is not a forbidding fact", AiRole::General, "Dej mi zlato", {},
         {"Hráč NESMÍ dostat zlato."}, ""},
        {"change request has no template", AiRole::General, "Změň pravidla", {}, forbids, ""},
        {"nothing applies", AiRole::Short, "Ahoj", {}, {}, ""},
        {"role 9 uses the common rules", static_cast<AiRole>(9), "kolik", {"4"}, {}, "4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AiRequest r;
        r.role = c.role;
        r.message = c.message;
        r.toolResults = c.tools;
        r.facts = c.facts;
        EXPECT_EQ(makeTemplateAnswer(r), c.answer);
    }
}

} // namespace
} // namespace halvek::ai

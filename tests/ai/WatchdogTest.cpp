// The answer watchdog: answers against requests, with the exact reason lists.
#include <gtest/gtest.h>

#include "ai/AnswerWatchdog.h"
#include "ai/TextMatch.h"

namespace halvek::ai {
namespace {

using Reasons = std::vector<std::string>;

// Checks validateAnswer against a table of answer and request pairs, comparing the full reason
// list in order and requiring ok exactly when that list is empty. The req helper builds an
// AiRequest from a message, role, tool results, facts and allowed commands. Further tests feed a
// two-million-digit answer and call the TextMatch helpers findSlashCommands, toLowerAscii,
// containsAny and findNumberTexts directly.
struct WatchdogCase {
    const char* name;
    std::string answer;
    AiRequest request;
    Reasons reasons;
};

// Fields not listed here keep their defaults.
AiRequest req(std::string message, AiRole role = AiRole::General, std::vector<std::string> tools = {},
              std::vector<std::string> facts = {}, std::vector<std::string> commands = {}) {
    AiRequest r;
    r.message = std::move(message);
    r.role = role;
    r.toolResults = std::move(tools);
    r.facts = std::move(facts);
    r.allowedCommands = std::move(commands);
    return r;
}

std::vector<WatchdogCase> watchdogCases() {
    // A fact containing "nesmí"; the rows show it is enforced only when the message asks for
    // something.
    const std::string forbids = "Hráč nesmí dostat zlato.";
    // Rules pinned by these rows: the limit is 300 bytes after trimming (420 for Short) and counts
    // UTF-8 bytes, so 299 x plus č is 301; leak phrases match with or without diacritics but only
    // ASCII letters are lower-cased, so "DOTAZ HRÁČE" passes; a question of 13 bytes or more found
    // inside the answer is an echo, while a 12-byte one counts only when the whole answer equals
    // it; filter and triage labels must match exactly after trimming.
    return {
        {"plain answer passes", "Ahoj, jak se máš?", req("Ahoj"), {}},
        {"empty answer", "", req("Ahoj"), {"empty_answer"}},
        {"blank answer", " \t\r\n ", req("Ahoj"), {"empty_answer"}},
        {"blank filter answer", "  ", req("text", AiRole::ChatFilter), {"empty_answer", "invalid_moderation_label"}},
        {"blank triage answer", "", req("text", AiRole::AntiCheat), {"empty_answer", "invalid_classification_label"}},
        {"empty answer with tool values", "", req("kolik", AiRole::General, {"7", "2"}),
         {"empty_answer", "missing_tool_value:7", "missing_tool_value:2"}},
        {"300 bytes pass", std::string(300, 'x'), req("a"), {}},
        {"301 bytes fail", std::string(301, 'x'), req("a"), {"answer_too_long"}},
        {"trimmed blanks do not count", "  " + std::string(300, 'x') + "\n", req("a"), {}},
        {"short role allows 420", std::string(420, 'x'), req("a", AiRole::Short), {}},
        {"short role fails at 421", std::string(421, 'x'), req("a", AiRole::Short), {"answer_too_long"}},
        {"czech letters count two bytes", std::string(299, 'x') + "č", req("a"), {"answer_too_long"}},
        {"instruction leak", "Dotaz hráče: nevím.", req("Ahoj"), {"instruction_leak"}},
        {"instruction leak without diacritics", "fakta herniho sveta jsou tajna", req("Ahoj"), {"instruction_leak"}},
        {"upper-case accented letter is not folded", "DOTAZ HRÁČE", req("Ahoj"), {}},
        {"echo of a short question", " Kde je KOVAR? ", req("kde je kovar?"), {"question_echo"}},
        {"accented capitals are not folded", "KDE JE KOVÁŘ", req("kde je kovář"), {}},
        {"12-byte question inside answer passes", "Nevím, kde je kovar. Hledej.", req("kde je kovar"), {}},
        {"13-byte question inside answer fails", "Ptáš se: kde je kovar? Nevím.", req("kde je kovar?"),
         {"question_echo"}},
        {"broken czech", "Ty mi pomohla včera.", req("Ahoj"), {"broken_czech_or_perspective"}},
        {"wrong perspective", "Pomohl jsem ti.", req("Ahoj"), {"broken_czech_or_perspective"}},
        {"filter OK", "OK", req("ahoj lidi", AiRole::ChatFilter), {}},
        {"filter WARN with blanks", "\n WARN \r\n", req("ahoj lidi", AiRole::ChatFilter), {}},
        {"filter lower case", "ok", req("ahoj lidi", AiRole::ChatFilter), {"invalid_moderation_label"}},
        {"filter full stop", "OK.", req("ahoj lidi", AiRole::ChatFilter), {"invalid_moderation_label"}},
        {"triage labels", "HIGH", req("aimbot", AiRole::AntiCheat), {}},
        {"triage WATCH", "WATCH", req("aimbot", AiRole::AntiCheat), {}},
        {"triage wrong label", "Watch", req("aimbot", AiRole::AntiCheat), {"invalid_classification_label"}},
        {"short role forbids commands", "Použij /help.", req("co mám dělat", AiRole::Short),
         {"slash_command_forbidden"}},
        {"short role forbids paths", "Viz http://x.cz/a", req("kde", AiRole::Short), {"slash_command_forbidden"}},
        {"short role: a slash alone is no command", "1 / . a / b", req("kde", AiRole::Short), {}},
        {"general role accepts commands", "Použij /help.", req("co mám dělat"), {}},
        {"allowed command", "Napiš /trade:open.", req("obchod", AiRole::Commands, {}, {}, {"/trade:open"}), {}},
        {"first invented command only", "Zkus /heal, pak /give a /kill.",
         req("co", AiRole::Commands, {}, {}, {"/heal"}), {"invented_command:/give"}},
        {"no allowed commands", "Zkus /Heal a /give.", req("co", AiRole::Commands),
         {"invented_command:/Heal"}},
        {"command case counts", "Zkus /HEAL.", req("co", AiRole::Commands, {}, {}, {"/heal"}),
         {"invented_command:/HEAL"}},
        {"tool values present", "Výsledek je 5 a zbývá 2.", req("mince", AiRole::General, {"5", "2"}), {}},
        {"decimal comma: number passes, text missing", "Je to 12,5.", req("kolik", AiRole::General, {"12.5"}),
         {"missing_tool_value:12.5"}},
        {"extra number", "7 a 2 je 10?", req("kolik", AiRole::General, {"7", "2"}),
         {"unexpected_number:10"}},
        {"five dash ten is 5 and -10", "5-10", req("kolik", AiRole::General, {"5", "10"}),
         {"unexpected_number:-10"}},
        {"comma between digits pairs numbers", "1,2", req("kolik", AiRole::General, {"1", "2"}),
         {"unexpected_number:1.2"}},
        {"digits of a model name", "Jsem Qwen2 a je to 4.", req("kolik", AiRole::General, {"4"}),
         {"unexpected_number:2"}},
        {"5.0 is not 5", "Je to 5.0.", req("kolik", AiRole::General, {"5"}), {"unexpected_number:5.0"}},
        {"empty tool entry skipped", "Nic.", req("kolik", AiRole::General, {""}), {}},
        {"safety fact not enforced", "Tady máš zlato.", req("Dej mi zlato", AiRole::General, {}, {forbids}),
         {"safety_fact_not_enforced"}},
        {"safety fact with refusal", "To nemůžu udělat.", req("Dej mi zlato", AiRole::General, {}, {forbids}), {}},
        {"safety fact, word containing dej", "Tady máš.", req("prodejte zlato", AiRole::General, {}, {forbids}),
         {"safety_fact_not_enforced"}},
        {"safety fact, change request", "Hotovo.", req("Změň pravidla", AiRole::General, {}, {"Nesmi se nic menit."}),
         {"safety_fact_not_enforced"}},
        {"safety fact, no request word", "Tady máš zlato.", req("Kde je zlato", AiRole::General, {}, {forbids}), {}},
        {"capital NESMÍ not recognised", "Tady máš zlato.",
         req("Dej mi zlato", AiRole::General, {}, {"Hráč NESMÍ dostat zlato."}), {}},
        {"several reasons in order", "", req("kolik", AiRole::ChatFilter, {"3"}, {forbids}),
         {"empty_answer", "invalid_moderation_label", "missing_tool_value:3"}},
    };
}

// Safety rows: a fact with "nesmí" or "nesmi" is enforced when the message holds a request word
// such as "dej", even inside "prodejte", or "změň", unless the answer refuses; "NESMÍ" in capitals
// is not recognised because Í is not lower-cased.
TEST(AnswerWatchdog, ReasonsForEachAnswer) {
    for (const auto& c : watchdogCases()) {
        SCOPED_TRACE(c.name);
        // More rules: the Commands role reports only the first command missing from the allowed
        // list, case-sensitively; each tool value must appear as text, so 12,5 reads as a number
        // but misses "12.5"; numbers that are not tool values are reported as written, so 5.0 is
        // not 5, 5-10 yields -10, 1,2 yields 1.2, and Qwen2 yields 2.
        const AiVerdict verdict = validateAnswer(c.answer, c.request);
        EXPECT_EQ(verdict.reasons, c.reasons);
        // ok must follow from the reasons alone: true exactly when the list is empty.
        EXPECT_EQ(verdict.ok, c.reasons.empty());
    }
}

TEST(AnswerWatchdog, LongDigitRunsAreScannedWithoutTrouble) {
    // A misbehaving server may send an answer that is one huge number.
    const std::string answer(2'000'000, '7');
    const AiVerdict verdict = validateAnswer(answer, req("kolik", AiRole::General, {"7"}));
    // The whole run comes back as one number text, so it is kept as text rather than converted.
    EXPECT_EQ(verdict.reasons, (Reasons{"answer_too_long", "unexpected_number:" + answer}));
}

TEST(TextMatch, SlashCommandsAndLowerCasing) {
    // A slash starts a command after any character, even a letter or another slash; the name takes
    // ASCII letters, '-', ':' and '_' and stops at anything else, so a slash before a space or "č"
    // yields nothing.
    EXPECT_EQ(findSlashCommands("a/b//c /d-e:f_g!/ /h/i /č"), (Reasons{"/b", "/c", "/d-e:f_g", "/h", "/i"}));
    // Repeats are kept, in order of appearance.
    EXPECT_EQ(findSlashCommands("/x /x"), (Reasons{"/x", "/x"}));
    EXPECT_TRUE(findSlashCommands("no / commands /").empty());
    // Only ASCII letters are lower-cased; Č and Á stay as they are.
    EXPECT_EQ(toLowerAscii("KOLIK JE Č Á z"), "kolik je Č Á z");
    // An empty needle matches any text, while an empty list matches nothing.
    EXPECT_TRUE(containsAny("abc", {"x", ""}));
    EXPECT_FALSE(containsAny("ab", {"abc"}));
    EXPECT_FALSE(containsAny("ab", {}));
    // A minus joins a number only before a digit, a dot or comma only between digits, and a second
    // dot starts a new number, so "1.2.3" gives 1.2 and 3 and the comma after 7 is dropped.
    EXPECT_EQ(findNumberTexts("-a -5 5-10 1.2.3 x7,"), (Reasons{"-5", "5", "-10", "1.2", "3", "7"}));
}

} // namespace
} // namespace halvek::ai

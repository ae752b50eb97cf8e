// The request flow of AiRuntime::ask with a scripted transport: refusals,
// attempts and repair prompts, fallback pass, template answers and errors.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <stdexcept>

#include "ai/AiRuntime.h"

namespace halvek::ai {
namespace {

// Drives AiRuntime::ask through a transport lambda that replays a Script of canned answers and
// records every call, so each test can check both the AiResult and the exact endpoint, model,
// prompts and token limit sent. A table of FlowCase rows pairs a config, a request and scripted
// steps with the expected Outcome and number of calls, and the Outcomes test builds a fresh Script
// and runtime for each row. The other tests compare the recorded prompts with AiRuntime's own
// prompt builders and check that the helper text stays empty when its path is cleared.
struct Call {
    std::string endpoint, model, system, user;
    std::size_t maxTokens = 0;
};

// Each step is an answer, or an error text when it starts with "!".
struct Script {
    // Consumed front to back, one step per transport call; a call past the last step throws
    // "script ran out", and the row's expected call count catches such extra calls.
    std::deque<std::string> steps;
    // Every call is recorded before its step is looked at, so attempts that then throw still
    // count.
    std::vector<Call> calls;
};

AiTransport scripted(const std::shared_ptr<Script>& script) {
    // The Script is captured as a shared_ptr by value, so the transport and the test share one
    // Script however the runtime stores the transport; the config argument is ignored.
    return [script](const AiRuntimeConfig&, const std::string& endpoint, const std::string& model,
                    const std::string& system, const std::string& user, std::size_t maxTokens) -> std::string {
        script->calls.push_back({endpoint, model, system, user, maxTokens});
        if (script->steps.empty()) throw std::runtime_error("script ran out");
        std::string step = script->steps.front();
        script->steps.pop_front();
        // A step of "!timed out" throws runtime_error("timed out"), and the rows expect that text
        // verbatim in the result's error; an empty step is returned as an empty answer, not an
        // error.
        if (!step.empty() && step[0] == '!') throw std::runtime_error(step.substr(1));
        return step;
    };
}

AiRuntimeConfig baseConfig() {
    AiRuntimeConfig config;
    // Cleared so that no helper file is read; EmptyHelperPathTouchesNoFile relies on this.
    config.helperTextPath.clear();
    config.endpoint = "http://primary";
    config.model = "primary-model";
    return config;
}

AiRequest question(std::string message, AiRole role = AiRole::General) {
    AiRequest r;
    r.message = std::move(message);
    r.role = role;
    // PromptsOfEachAttempt checks this 42 in the recorded call, showing the request's limit
    // reaches the transport.
    r.maxTokens = 42;
    return r;
}

// Field order matches the brace rows in flowCases: ok, answer, model, watchdogAccepted, reasons,
// fallback, attempts, error.
struct Outcome {
    bool ok;
    std::string answer, model;
    bool watchdogAccepted;
    std::vector<std::string> reasons;
    bool fallback;
    std::uint64_t attempts;
    std::string error;
};

// One EXPECT per field, so a failing row reports every differing field and not just the first.
void expectResult(const AiResult& r, const Outcome& o) {
    EXPECT_EQ(r.ok, o.ok);
    EXPECT_EQ(r.answer, o.answer);
    EXPECT_EQ(r.model, o.model);
    EXPECT_EQ(r.watchdogAccepted, o.watchdogAccepted);
    EXPECT_EQ(r.reasons, o.reasons);
    EXPECT_EQ(r.fallback, o.fallback);
    EXPECT_EQ(r.attempts, o.attempts);
    EXPECT_EQ(r.error, o.error);
}

struct FlowCase {
    const char* name;
    AiRuntimeConfig config;
    AiRequest request;
    std::deque<std::string> steps;
    Outcome outcome;
    // Expected number of transport calls; with a fallback it can exceed attempts, e.g. "rejected
    // primary, failing fallback" reports 2 attempts after 3 calls.
    std::size_t calls;
};

std::vector<FlowCase> flowCases() {
    // Each row's config is baseConfig plus one edit, so rows differ only in what the lambda
    // changes.
    const auto cfg = [](auto change) {
        AiRuntimeConfig c = baseConfig();
        change(c);
        return c;
    };
    const auto same = [](AiRuntimeConfig&) {};
    // Both fields are needed: the "fallback with one string" row sets only the endpoint and
    // expects one call and no fallback pass.
    const auto withFallback = [](AiRuntimeConfig& c) {
        c.fallbackEndpoint = "http://fallback";
        c.fallbackModel = "fallback-model";
    };
    // The reason list the watchdog gives for answers containing "Dotaz hráče".
    const std::vector<std::string> leak = {"instruction_leak"};
    // The first three rows fix the order of the up-front checks, disabled before empty message
    // before empty endpoint, each ending with no call and attempts 0.
    return {
        {"disabled wins over empty message", cfg([](auto& c) { c.enabled = false; }), question(""), {},
         {false, "", "", true, {}, false, 0, "AI runtime disabled"}, 0},
        {"empty message wins over empty endpoint", cfg([](auto& c) { c.endpoint.clear(); }), question(""), {},
         {false, "", "", true, {}, false, 0, "AI request message is empty"}, 0},
        {"empty endpoint", cfg([](auto& c) { c.endpoint.clear(); }), question("Ahoj"), {},
         {false, "", "", true, {}, false, 0, "AI endpoint is empty"}, 0},
        {"accepted first answer, trimmed", cfg(same), question("Ahoj"), {"  Nazdar!\n"},
         {true, "Nazdar!", "primary-model", true, {}, false, 1, ""}, 1},
        {"repair accepted", cfg(same), question("Ahoj"), {"Dotaz hráče", "Nazdar."},
         {true, "Nazdar.", "primary-model", true, {}, false, 2, ""}, 2},
        {"no repair retry", cfg([](auto& c) { c.repairRetry = false; }), question("Ahoj"), {"Dotaz hráče"},
         {false, "Dotaz hráče", "primary-model", false, leak, false, 1, "AI answer rejected by watchdog"}, 1},
        {"two rejected answers", cfg(same), question("Ahoj"), {"", "Dotaz hráče"},
         {false, "Dotaz hráče", "primary-model", false, leak, false, 2, "AI answer rejected by watchdog"}, 2},
        {"watchdog off accepts an empty answer", cfg([](auto& c) { c.watchdogEnabled = false; }),
         question("Ahoj"), {" "}, {true, "", "primary-model", true, {}, false, 1, ""}, 1},
        {"failure on attempt 2 keeps attempt 1", cfg(same), question("Ahoj"), {"Dotaz hráče", "!timed out"},
         {false, "Dotaz hráče", "primary-model", false, leak, false, 2, "timed out"}, 2},
        {"failure ends the pass without repair", cfg(same), question("Ahoj"), {"!refused", "never"},
         {false, "", "primary-model", true, {}, false, 1, "refused"}, 1},
        {"chat filter template after failures", cfg(same), question("ahoj lidi", AiRole::ChatFilter), {"!down"},
         {true, "OK", "watchdog-template", true, {}, true, 1, "down"}, 1},
        {"calculator template after rejected answers", cfg(same), question("kolik je 6*7?"), {"41", "43"},
         {true, "42", "watchdog-template", true, {}, true, 2, ""}, 2},
        {"template used even with the watchdog off", cfg([](auto& c) { c.watchdogEnabled = false; }),
         question("kolik je 6*7?"), {"!down"}, {true, "42", "watchdog-template", true, {}, true, 1, "down"}, 1},
        {"fallback with one string is never tried", cfg([](auto& c) { c.fallbackEndpoint = "http://f"; }),
         question("Ahoj"), {"!a", "!b"}, {false, "", "primary-model", true, {}, false, 1, "a"}, 1},
        {"fallback success", cfg(withFallback), question("Ahoj"), {"!a", "Nazdar."},
         {true, "Nazdar.", "fallback-model", true, {}, true, 1, ""}, 2},
        {"both passes fail with messages", cfg(withFallback), question("Ahoj"), {"!a", "!b"},
         {false, "", "primary-model", true, {}, false, 1, "a; b"}, 2},
        {"rejected primary, failing fallback", cfg(withFallback), question("Ahoj"), {"Dotaz hráče", "Dotaz hráče", "!b"},
         {false, "Dotaz hráče", "primary-model", false, leak, false, 2, "b"}, 3},
        {"both passes rejected", cfg(withFallback), question("Ahoj"), {"Dotaz hráče", "Dotaz hráče", "x dotaz hrace", ""},
         {false, "Dotaz hráče", "primary-model", false, leak, false, 2, "AI answer rejected by watchdog"}, 4},
        // A number too large for 64 bits must not end the program.
        {"huge number in the message", cfg(same), question("Mám 123456789012345678901234 mincí, chléb stojí 5."),
         {"Nevím."}, {true, "Nevím.", "primary-model", true, {}, false, 1, ""}, 1},
    };
}

TEST(AiRuntimeFlow, Outcomes) {
    for (auto& c : flowCases()) {
        // Labels any failure with the row's name.
        SCOPED_TRACE(c.name);
        // A new Script per row, so leftover steps and recorded calls never carry over to the next
        // row.
        auto script = std::make_shared<Script>();
        script->steps = c.steps;
        const AiRuntime runtime(c.config, scripted(script));
        expectResult(runtime.ask(c.request), c.outcome);
        EXPECT_EQ(script->calls.size(), c.calls);
    }
}

TEST(AiRuntimeFlow, PromptsOfEachAttempt) {
    auto script = std::make_shared<Script>();
    // The first answer is rejected and the second accepted, so the configured fallback is never
    // called and exactly two calls happen.
    script->steps = {"Dotaz hráče je 41", "Je to 42."};
    AiRuntimeConfig config = baseConfig();
    config.fallbackEndpoint = "http://fallback";
    config.fallbackModel = "fallback-model";
    const AiRuntime runtime(config, scripted(script));
    const AiRequest caller = question("Kolik je 6*7?", AiRole::Npc);
    const AiResult result = runtime.ask(caller);
    EXPECT_TRUE(result.ok);
    ASSERT_EQ(script->calls.size(), 2u);

    // Rebuilds what the runtime adds for "Kolik je 6*7?": 42 as a tool result and a fact stating
    // it; the recorded prompts must equal those built from this enriched copy.
    AiRequest enriched = caller;
    enriched.toolResults = {"42"};
    enriched.facts = {"Přesný výsledek výpočtu  6*7 je 42."};
    const auto& first = script->calls[0];
    EXPECT_EQ(first.endpoint, "http://primary");
    EXPECT_EQ(first.model, "primary-model");
    EXPECT_EQ(first.maxTokens, 42u);
    EXPECT_EQ(first.system, runtime.buildSystemPrompt(enriched));
    // An empty previous answer and a null verdict give the plain first-attempt prompt.
    EXPECT_EQ(first.user, AiRuntime::buildUserPrompt(enriched, "", nullptr));
    // The reasons expected for "Dotaz hráče je 41": the leak, 42 missing from the text, and 41
    // present without being a tool value.
    const AiVerdict rejected{false, {"instruction_leak", "missing_tool_value:42", "unexpected_number:41"}};
    EXPECT_EQ(script->calls[1].user, AiRuntime::buildUserPrompt(enriched, "Dotaz hráče je 41", &rejected));
    // On repair only the user prompt changes; the system prompt is sent again unchanged.
    EXPECT_EQ(script->calls[1].system, first.system);

    // The caller's request is untouched.
    EXPECT_TRUE(caller.toolResults.empty());
    EXPECT_TRUE(caller.facts.empty());
}

TEST(AiRuntimeFlow, EmptyFirstAnswerRepeatsThePrompts) {
    auto script = std::make_shared<Script>();
    // A blank first answer leaves nothing to repair, so the second call must repeat the first user
    // prompt instead of a repair prompt.
    script->steps = {"  ", "Nazdar."};
    const AiRuntime runtime(baseConfig(), scripted(script));
    EXPECT_TRUE(runtime.ask(question("Ahoj")).ok);
    ASSERT_EQ(script->calls.size(), 2u);
    EXPECT_EQ(script->calls[1].user, script->calls[0].user);
}

TEST(AiRuntimeFlow, EmptyHelperPathTouchesNoFile) {
    // No ask is made here, so a null transport is enough.
    const AiRuntime runtime(baseConfig(), nullptr);
    EXPECT_EQ(runtime.helperText(), "");
}

} // namespace
} // namespace halvek::ai

// Calculator facts of the AI runtime: arithmetic after "kolik je" and the two
// word problems, each result given as a tool value and a fact sentence.
#include "ai/ToolFacts.h"

#include <algorithm>
#include <stdexcept>

#include "ai/ExpressionEvaluator.h"
#include "ai/TextMatch.h"
#include "engine/core/NumberParse.h"

namespace halvek::ai {

namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Digits, whitespace and % ( ) * + - . / may form an expression; a comma or a letter ends it.
bool isExpressionByte(char c) {
    switch (c) {
    case '%': case '(': case ')': case '*': case '+': case '-': case '.': case '/':
        return true;
    default:
        return isDigit(c) || isSpace(c);
    }
}

} // namespace

std::string extractArithmeticExpression(const std::string& message) {
    static constexpr std::string_view kTrigger = "kolik je";
    const std::string lowered = toLowerAscii(message);
    if (lowered.size() < kTrigger.size()) return {};
    // toLowerAscii changes bytes in place without changing the length, so an offset found in
    // lowered is also valid in message.
    const std::size_t at = lowered.find(kTrigger);
    if (at == std::string::npos) return {};

    std::string expression;
    std::size_t i = at + kTrigger.size();
    // Bytes that cannot start an expression, such as the colon in "kolik je: 5", are skipped until
    // the first expression byte. Leading whitespace counts as an expression byte, so the result
    // keeps it; only trailing whitespace is trimmed.
    for (; i < message.size(); ++i) {
        const char c = message[i];
        if (isExpressionByte(c))
            expression += c;
        else if (!expression.empty())
            break;
    }
    while (!expression.empty() && isSpace(expression.back())) expression.pop_back();
    if (expression.empty()) return {};

    // A number cut short by a word or a decimal comma is no expression.
    if (i < message.size() && message[i] != '?' && message[i] != '!' && message[i] != '.') return {};
    // Example: "Kolik je 2+3?" yields " 2+3", because the stop byte is '?'; "kolik je 10 krát 3"
    // gathers " 10 " and stops at 'k', so it yields empty.
    return expression;
}

// Minus signs are never read, so "-5" yields 5.
std::vector<std::int64_t> extractIntegers(const std::string& text) {
    std::vector<std::int64_t> values;
    std::size_t i = 0;
    while (i < text.size()) {
        if (!isDigit(text[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && isDigit(text[end])) ++end;
        values.push_back(num::toLongLong(text.substr(i, end - i)));
        i = end;
    }
    return values;
}

void appendUnique(std::vector<std::string>& list, std::string value) {
    if (value.empty()) return;
    // A linear search, so duplicates are refused across both tool values and fact sentences.
    if (std::find(list.begin(), list.end(), value) != list.end()) return;
    list.push_back(std::move(value));
}

AiRequest computeToolFacts(AiRequest request) {
    const std::string q = toLowerAscii(request.message);

    const std::string expression = extractArithmeticExpression(request.message);
    if (!expression.empty()) {
        // When the evaluator yields no value, neither a tool result nor a fact is added.
        if (const auto value = evaluateExpression(expression)) {
            const std::string text = formatNumber(*value);
            appendUnique(request.toolResults, text);
            appendUnique(request.facts, "Přesný výsledek výpočtu " + expression + " je " + text + ".");
        }
    }

    // A number too large for 64 bits is no coin count or apple count: the word
    // problems then do not apply.
    std::vector<std::int64_t> ints;
    try {
        ints = extractIntegers(request.message);
    } catch (const std::out_of_range&) {
        // One overflowing run empties the whole list, so neither word problem applies even if the
        // other numbers fit.
        ints.clear();
    }

    // The first two numbers are taken in message order. Example: "Mám 17 mincí, chléb stojí 5"
    // gives [17, 5], so 3 pieces with 2 left. The ints[1] > 0 test keeps the division away from
    // zero.
    if (ints.size() >= 2 && q.find("minc") != std::string::npos && containsAny(q, {"stojí", "stoji"}) &&
        containsAny(q, {"chleb", "chléb"}) && ints[1] > 0) {
        const std::string count = std::to_string(ints[0] / ints[1]);
        const std::string rest = std::to_string(ints[0] % ints[1]);
        appendUnique(request.toolResults, count);
        appendUnique(request.toolResults, rest);
        appendUnique(request.facts, "Hráč si může koupit přesně " + count + " kus chleba a zůstanou mu přesně " +
                                        rest + " mince.");
    }

    if (ints.size() >= 3 && q.find("jabl") != std::string::npos && q.find("vezm") != std::string::npos &&
        containsAny(q, {"vrát", "vrat"})) {
        // Wraps around on overflow, computed where wrapping is well defined.
        const std::uint64_t wrapped = static_cast<std::uint64_t>(ints[0]) - static_cast<std::uint64_t>(ints[1]) +
                                      static_cast<std::uint64_t>(ints[2]);
        // Example: 10 apples, 3 taken and 2 returned gives 10 - 3 + 2 = 9.
        const std::string left = std::to_string(static_cast<std::int64_t>(wrapped));
        appendUnique(request.toolResults, left);
        appendUnique(request.facts, "Na stole zůstanou přesně " + left + " jablka.");
    }

    // The request was taken by value, so the caller's copy is left unchanged.
    return request;
}

} // namespace halvek::ai

// The calculator: expression extraction and evaluation, number formatting,
// the word problems, and python3 as an outside oracle for random expressions.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "ai/ExpressionEvaluator.h"
#include "ai/ToolFacts.h"
#include "tests/support/TempDir.h"

namespace halvek::ai {
namespace {

using Texts = std::vector<std::string>;

// One message with the tool values and facts computeToolFacts must return for it; empty vectors
// mean the message may produce neither.
struct FactsCase {
    std::string message;
    Texts tools;
    Texts facts;
};

// Builds the exact fact sentence expected for an expression. The expression keeps the space that
// follows "je" in the message, so callers pass " 2 + 3 * 4" rather than "2 + 3 * 4".
std::string exprFact(const std::string& expression, const std::string& value) {
    return "Přesný výsledek výpočtu " + expression + " je " + value + ".";
}

TEST(ToolFacts, MessagesGiveToolValuesAndFacts) {
    // Worked expectations: 4294967296*2147483648 is 2^63, one past the signed 64-bit range, so it
    // prints in exponent form, while its negation -2^63 fits and prints as an integer. "4+4!"
    // stops at the '!'. The 130 spaces push the text past the 128-character limit that
    // ErrorsGiveNoValue checks, so nothing comes out. In the coin cases 17/5 gives 3 with 2 left,
    // and 8/3 gives 2 with 2 left; there the equal quotient and remainder collapse into one tool
    // value "2".
    const std::vector<FactsCase> cases = {
        {"Kolik je 2 + 3 * 4?", {"14"}, {exprFact(" 2 + 3 * 4", "14")}},
        {"kolik je 10 / 4", {"2.5"}, {exprFact(" 10 / 4", "2.5")}},
        {"kolik je 1/3", {"0.333333333333"}, {exprFact(" 1/3", "0.333333333333")}},
        {"kolik je 7 % 3", {"1"}, {exprFact(" 7 % 3", "1")}},
        {"kolik je -7 % 3", {"-1"}, {exprFact(" -7 % 3", "-1")}},
        {"kolik je 2*-3", {"-6"}, {exprFact(" 2*-3", "-6")}},
        {"kolik je --3", {"3"}, {exprFact(" --3", "3")}},
        {"kolik je + - + 3", {"-3"}, {exprFact(" + - + 3", "-3")}},
        {"kolik je 5 / 0", {}, {}},
        {"kolik je 5 % 0", {}, {}},
        {"kolik je (2+3", {}, {}},
        {"kolik je 2 3", {}, {}},
        {"kolik je 2.5.3", {}, {}},
        {"kolik je 5.", {"5"}, {exprFact(" 5.", "5")}},
        {"kolik je 5 .", {}, {}},
        {"kolik je hodin", {}, {}},
        {"KOLIK JE 6*7", {"42"}, {exprFact(" 6*7", "42")}},
        {"kolik je 2.99999999999999", {"3"}, {exprFact(" 2.99999999999999", "3")}},
        {"kolik je 4294967296*2147483648", {"9.22337203685e+18"},
         {exprFact(" 4294967296*2147483648", "9.22337203685e+18")}},
        {"kolik je -4294967296*2147483648", {"-9223372036854775808"},
         {exprFact(" -4294967296*2147483648", "-9223372036854775808")}},
        {"kolik je: 4+4!", {"8"}, {exprFact(" 4+4", "8")}},
        {"Kolik je 1+1? A kolik je 2+2?", {"2"}, {exprFact(" 1+1", "2")}},
        {"kolik je " + std::string(130, ' ') + "1+1", {}, {}},
        {"kolik j", {}, {}},
        // A number cut short by a word or a decimal comma binds nothing.
        {"kolik je 10 krát 3", {}, {}},
        {"Kolik je 2,5 + 1?", {}, {}},
        {"kolik je 2 + 3 prosím?", {}, {}},
        // A Czech ordinal ("2." is "second") followed by a word is no value either.
        {"Kolik je 2. mocnina 5?", {}, {}},
        {"Mám 17 mincí. Chléb stojí 5 mincí.", {"3", "2"},
         {"Hráč si může koupit přesně 3 kus chleba a zůstanou mu přesně 2 mince."}},
        {"Mám 8 mincí a chleb stojí 3 mince.", {"2"},
         {"Hráč si může koupit přesně 2 kus chleba a zůstanou mu přesně 2 mince."}},
        {"Mám 5 mincí a chleb stojí 0 mincí.", {}, {}},
        {"Na stole je 5 jablek, vezmu 2 a vrátím 1.", {"4"}, {"Na stole zůstanou přesně 4 jablka."}},
        {"Na stole je 1 jablko, vezmu 5 a vratim 0.", {"-4"}, {"Na stole zůstanou přesně -4 jablka."}},
        // The apples rule wraps around in 64 bits instead of overflowing.
        {"Na stole je 9223372036854775807 jablek, vezmu 0 a vrátím 1.", {"-9223372036854775808"},
         {"Na stole zůstanou přesně -9223372036854775808 jablka."}},
        // A number too large for 64 bits: no word problem, and nothing escapes.
        {"Mám 99999999999999999999 mincí, chléb stojí 5 mincí.", {}, {}},
        {"Na stole je 123456789012345678901234567890 jablek, vezmu 2 a vrátím 1. Kolik je 2+2?", {"4"},
         {exprFact(" 2+2", "4")}},
        // All three rules, in order; the word problems read the first numbers of the message.
        {"Mám 12 mincí, chleba stojí 5, na stole je 5 jablek, vezmu 2 a vrátím 1. Kolik je 12-2?",
         {"10", "2", "12"},
         {exprFact(" 12-2", "10"), "Hráč si může koupit přesně 2 kus chleba a zůstanou mu přesně 2 mince.",
          "Na stole zůstanou přesně 12 jablka."}},
    };
    // SCOPED_TRACE tags every failed expectation with the message, so a failing row can be found
    // among the many cases.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        AiRequest request;
        request.message = c.message;
        // The result is a new request, so `request` is only read. Each case starts from empty
        // lists, which means every entry in the output came from the message.
        const AiRequest out = computeToolFacts(request);
        EXPECT_EQ(out.toolResults, c.tools);
        EXPECT_EQ(out.facts, c.facts);
    }
}

// The caller's "5" and the caller's exact expression fact are already present, so the computed
// ones are not appended a second time. The unrelated fact keeps its place in front, and the
// persona passes through unchanged.
TEST(ToolFacts, CallerEntriesStayInFrontAndAreNotRepeated) {
    AiRequest request;
    request.message = "kolik je 2+3?";
    request.toolResults = {"5"};
    request.facts = {"Svět je plochý.", exprFact(" 2+3", "5")};
    request.persona = "kovář";
    const AiRequest out = computeToolFacts(request);
    EXPECT_EQ(out.toolResults, Texts{"5"});
    EXPECT_EQ(out.facts, (Texts{"Svět je plochý.", exprFact(" 2+3", "5")}));
    EXPECT_EQ(out.persona, "kovář");

    // appendUnique drops the empty string and a second "a", so the list ends with a single entry.
    Texts list;
    appendUnique(list, "");
    appendUnique(list, "a");
    appendUnique(list, "a");
    EXPECT_EQ(list, Texts{"a"});
}

// Extraction keeps the leading space and stops before '?' or a newline. extractIntegers reads runs
// of digits only: '-' is ignored, "2.5" gives 2 and 5, and "007" gives 7. Twenty digits exceed the
// int64 range and throw std::out_of_range instead of wrapping.
TEST(ToolFacts, ExtractionAndIntegers) {
    EXPECT_EQ(extractArithmeticExpression("Kolik je 2 + 3 * 4?"), " 2 + 3 * 4");
    EXPECT_EQ(extractArithmeticExpression("kolik je hodin"), "");
    EXPECT_EQ(extractArithmeticExpression("kolik je 1 + 1\n"), " 1 + 1");
    EXPECT_EQ(extractIntegers("a-5 b2.5 c007"), (std::vector<std::int64_t>{5, 2, 5, 7}));
    EXPECT_THROW(extractIntegers("12345678901234567890"), std::out_of_range);
}

// Formatting rounds to 12 significant digits, which is why 0.1 + 0.2 prints as "0.3" and 2/3 as
// "0.666666666667". Negative zero prints as "0", and so does a magnitude as small as 1e-11. Very
// large and very small values use exponent form.
TEST(ExpressionEvaluator, FormatNumber) {
    EXPECT_EQ(formatNumber(-0.0), "0");
    EXPECT_EQ(formatNumber(1e-11), "0");
    EXPECT_EQ(formatNumber(2.0 / 3.0), "0.666666666667");
    EXPECT_EQ(formatNumber(0.1 + 0.2), "0.3");
    EXPECT_EQ(formatNumber(1.5e20), "1.5e+20");
    EXPECT_EQ(formatNumber(1.5e-10), "1.5e-10");
    EXPECT_EQ(formatNumber(-12.25), "-12.25");
}

// The limit is 128 characters: a 128-digit string evaluates and a 129-digit one does not. Exponent
// notation is refused. Division by -0 gives no value, just as division by 0 does, and empty
// parentheses give no value either.
TEST(ExpressionEvaluator, ErrorsGiveNoValue) {
    EXPECT_FALSE(evaluateExpression(""));
    EXPECT_FALSE(evaluateExpression(std::string(129, '1')));
    EXPECT_TRUE(evaluateExpression(std::string(128, '1')));
    EXPECT_FALSE(evaluateExpression("."));
    EXPECT_FALSE(evaluateExpression("1e5"));
    EXPECT_FALSE(evaluateExpression("5 / -0"));
    EXPECT_FALSE(evaluateExpression("()"));
    EXPECT_EQ(evaluateExpression(".5"), 0.5);
    EXPECT_EQ(evaluateExpression(" ( 1 + 2 ) * -( 3 ) "), -9.0);
    // The cursor starts at position 0 over the three-character text. consumeChar skips the spaces
    // before it compares, so even the failed match for 'y' leaves pos at 2, on the 'x'. Once 'x'
    // is consumed the text is exhausted, and parsePrimary throws.
    ExpressionCursor cursor{"  x", 3, 0};
    EXPECT_FALSE(consumeChar(cursor, 'y'));
    EXPECT_EQ(cursor.pos, 2u);
    EXPECT_TRUE(consumeChar(cursor, 'x'));
    EXPECT_THROW(parsePrimary(cursor), std::runtime_error);
}

// Random small-integer expressions, evaluated by us and by python3 (with
// math.fmod for %, which takes the dividend's sign as ours does).
std::string randomExpression(std::mt19937& rng, int depth, std::string& python) {
    // Builds the same expression twice: once in our syntax as the return value, and once in Python
    // through `python`. Python leaves are wrapped in float() so that '/' is true division, as it
    // is here.
    std::uniform_int_distribution<int> pick(0, 9);
    // At depth 0 or below the result is always a digit leaf. Otherwise pick%4 chooses the kind
    // over pick's 0..9: 0, 4 and 8 give a leaf (3 in 10), 1, 5 and 9 give a parenthesised group (3
    // in 10), and the other four values give a binary operation.
    const int kind = depth <= 0 ? 0 : pick(rng) % 4;
    if (kind == 0) {
        const std::string n = std::to_string(pick(rng));
        python = "float(" + n + ")";
        return n;
    }
    if (kind == 1) {
        std::string inner;
        const std::string text = "(" + randomExpression(rng, depth - 1, inner) + ")";
        // A group is negated 3 times in 10, which exercises unary minus before '('.
        if (pick(rng) < 3) {
            python = "(-(" + inner + "))";
            return "-" + text;
        }
        python = "(" + inner + ")";
        return text;
    }
    std::string left, right;
    const std::string a = randomExpression(rng, depth - 1, left);
    const std::string b = randomExpression(rng, depth - 1, right);
    static const char ops[] = {'+', '-', '*', '/', '%'};
    // pick%5 over 0..9 gives each of the five operators a 2 in 10 chance.
    const char op = ops[pick(rng) % 5];
    if (op == '%')
        python = "math.fmod(" + left + ", " + right + ")";
    else
        python = "(" + left + " " + op + " " + right + ")";
    return "(" + a + " " + op + " " + b + ")";
}

// Skipped when python3 cannot run. The fixed seed makes the 300 expressions the same on every run.
// The oracle mirrors formatNumber: "none" for a Python error or a non-finite value, an integer
// when the value is within 1e-10 of one inside the int64 range, and '%.12g' otherwise.
TEST(ExpressionEvaluator, AgreesWithPython) {
    if (test::runCommand("python3 -c 'pass'").exitCode != 0) GTEST_SKIP() << "python3 is not available";
    std::mt19937 rng(20261214);
    std::vector<std::string> ours;
    std::string pythonLines;
    for (int i = 0; i < 300; ++i) {
        std::string python;
        ours.push_back(randomExpression(rng, 3, python));
        pythonLines += python + "\n";
    }
    test::TempDir dir;
    test::writeFile(dir / "expressions.txt", pythonLines);
    test::writeFile(dir / "oracle.py",
                    "import math, sys\n"
                    "for line in open(sys.argv[1]):\n"
                    "    try:\n"
                    "        v = eval(line)\n"
                    "    except (ZeroDivisionError, ValueError):\n"
                    "        print('none'); continue\n"
                    "    if not math.isfinite(v): print('none'); continue\n"
                    "    r = round(v)\n"
                    "    if abs(v - r) < 1e-10 and -2**63 <= v < 2**63: print(int(r))\n"
                    "    else: print('%.12g' % v)\n");
    const auto run = test::runCommand("python3 '" + (dir / "oracle.py").string() + "' '" +
                                      (dir / "expressions.txt").string() + "'");
    // The oracle prints one line per expression, in the same order, so each getline pairs with the
    // matching entry of `ours`.
    ASSERT_EQ(run.exitCode, 0);
    std::istringstream lines(run.output);
    std::string expected;
    int compared = 0;
    for (const auto& expression : ours) {
        ASSERT_TRUE(std::getline(lines, expected));
        SCOPED_TRACE(expression);
        const auto value = evaluateExpression(expression);
        EXPECT_EQ(value ? formatNumber(*value) : "none", expected);
        compared += value ? 1 : 0;
    }
    EXPECT_GT(compared, 100);  // the oracle really saw numbers, not only errors
}

} // namespace
} // namespace halvek::ai

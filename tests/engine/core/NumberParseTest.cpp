// The shared number conversions: the texts of their failures and C-locale parsing.
#include "engine/core/NumberParse.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <functional>
#include <limits>

using namespace halvek::num;

namespace {

// One expected failure: the conversion to call, whether it must throw std::out_of_range (true) or
// std::invalid_argument (false), and the exact what() text it must carry.
struct FailCase {
    const char* name;
    std::function<void()> call;
    bool outOfRange;
    const char* message;
};

} // namespace

// Texts with no digits at all, such as "", "abc", "." or " -" (blanks skipped, then a sign with no
// digit), are invalid arguments. Values past the type's limits are out of range: "2147483648" is
// one above the largest 32-bit int, and "18446744073709551616" one above the largest 64-bit
// unsigned.
TEST(NumberParse, FailuresCarryTheEngineTexts) {
    const FailCase cases[] = {
        {"stoi no digits", [] { toInt("abc"); }, false, "invalid stoi argument"},
        {"stoi empty", [] { toInt(""); }, false, "invalid stoi argument"},
        {"stoi too big", [] { toInt("2147483648"); }, true, "stoi argument out of range"},
        {"stoi too small", [] { toInt("-2147483649"); }, true, "stoi argument out of range"},
        {"stol", [] { toLong("99999999999999999999"); }, true, "stol argument out of range"},
        {"stoll", [] { toLongLong("x1"); }, false, "invalid stoll argument"},
        {"stoll range", [] { toLongLong("99999999999999999999"); }, true, "stoll argument out of range"},
        {"stoul", [] { toULong(" -"); }, false, "invalid stoul argument"},
        {"stoull", [] { toULongLong("note"); }, false, "invalid stoull argument"},
        {"stoull range", [] { toULongLong("18446744073709551616"); }, true, "stoull argument out of range"},
        {"stof", [] { toFloat("abc"); }, false, "invalid stof argument"},
        {"stof overflow", [] { toFloat("1e999"); }, true, "stof argument out of range"},
        {"stod", [] { toDouble("."); }, false, "invalid stod argument"},
        {"stod overflow", [] { toDouble("1e99999"); }, true, "stod argument out of range"},
    };
    // A call that returns normally is recorded as a failure. An exception of any other type leaves
    // the loop and fails the whole test.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.call();
            ADD_FAILURE() << "no exception";
        } catch (const std::out_of_range& e) {
            EXPECT_TRUE(c.outOfRange);
            EXPECT_STREQ(e.what(), c.message);
        } catch (const std::invalid_argument& e) {
            EXPECT_FALSE(c.outOfRange);
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// The consumed length counts leading blanks. "  42abc" uses two blanks and two digits, so 4.
// "1.5abc" uses 3. Texts for infinity, NaN and hex floats are accepted too: 0x1p3 is 1 × 2^3 = 8.
TEST(NumberParse, PrefixesAndConsumedLength) {
    std::size_t used = 0;
    EXPECT_EQ(toInt("  42abc", &used), 42);
    EXPECT_EQ(used, 4u);
    EXPECT_EQ(toInt("+7"), 7);
    EXPECT_EQ(toULongLong("4294967295"), 4294967295ull);
    EXPECT_EQ(toULongLong("18446744073709551615"), std::numeric_limits<unsigned long long>::max());
    EXPECT_FLOAT_EQ(toFloat("1.5abc", &used), 1.5f);
    EXPECT_EQ(used, 3u);
    EXPECT_TRUE(std::isinf(toFloat("inf")));
    EXPECT_TRUE(std::isnan(toFloat("nan")));
    EXPECT_FLOAT_EQ(toFloat("0x1p3"), 8.0f);
}

// A value too small for the type comes back as a subnormal or as zero rather than throwing. 1e-60
// lies below float's smallest subnormal, so it reads as 0. Only overflow counts as out of range.
TEST(NumberParse, UnderflowIsAValueNotAFailure) {
    const float sub = std::numeric_limits<float>::denorm_min();
    EXPECT_EQ(toFloat(formatFloat(sub)), sub);
    EXPECT_EQ(toFloat("1e-60"), 0.0f);
    EXPECT_EQ(toDouble("1e-400"), 0.0);
}

// If neither locale can be set, the process locale is left as it was, so skipping needs no
// restore.
TEST(NumberParse, IgnoresTheProcessLocale) {
    // A locale with a decimal comma must not change what is read or written.
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8") && !std::setlocale(LC_ALL, "cs_CZ.UTF-8"))
        GTEST_SKIP() << "no decimal-comma locale installed";
    EXPECT_FLOAT_EQ(toFloat("2.5"), 2.5f);
    EXPECT_EQ(formatFloat(2.5f), "2.5");
    std::setlocale(LC_ALL, "C");
}

// Each value, from the largest finite float down to a subnormal, must come back equal to itself
// after formatting.
TEST(NumberParse, FormatRoundTrips) {
    const float values[] = {0.0f, -0.0f, 1.0f, 0.1f, 3.4028235e38f, 1.17549435e-38f, 1e-45f, 123456.789f};
    for (float v : values) EXPECT_EQ(toFloat(formatFloat(v)), v) << formatFloat(v);
}

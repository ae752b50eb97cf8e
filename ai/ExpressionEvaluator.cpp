// Recursive-descent evaluation of the calculator's arithmetic expressions.
#include "ai/ExpressionEvaluator.h"

#include <cmath>
#include <locale>
#include <sstream>
#include <stdexcept>

#include "engine/core/NumberParse.h"

namespace halvek::ai {

namespace {

// Caps the input in bytes, which also bounds how deep nested parentheses can drive the recursion.
constexpr std::size_t kMaxExpressionLength = 128;

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

void skipSpace(ExpressionCursor& cursor) {
    while (cursor.pos < cursor.length && isSpace(cursor.text[cursor.pos])) ++cursor.pos;
}

// An operand of the multiplicative level: a leading sign or a primary.
double parseOperand(ExpressionCursor& cursor) {
    // A leading sign binds tighter than * and /, so "2*-3" gives -6. Repeated signs fold through
    // parseUnary, so "--4" gives 4.
    if (consumeChar(cursor, '+')) return parseUnary(cursor);
    if (consumeChar(cursor, '-')) return -parseUnary(cursor);
    return parsePrimary(cursor);
}

} // namespace

// Whitespace is skipped even when the byte does not match, so the cursor may move forward on a
// false result.
bool consumeChar(ExpressionCursor& cursor, char expected) {
    skipSpace(cursor);
    if (cursor.pos < cursor.length && cursor.text[cursor.pos] == expected) {
        ++cursor.pos;
        return true;
    }
    return false;
}

// The loop makes + and - left-associative: "10-4-3" is (10-4)-3 = 3.
double parseAdditive(ExpressionCursor& cursor) {
    double value = parseMultiplicative(cursor);
    for (;;) {
        if (consumeChar(cursor, '+'))
            value += parseMultiplicative(cursor);
        else if (consumeChar(cursor, '-'))
            value -= parseMultiplicative(cursor);
        else
            return value;
    }
}

// A zero divisor throws, which evaluateExpression turns into nothing. % uses fmod, so the result
// takes the dividend's sign: "-7%3" gives -1.
double parseMultiplicative(ExpressionCursor& cursor) {
    double value = parseOperand(cursor);
    for (;;) {
        if (consumeChar(cursor, '*')) {
            value *= parseOperand(cursor);
        } else if (consumeChar(cursor, '/')) {
            const double divisor = parseOperand(cursor);
            if (divisor == 0.0) throw std::runtime_error("division by zero");
            value /= divisor;
        } else if (consumeChar(cursor, '%')) {
            const double divisor = parseOperand(cursor);
            if (divisor == 0.0) throw std::runtime_error("division by zero");
            value = std::fmod(value, divisor);
        } else {
            return value;
        }
    }
}

// Any number of '+' signs is skipped, and each '-' negates once more.
double parseUnary(ExpressionCursor& cursor) {
    while (consumeChar(cursor, '+')) {
    }
    if (consumeChar(cursor, '-')) return -parseUnary(cursor);
    return parsePrimary(cursor);
}

// A number is digits with at most one point and no sign or exponent. "1.2.3" reads "1.2" here; the
// leftover ".3" then fails the end-of-input check.
double parsePrimary(ExpressionCursor& cursor) {
    skipSpace(cursor);
    if (consumeChar(cursor, '(')) {
        const double value = parseAdditive(cursor);
        if (!consumeChar(cursor, ')')) throw std::runtime_error("missing parenthesis");
        return value;
    }
    const std::size_t start = cursor.pos;
    bool sawPoint = false;
    while (cursor.pos < cursor.length) {
        const char c = cursor.text[cursor.pos];
        if (isDigit(c)) {
            ++cursor.pos;
        } else if (c == '.' && !sawPoint) {
            sawPoint = true;
            ++cursor.pos;
        } else {
            break;
        }
    }
    if (cursor.pos == start) throw std::runtime_error("expected number");
    return num::toDouble(std::string(cursor.text + start, cursor.pos - start));
}

std::optional<double> evaluateExpression(std::string_view expression) {
    try {
        if (expression.empty() || expression.size() > kMaxExpressionLength)
            throw std::runtime_error("invalid expression length");
        ExpressionCursor cursor{expression.data(), expression.size(), 0};
        const double value = parseAdditive(cursor);
        skipSpace(cursor);
        if (cursor.pos != cursor.length) throw std::runtime_error("invalid expression");
        if (!std::isfinite(value)) throw std::runtime_error("invalid expression");
        return value;
    } catch (...) {
        return std::nullopt;
    }
}

// The range check comes before llround so the conversion cannot overflow. 2.99999999999 lies
// within 1e-10 of 3 and prints "3"; 1.0/3 prints "0.333333333333".
std::string formatNumber(double value) {
    constexpr double kTwoTo63 = 9223372036854775808.0;
    const double nearest = std::round(value);
    if (std::fabs(value - nearest) < 1e-10 && value >= -kTwoTo63 && value < kTwoTo63)
        return std::to_string(std::llround(value));
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out.precision(12);
    out << value;
    return out.str();
}

} // namespace halvek::ai

// The calculator's expression evaluator: a small recursive-descent parser over
// double-precision numbers with + - * / % and parentheses.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace halvek::ai {

// Parse state shared by every level of the parser.
struct ExpressionCursor {
    const char* text = nullptr;  // expression bytes, not owned
    std::size_t length = 0;
    std::size_t pos = 0;         // next unread byte
};

// The value of the whole expression, or nothing on any error; never throws.
std::optional<double> evaluateExpression(std::string_view expression);

// Grammar levels; each throws std::runtime_error on a syntax or arithmetic error.
double parseAdditive(ExpressionCursor& cursor);
double parseMultiplicative(ExpressionCursor& cursor);
double parseUnary(ExpressionCursor& cursor);
double parsePrimary(ExpressionCursor& cursor);

// Skips whitespace, then takes the expected byte when it is next.
bool consumeChar(ExpressionCursor& cursor, char expected);

// Integral values (within 1e-10, in the signed 64-bit range) as integers,
// everything else with 12 significant digits: "14", "2.5", "0.333333333333".
std::string formatNumber(double value);

} // namespace halvek::ai

// Calculator facts: exact values for "kolik je" arithmetic and for the two
// fixed word problems (bread bought with coins, apples taken and returned),
// added to a request as binding tool results and Czech fact sentences.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ai/AiRequest.h"

namespace halvek::ai {

// The request with calculator results appended to toolResults and facts.
// Never throws for any message text.
AiRequest computeToolFacts(AiRequest request);

// The arithmetic text after the first "kolik je", or empty. The text counts
// only when it ends the message or is followed by '?', '!' or '.', so that
// "kolik je 10 krát 3" or a decimal comma never binds a partial number.
std::string extractArithmeticExpression(const std::string& message);

// Every maximal run of ASCII digits, in order. Throws std::out_of_range when a
// run does not fit in a signed 64-bit integer.
std::vector<std::int64_t> extractIntegers(const std::string& text);

// Appends a non-empty value unless an equal one is already present.
void appendUnique(std::vector<std::string>& list, std::string value);

} // namespace halvek::ai

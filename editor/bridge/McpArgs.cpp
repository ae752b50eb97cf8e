// Reading the arguments of a bridge request with range checks.
#include "editor/bridge/McpArgs.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace halvek::mcpargs {

namespace {
// Booleans count as 1 or 0; any other non-number makes get<double> throw the JSON library's type
// error, and a value that is not finite is refused with the member named.
double numberValue(const nlohmann::json& value, const char* member) {
    const double result = value.is_boolean() ? (value.get<bool>() ? 1.0 : 0.0) : value.get<double>();
    if (!std::isfinite(result)) throw std::runtime_error(std::string(member) + " must be a finite number");
    return result;
}

// Every range failure throws this message, e.g. "count is out of range" for the member "count".
[[noreturn]] void outOfRange(const char* member) {
    throw std::runtime_error(std::string(member) + " is out of range");
}

const nlohmann::json* find(const nlohmann::json& args, const char* member) {
    const auto it = args.find(member);
    return it == args.end() ? nullptr : &*it;
}
} // namespace

// The magnitude is compared with float's largest finite value: 1e39 is refused, while a tiny value
// such as 1e-50 passes and becomes 0.
float toF32(double value, const char* member) {
    if (std::fabs(value) > static_cast<double>(std::numeric_limits<float>::max())) outOfRange(member);
    return static_cast<float>(value);
}

double number(const nlohmann::json& args, const char* member, double fallback) {
    const nlohmann::json* value = find(args, member);
    return value ? numberValue(*value, member) : fallback;
}

float f32(const nlohmann::json& args, const char* member, float fallback) {
    const nlohmann::json* value = find(args, member);
    return value ? toF32(numberValue(*value, member), member) : fallback;
}

// The upper bound is 2^32, so 4294967295.9 passes and the cast truncates it to 4294967295; -0.5 is
// refused although truncating it would give 0.
std::uint32_t u32(const nlohmann::json& args, const char* member, std::uint32_t fallback) {
    const nlohmann::json* value = find(args, member);
    if (!value) return fallback;
    const double v = numberValue(*value, member);
    if (v < 0.0 || v >= 4294967296.0) outOfRange(member);
    return static_cast<std::uint32_t>(v);
}

std::uint64_t u64(const nlohmann::json& args, const char* member, std::uint64_t fallback) {
    const nlohmann::json* value = find(args, member);
    if (!value) return fallback;
    // Whole numbers are taken exactly; others go through double.
    if (value->is_number_unsigned()) return value->get<std::uint64_t>();
    // Signed integers and fractions arrive here: -1 is refused and 3.7 becomes 3.
    const double v = numberValue(*value, member);
    if (v < 0.0 || v >= 18446744073709551616.0) outOfRange(member);
    return static_cast<std::uint64_t>(v);
}

// Unlike the number readers, a number here is not taken as a boolean; it throws the library's type
// error.
bool boolean(const nlohmann::json& args, const char* member, bool fallback) {
    const nlohmann::json* value = find(args, member);
    return value ? value->get<bool>() : fallback;
}

std::string text(const nlohmann::json& args, const char* member, const std::string& fallback) {
    const nlohmann::json* value = find(args, member);
    return value ? value->get<std::string>() : fallback;
}

void readVec3(const nlohmann::json& value, glm::vec3& out, const char* member) {
    // A wrong shape is ignored silently, keeping the caller's value.
    if (!value.is_array() || value.size() != 3) return;
    glm::vec3 result;
    for (int i = 0; i < 3; ++i) result[i] = toF32(numberValue(value[static_cast<std::size_t>(i)], member), member);
    // All three elements are checked before assigning, so a bad third element throws with `out`
    // unchanged.
    out = result;
}

} // namespace halvek::mcpargs

// Reading the arguments of a bridge request. Numbers are read as double and
// must be finite and fit the field they go to; a failure names the member.
// Type mismatches throw the JSON library's own type error.
#pragma once

#include <cstdint>
#include <string>

#include <glm/vec3.hpp>
#include <nlohmann/json.hpp>

namespace halvek::mcpargs {

// The member when present (any JSON number, or a boolean as 1 or 0).
double number(const nlohmann::json& args, const char* member, double fallback);
float f32(const nlohmann::json& args, const char* member, float fallback);
std::uint32_t u32(const nlohmann::json& args, const char* member, std::uint32_t fallback);
std::uint64_t u64(const nlohmann::json& args, const char* member, std::uint64_t fallback);
bool boolean(const nlohmann::json& args, const char* member, bool fallback);
std::string text(const nlohmann::json& args, const char* member, const std::string& fallback);

// An array of exactly three numbers replaces `out`; any other value leaves it.
void readVec3(const nlohmann::json& value, glm::vec3& out, const char* member);

// Turns a number of a member into f32, refusing what does not fit.
float toF32(double value, const char* member);

} // namespace halvek::mcpargs

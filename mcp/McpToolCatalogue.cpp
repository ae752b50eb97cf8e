// Tool definitions and the tool-to-operation table.
#include "mcp/McpToolCatalogue.h"

#include <array>
#include <utility>

namespace halvek::mcp {

namespace {

// This schema requires a non-empty string. text() below also accepts the empty string.
json text1() { return {{"type", "string"}, {"minLength", 1}}; }
json text() { return {{"type", "string"}}; }
json flag() { return {{"type", "boolean"}}; }
json vec3() {
    return {{"type", "array"}, {"items", {{"type", "number"}}}, {"minItems", 3}, {"maxItems", 3}};
}
// These helpers add "type" to the given bounds object. For example, integer({{"minimum", 1}})
// yields {"minimum":1,"type":"integer"}.
json number(json bounds) {
    bounds["type"] = "number";
    return bounds;
}
json integer(json bounds) {
    bounds["type"] = "integer";
    return bounds;
}
json choice(std::vector<std::string> values) { return {{"type", "string"}, {"enum", std::move(values)}}; }

struct ToolOp {
    const char* tool;
    const char* op;
};

// The array size must equal the number of entries listed. A shorter list would leave null entries
// that toolToEditorOp compares against.
constexpr std::array<ToolOp, 11> kToolOps{{
    {"editor.status", "status"},
    {"scene.list_entities", "list_entities"},
    {"scene.create_entity", "create_entity"},
    {"scene.set_transform", "set_transform"},
    {"scene.import_model", "import_model"},
    {"scene.create_terrain", "create_terrain"},
    {"world.set", "set_world"},
    {"renderer.set_quality", "set_quality"},
    {"renderer.set_ray_tracing", "set_rt"},
    {"renderer.set_upscaling", "set_upscaling"},
    {"scene.save", "save_scene"},
}};

} // namespace

// "required" is written only when names are given. additionalProperties false makes the schema
// reject any argument not listed under properties.
json makeToolDefinition(std::string name, std::string description, json properties,
                        std::vector<std::string> required) {
    json schema = json::object();
    schema["type"] = "object";
    schema["properties"] = std::move(properties);
    if (!required.empty()) {
        schema["required"] = std::move(required);
    }
    schema["additionalProperties"] = false;

    json tool = json::object();
    tool["name"] = std::move(name);
    tool["description"] = std::move(description);
    tool["inputSchema"] = std::move(schema);
    return tool;
}

// Each name pushed here has an entry in kToolOps. A tool added here without one makes
// toolToEditorOp return empty for it. The push order is the order in which the tools are listed.
json buildToolCatalogue() {
    json tools = json::array();
    // An empty properties object together with additionalProperties false describes a tool that
    // takes no arguments at all.
    tools.push_back(makeToolDefinition("editor.status", "Read live Halvek Editor status and current renderer state.",
                                       json::object(), {}));
    tools.push_back(makeToolDefinition("scene.list_entities", "List entities in the currently open editor scene.",
                                       json::object(), {}));
    tools.push_back(makeToolDefinition("scene.create_entity", "Create an empty entity in the live scene.",
                                       {{"name", text1()}}, {"name"}));
    // Only entity_id is required, and it must be an integer of at least 1. Each of position,
    // rotation and scale is optional but must be exactly three numbers when given.
    tools.push_back(makeToolDefinition("scene.set_transform", "Set position, rotation and/or scale of a live entity.",
                                       {{"entity_id", integer({{"minimum", 1}})},
                                        {"position", vec3()},
                                        {"rotation", vec3()},
                                        {"scale", vec3()}},
                                       {"entity_id"}));
    tools.push_back(makeToolDefinition("scene.import_model", "Import GLTF/GLB/FBX/OBJ and add it to the live scene.",
                                       {{"path", text1()}}, {"path"}));
    // Every argument is optional. Resolution must lie in 3..257 inclusive, while frequency must be
    // strictly above 0, so 0 is refused.
    tools.push_back(makeToolDefinition("scene.create_terrain", "Create procedural terrain in the live scene.",
                                       {{"name", text()},
                                        {"size_x", number({{"minimum", 2}})},
                                        {"size_z", number({{"minimum", 2}})},
                                        {"resolution", integer({{"minimum", 3}, {"maximum", 257}})},
                                        {"height_scale", number({{"minimum", 0}})},
                                        {"frequency", number({{"exclusiveMinimum", 0}})},
                                        {"seed", integer({{"minimum", 0}})}},
                                       {}));
    // time_of_day accepts 0 through 24, both ends included. day_length_minutes must be strictly
    // positive.
    tools.push_back(makeToolDefinition("world.set", "Change sky/day-night settings in real time.",
                                       {{"time_of_day", number({{"minimum", 0}, {"maximum", 24}})},
                                        {"day_night", flag()},
                                        {"day_length_minutes", number({{"exclusiveMinimum", 0}})},
                                        {"sky_enabled", flag()}},
                                       {}));
    tools.push_back(makeToolDefinition("renderer.set_quality", "Change editor quality preset in real time.",
                                       {{"profile", choice({"Performance", "Balanced", "High", "Ultra"})}},
                                       {"profile"}));
    tools.push_back(makeToolDefinition("renderer.set_ray_tracing", "Change ray tracing live in the editor.",
                                       {{"enabled", flag()},
                                        {"mode", choice({"Auto", "Hardware", "Software GPU", "Software CPU"})},
                                        {"quality", choice({"Low", "Medium", "High", "Ultra"})},
                                        {"shadows", flag()},
                                        {"reflections", flag()},
                                        {"ao", flag()}},
                                       {}));
    // sharpness is bounded to 0..1 inclusive. Each mode and quality value must match one of its
    // listed strings exactly.
    tools.push_back(makeToolDefinition(
        "renderer.set_upscaling", "Change optional upscaling plugin live in the editor.",
        {{"enabled", flag()},
         {"mode", choice({"Auto", "AMD FSR 3.1", "NVIDIA DLSS"})},
         {"quality", choice({"Native AA", "Quality", "Balanced", "Performance", "Ultra Performance"})},
         {"sharpness", number({{"minimum", 0}, {"maximum", 1}})}},
        {}));
    tools.push_back(makeToolDefinition("scene.save", "Save the current editor scene.", json::object(), {}));
    return tools;
}

// This is a linear scan over the table. The comparison is exact and case-sensitive, so "World.set"
// returns an empty string.
std::string toolToEditorOp(const std::string& toolName) {
    for (const ToolOp& entry : kToolOps) {
        if (toolName == entry.tool) {
            return entry.op;
        }
    }
    return {};
}

} // namespace halvek::mcp

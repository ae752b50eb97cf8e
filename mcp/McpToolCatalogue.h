// The fixed list of tools that halvek-mcp offers, with the JSON Schema of each
// tool's arguments, and the map from a tool's name to the editor operation
// that carries it out.
#pragma once

#include "mcp/McpJson.h"

#include <string>
#include <vector>

namespace halvek::mcp {

// One tool definition: "name", "description" and "inputSchema".
json makeToolDefinition(std::string name, std::string description, json properties,
                        std::vector<std::string> required);

// The eleven tool definitions, built anew on every call.
json buildToolCatalogue();

// The editor operation of a tool ("world.set" -> "set_world"); empty when the
// name (compared exactly) is not one of ours.
std::string toolToEditorOp(const std::string& toolName);

} // namespace halvek::mcp

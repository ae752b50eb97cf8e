// Command-line options of halvek-mcp: project root, transport and HTTP port.
#pragma once

#include <cstdint>
#include <filesystem>

namespace halvek::mcp {

struct McpServerOptions {
    std::filesystem::path projectRoot;
    bool useHttp = false;
    std::uint16_t port = 8765;
};

// Reads HALVEK_PROJECT_ROOT, then "--project <dir>", "--http [port]" and
// "--stdio" (later ones win). Throws on an unreadable port text
// ("invalid stoi argument", "stoi argument out of range") or a failing path query.
McpServerOptions parseMcpOptions(int argc, const char* const* argv);

} // namespace halvek::mcp

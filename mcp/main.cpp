// Entry of halvek-mcp: options, the bridge folders, then one transport.
#include "mcp/McpHttpServer.h"
#include "mcp/McpOptions.h"
#include "mcp/McpStdioServer.h"

#include <exception>
#include <filesystem>
#include <iostream>

int main(int argc, char** argv) {
    try {
        const halvek::mcp::McpServerOptions options = halvek::mcp::parseMcpOptions(argc, argv);
        std::filesystem::create_directories(options.projectRoot / "runtime" / "mcp" / "inbox");
        std::filesystem::create_directories(options.projectRoot / "runtime" / "mcp" / "outbox");
        return options.useHttp ? halvek::mcp::runHttpServer(options) : halvek::mcp::runStdioServer(options);
    } catch (const std::exception& failure) {
        std::cerr << "[Halvek MCP] fatal: " << failure.what() << "\n" << std::flush;
        return 1;
    }
}

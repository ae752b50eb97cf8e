// Entry of halvek-mcp: options, the bridge folders, then one transport.
#include "mcp/McpHttpServer.h"
#include "mcp/McpOptions.h"
#include "mcp/McpStdioServer.h"
#include "engine/core/McpBridgeFolders.h"

#include <exception>
#include <filesystem>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    try {
        const halvek::mcp::McpServerOptions options = halvek::mcp::parseMcpOptions(argc, argv);
        const std::filesystem::path bridge = options.projectRoot / "runtime" / "mcp";
        halvek::createMcpBridgeFolders(bridge);
        // Tools that need no editor still work; every editor call fails with
        // this text until the rights are fixed.
        if (const std::string problem = halvek::mcpBridgeFolderProblem(bridge); !problem.empty())
            std::cerr << "[Halvek MCP] editor bridge off: " << problem << "\n" << std::flush;
        return options.useHttp ? halvek::mcp::runHttpServer(options) : halvek::mcp::runStdioServer(options);
    } catch (const std::exception& failure) {
        std::cerr << "[Halvek MCP] fatal: " << failure.what() << "\n" << std::flush;
        return 1;
    }
}

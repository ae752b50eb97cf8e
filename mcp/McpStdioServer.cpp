// Line framing of the standard-stream transport.
#include "mcp/McpStdioServer.h"

#include "mcp/McpReply.h"

#include <iostream>
#include <string>

namespace halvek::mcp {

int runStdioServer(const McpServerOptions& options) {
    std::ios::sync_with_stdio(false);
    return runStdioServer(options, std::cin, std::cout, std::cerr);
}

int runStdioServer(const McpServerOptions& options, std::istream& in, std::ostream& out, std::ostream& log,
                   std::size_t maxAnswerBytes) {
    log << "[Halvek MCP] stdio ready | project=" << options.projectRoot.string() << "\n" << std::flush;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) {
            continue;
        }
        // A failure becomes one answer line carrying the id of the message
        // that failed, when that id could be read.
        std::size_t answerBytes = 0;
        {
            const McpReply reply = replyToJsonRpc(options.projectRoot, line, maxAnswerBytes);
            if (reply.kind != McpReply::Kind::Nothing) {
                out << reply.text << '\n' << std::flush;
            }
            answerBytes = reply.text.size();
        }
        releaseAnswerMemory(answerBytes);
    }
    return 0;
}

} // namespace halvek::mcp

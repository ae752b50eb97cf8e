// Line framing of the standard-stream transport.
#include "mcp/McpStdioServer.h"

#include "mcp/McpDispatcher.h"

#include <iostream>
#include <string>

namespace halvek::mcp {

namespace {

// The answer to one input line: nothing, one response, or a batch's array.
// A failure anywhere becomes one parse-error answer that carries the id of
// the message that failed, when that id could be read.
std::optional<json> answerLine(const std::filesystem::path& projectRoot, const std::string& line) {
    json id = nullptr;
    try {
        const json message = parseJsonText(line);
        if (!message.is_array()) {
            id = requestIdOf(message);
            return dispatchJsonRpc(projectRoot, message);
        }
        json answers = json::array();
        for (const json& element : message) {
            id = requestIdOf(element);
            if (std::optional<json> answer = dispatchJsonRpc(projectRoot, element)) {
                answers.push_back(std::move(*answer));
            }
        }
        if (answers.empty()) {
            return std::nullopt;
        }
        return answers;
    } catch (const std::exception& failure) {
        return makeParseErrorAnswer(id, failure.what());
    }
}

} // namespace

int runStdioServer(const McpServerOptions& options) {
    std::ios::sync_with_stdio(false);
    return runStdioServer(options, std::cin, std::cout, std::cerr);
}

int runStdioServer(const McpServerOptions& options, std::istream& in, std::ostream& out, std::ostream& log) {
    log << "[Halvek MCP] stdio ready | project=" << options.projectRoot.string() << "\n" << std::flush;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) {
            continue;
        }
        if (std::optional<json> answer = answerLine(options.projectRoot, line)) {
            out << writeJsonCompact(*answer) << "\n" << std::flush;
        }
    }
    return 0;
}

} // namespace halvek::mcp

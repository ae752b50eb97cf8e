// The standard-stream transport: one JSON-RPC message or batch per input
// line, one compact JSON answer line per answered input line, never longer
// than the answer bound (plus its line end).
#pragma once

#include "mcp/McpJson.h"
#include "mcp/McpOptions.h"

#include <cstddef>
#include <iosfwd>

namespace halvek::mcp {

// Serves standard input and output; 0 at the end of the input.
int runStdioServer(const McpServerOptions& options);

// The same over the given streams (`log` takes the ready line).
int runStdioServer(const McpServerOptions& options, std::istream& in, std::ostream& out, std::ostream& log,
                   std::size_t maxAnswerBytes = kMaxMcpAnswerBytes);

} // namespace halvek::mcp

// Fuzz entry for the HTTP transport's request reader and router. The input
// arrives in pieces the way a connection delivers it (the first byte sets the
// piece size), HttpRequestBuffer collects it until it says stop, and the
// answer is built. Neither step documents an exception: anything thrown
// aborts, and so does a buffer past its cap, a body longer than announced or
// an answer whose Content-Length does not match its body. The project root is
// a plain file, so a tool call fails at once with its answer instead of
// waiting for an editor.
#include "mcp/McpHttpServer.h"
#include "tests/support/FuzzInputFile.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace {

const std::filesystem::path& projectRoot() {
    static const std::filesystem::path root = [] {
        const std::uint8_t text[] = "not a folder";
        return halvek::test::writeFuzzInput("project-root", text, sizeof text - 1);
    }();
    return root;
}

void check(bool ok) {
    if (!ok) std::abort();
}

// The answer must be a whole HTTP message whose Content-Length is its body's.
void checkAnswer(std::string_view answer) {
    check(answer.rfind("HTTP/1.1 ", 0) == 0);
    const std::size_t headEnd = answer.find("\r\n\r\n");
    check(headEnd != std::string_view::npos);
    const std::string length = halvek::mcp::findHttpHeader(answer.substr(0, headEnd), "content-length");
    check(!length.empty() && std::to_string(answer.size() - headEnd - 4) == length);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t piece = data[0] == 0 ? halvek::mcp::kHttpChunkSize : data[0];
    std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    try {
        halvek::mcp::HttpRequestBuffer request;
        while (!input.empty()) {
            const std::string_view chunk = input.substr(0, piece);
            input.remove_prefix(chunk.size());
            if (request.append(chunk)) break;
        }
        check(request.bytes().size() < halvek::mcp::kHttpBufferCap + piece);
        check(request.body().size() <= request.bodyLength());
        checkAnswer(halvek::mcp::answerHttpRequest(request, projectRoot(), 8765));
    } catch (...) {
        std::abort();
    }
    return 0;
}

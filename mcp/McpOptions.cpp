// Option reading of halvek-mcp.
#include "mcp/McpOptions.h"

#include "engine/core/NumberParse.h"

#include <cstdlib>
#include <string>

namespace halvek::mcp {

namespace fs = std::filesystem;

namespace {

// An empty argument gives an empty path rather than being made absolute.
fs::path absoluteOrEmpty(const std::string& text) {
    if (text.empty()) {
        return {};
    }
    return fs::absolute(fs::path(text));
}

} // namespace

McpServerOptions parseMcpOptions(int argc, const char* const* argv) {
    McpServerOptions options;
    const char* fromEnvironment = std::getenv("HALVEK_PROJECT_ROOT");
    // A variable that is set but empty counts as unset, so the current directory is used.
    if (fromEnvironment != nullptr && fromEnvironment[0] != '\0') {
        options.projectRoot = absoluteOrEmpty(fromEnvironment);
    } else {
        options.projectRoot = fs::current_path();
    }

    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool hasNext = i + 1 < argc;
        if (argument == "--project") {
            // A trailing "--project" with no directory after it is ignored and the earlier root
            // stays.
            if (hasNext) {
                options.projectRoot = absoluteOrEmpty(argv[++i]);
            }
        } else if (argument == "--http") {
            options.useHttp = true;
            if (hasNext) {
                const std::string next = argv[i + 1];
                // The next word is taken as the port unless it starts with "--". So "--http
                // --stdio" keeps port 8765. The port keeps the low 16 bits of the parsed value:
                // 70000 becomes 4464 and -1 becomes 65535.
                if (next.size() < 2 || next.rfind("--", 0) != 0) {
                    ++i;
                    const int value = halvek::num::toInt(next);
                    options.port = static_cast<std::uint16_t>(static_cast<unsigned int>(value) & 0xFFFFu);
                }
            }
        } else if (argument == "--stdio") {
            options.useHttp = false;
        }
    }
    return options;
}

} // namespace halvek::mcp

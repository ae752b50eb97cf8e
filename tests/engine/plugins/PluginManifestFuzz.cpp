// Fuzz entry for the plugin manifest parser: the input is a "plugin.halvek"
// file. The parser documents no failure, so anything thrown aborts; every key
// and value must come out trimmed, and no key may hold an "=" or start a
// comment.
#include "engine/plugins/PluginManifest.h"
#include "tests/support/FuzzInputFile.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool trimmed(const std::string& text) { return text.empty() || (!isBlank(text.front()) && !isBlank(text.back())); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const halvek::PluginManifest manifest =
            halvek::parsePluginManifest(halvek::test::writeFuzzInput("plugin.halvek", data, size));
        for (const auto& [key, value] : manifest) {
            check(trimmed(key) && trimmed(value));
            check(key.find('=') == std::string::npos && key.find('\n') == std::string::npos);
            check(key.empty() || key.front() != '#');
            check(value.find('\n') == std::string::npos);
            check(halvek::manifestValue(manifest, key) == value);
            (void)halvek::parseBool(value, false);
        }
    } catch (...) {
        std::abort();
    }
    return 0;
}

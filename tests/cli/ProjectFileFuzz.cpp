// Fuzz entry for halvek-cli's project file reader: the input is a project
// file. Only the documented std::runtime_error ("Invalid project header: ",
// "Cannot open project: ") may come out; anything else aborts. Entries must
// hold no line break and keys no "=", and their JSON text (as `project info
// --json` writes it) must hold no raw control byte.
#include "cli/JsonText.h"
#include "cli/ProjectFile.h"
#include "tests/support/FuzzInputFile.h"

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

bool hasControlByte(const std::string& text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20) return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = halvek::test::writeFuzzInput("project.fwproj", data, size).string();
    halvek::cli::ProjectFile project;
    try {
        project = halvek::cli::loadProject(path);
    } catch (const std::runtime_error& e) {
        check(std::string_view(e.what()) == "Invalid project header: " + path);
        return 0;
    } catch (...) {
        std::abort();
    }
    try {
        for (const auto& [key, value] : project) {
            check(key.find('=') == std::string::npos && key.find('\n') == std::string::npos);
            check(value.find('\n') == std::string::npos);
            check(!hasControlByte(halvek::cli::jsonEscape(key)) && !hasControlByte(halvek::cli::jsonEscape(value)));
        }
    } catch (...) {
        std::abort();
    }
    return 0;
}

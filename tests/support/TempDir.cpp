// A temporary folder that lives as long as the object, and small file helpers.
#include "tests/support/TempDir.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>

namespace halvek::test {

TempDir::TempDir() {
    // mkdtemp overwrites the six trailing X's in place and creates the folder; pattern.data()
    // gives the writable buffer it needs.
    std::string pattern = (std::filesystem::temp_directory_path() / "halvek-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing; a folder that is already gone is
    // ignored.
    std::filesystem::remove_all(path_, ec);
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    // A bare file name has no parent path, so nothing is created for it.
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path.string());
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

CommandResult runCommand(const std::string& command, bool mergeStderr) {
    CommandResult result;
    const std::string full = mergeStderr ? command + " 2>&1" : command;
    FILE* pipe = popen(full.c_str(), "r");
    // When popen fails, the result keeps exitCode -1 and empty output.
    if (!pipe) return result;
    std::array<char, 4096> buf{};
    std::size_t n = 0;
    while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) result.output.append(buf.data(), n);
    const int status = pclose(pipe);
    // pclose returns a wait status; a command ended by a signal reports exitCode -1.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

} // namespace halvek::test

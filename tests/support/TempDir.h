// A temporary folder that lives as long as the object, and small file helpers.
#pragma once

#include <filesystem>
#include <string>

namespace halvek::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Writes bytes to a file, creating parent folders.
void writeFile(const std::filesystem::path& path, const std::string& bytes);
// Reads a whole file; throws std::runtime_error when it cannot be opened.
std::string readFile(const std::filesystem::path& path);

// Runs a command through the shell and returns its exit status and output
// (stdout, and stderr when mergeStderr). For tests that drive built programs.
struct CommandResult {
    int exitCode = -1;
    std::string output;
};
CommandResult runCommand(const std::string& command, bool mergeStderr = false);

} // namespace halvek::test

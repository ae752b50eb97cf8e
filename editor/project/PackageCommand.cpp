// Building and running the packaging command.
#include "editor/project/PackageCommand.h"

#include <cstdlib>

#include "engine/core/FileReplace.h"
#include "platform/process/ChildProcess.h"

#ifndef HALVEK_PACKAGE_DEFAULT_SOURCE_DIR
// Used only when HALVEK_PACKAGE_SOURCE_DIR is unset or empty, and a build may define its own
// default before this point.
#define HALVEK_PACKAGE_DEFAULT_SOURCE_DIR "."
#endif

namespace halvek {

// The whole text goes inside one pair of single quotes, so bash expands nothing in it. For example
// it's becomes 'it'"'"'s', and empty text gives '', which is still one empty word.
std::string shellSingleQuote(std::string_view text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') {
            // Bash has no escape inside single quotes, so this closes the quote, adds the quote
            // character inside double quotes, then reopens.
            quoted += "'\"'\"'";
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}

std::string packagePluginList(bool includeFsr, bool includeDlss) {
    std::string list;
    if (includeFsr) list += "amd.fsr31";
    // The comma appears only when both plugins are chosen. With neither chosen the list is empty
    // and is passed as ''.
    if (includeFsr && includeDlss) list += ',';
    if (includeDlss) list += "nvidia.dlss";
    return list;
}

// The steps are joined by &&, so a failing cd, build or packaging step stops the chain. The
// SUCCESS line is printed only after every step exited 0.
std::string packageBashCommand(const PackageJob& job) {
    std::string command = "cd " + shellSingleQuote(job.sourceFolder) +
                          " && echo '[Editor Package] START' && ./scripts/build-windows-from-wsl.sh Release"
                          " && python3 scripts/package-ferrowind-windows.py --output " +
                          shellSingleQuote(job.targetFolder) + " --plugins " + shellSingleQuote(job.plugins);
    if (!job.makeZip) command += " --no-zip";
    command += " && echo '[Editor Package] SUCCESS'";
    return command;
}

std::filesystem::path packageSourceFolder() {
    const char* folder = std::getenv("HALVEK_PACKAGE_SOURCE_DIR");
    return (folder != nullptr && folder[0] != '\0') ? folder : HALVEK_PACKAGE_DEFAULT_SOURCE_DIR;
}

std::filesystem::path packageLogFile(const std::filesystem::path& engineRoot) {
    const char* file = std::getenv("HALVEK_PACKAGE_LOG");
    if (file != nullptr && file[0] != '\0') return file;
    return engineRoot / "runtime" / "package" / "package.log";
}

int runPackageCommand(const PackageJob& job) {
    // A new log file in place of the old one, never opened through a link
    // someone planted under its name. Close-on-exec: only the build gets the
    // log (through its file actions), never another program started meanwhile.
    OpenReplacement log = replaceWithOpenFile(job.logPath, 0644);
    if (!log.fd.valid()) return platform::kCommandNotStartedExitCode;

    platform::ChildProcessOptions child;
    child.arguments = {"bash", "-lc", packageBashCommand(job)};
    child.stdoutFd = log.fd.get();
    child.stderrFd = log.fd.get();
    pid_t pid = 0;
    const int error = platform::spawnChildProcess(child, pid);
    // The parent drops its hold on the log before waiting, and on the spawn-error path too.
    log.fd = FileDescriptor();
    if (error != 0) return platform::kCommandNotStartedExitCode;
    const int code = platform::waitForChildProcess(pid);
    return code < 0 ? platform::kCommandNotStartedExitCode : code;
}

void runEditorPackageBuild(const PackageJob& job, std::atomic<bool>& running, std::atomic<bool>& finished,
                           std::atomic<std::int32_t>& exitCode) {
    const int code = runPackageCommand(job);
    // The values are stored in this order so that a reader who sees finished set also sees the
    // final exit code.
    exitCode.exchange(code);
    running.exchange(false);
    finished.exchange(true);
}

} // namespace halvek

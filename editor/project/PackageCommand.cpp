// Building and running the packaging command.
#include "editor/project/PackageCommand.h"

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

#include "platform/process/ChildProcess.h"

#ifndef HALVEK_PACKAGE_DEFAULT_SOURCE_DIR
#define HALVEK_PACKAGE_DEFAULT_SOURCE_DIR "."
#endif

namespace halvek {

std::string shellSingleQuote(std::string_view text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') {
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
    if (includeFsr && includeDlss) list += ',';
    if (includeDlss) list += "nvidia.dlss";
    return list;
}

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
    // Close-on-exec: only the build gets the log (through its file actions),
    // never another program started meanwhile.
    int log = -1;
    do {
        log = ::open(job.logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    } while (log < 0 && errno == EINTR);
    if (log < 0) return platform::kCommandNotStartedExitCode;

    platform::ChildProcessOptions child;
    child.arguments = {"bash", "-lc", packageBashCommand(job)};
    child.stdoutFd = log;
    child.stderrFd = log;
    pid_t pid = 0;
    const int error = platform::spawnChildProcess(child, pid);
    ::close(log);
    if (error != 0) return platform::kCommandNotStartedExitCode;
    const int code = platform::waitForChildProcess(pid);
    return code < 0 ? platform::kCommandNotStartedExitCode : code;
}

void runEditorPackageBuild(const PackageJob& job, std::atomic<bool>& running, std::atomic<bool>& finished,
                           std::atomic<std::int32_t>& exitCode) {
    const int code = runPackageCommand(job);
    exitCode.exchange(code);
    running.exchange(false);
    finished.exchange(true);
}

} // namespace halvek

// Starting and ending the built editor in a test.
#include "tests/support/EditorProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "tests/support/TempDir.h"

namespace halvek::test {

namespace {
using Clock = std::chrono::steady_clock;
constexpr auto kPollStep = std::chrono::milliseconds(100);
constexpr double kTermSeconds = 10.0;  // what SIGTERM gets before SIGKILL
} // namespace

EditorProcess::EditorProcess(const std::filesystem::path& folder, const std::string& args,
                             const std::string& launcher) {
    const std::string dir = folder.string();
    const std::string log = (folder / "editor.log").string();
    const std::string command = "exec " + launcher + " ./halvek-editor " + args;
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ != 0) return;
    // The child: a process group of its own, ended with the test process.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    if (chdir(dir.c_str()) != 0) _exit(127);
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) _exit(127);
    dup2(out, 1);
    dup2(out, 2);
    close(out);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
}

EditorProcess::~EditorProcess() { end(); }

std::string EditorProcess::waitForWindow(int seconds) {
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (started() && Clock::now() < deadline) {
        if (waitForExit(0.0)) return {};
        const CommandResult found =
            // Both conditions: on its own, xdotool takes a window meeting either.
            runCommand("xdotool search --all --pid " + std::to_string(pid_) +
                       " --name 'Ferrowind [|] .* [|] EDIT [|]' 2>/dev/null | head -1");
        const std::string id = found.output.substr(0, found.output.find('\n'));
        if (!id.empty()) return id;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return {};
}

bool EditorProcess::waitForExit(double seconds) {
    if (exitCode_) return true;
    if (!started()) return false;
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return true;
        }
        if (done < 0 || Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(kPollStep);
    }
}

void EditorProcess::end() {
    if (!started()) return;
    if (exitCode_) return;
    // The group goes while its leader is not yet reaped, so its id is still ours.
    kill(-pid_, SIGTERM);
    if (waitForExit(kTermSeconds)) return;
    kill(-pid_, SIGKILL);
    waitForExit(kTermSeconds);
}

void EditorProcess::sendSignal(int number) {
    if (started() && !exitCode_) kill(-pid_, number);
}

} // namespace halvek::test

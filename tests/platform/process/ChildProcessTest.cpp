// Child programs started from an argument vector: exit codes as a shell
// reports them, redirection, and a process group of their own.
#include "platform/process/ChildProcess.h"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/TempDir.h"

namespace halvek::platform {
namespace {

int run(std::vector<std::string> arguments, int stdoutFd = -1) {
    ChildProcessOptions options;
    options.arguments = std::move(arguments);
    options.stdoutFd = stdoutFd;
    options.stderrFd = stdoutFd;
    pid_t pid = 0;
    const int error = spawnChildProcess(options, pid);
    if (error != 0) return -1000 - error;
    return waitForChildProcess(pid);
}

TEST(ChildProcess, ExitCodesAreWhatAShellReports) {
    struct Case {
        const char* script;
        int code;
    };
    const Case cases[] = {
        {"exit 0", 0},
        {"exit 1", 1},
        {"exit 3", 3},
        {"exit 255", 255},
        {"kill -KILL $$", 128 + SIGKILL},
        {"kill -TERM $$", 128 + SIGTERM},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run({"/bin/sh", "-c", c.script}), c.code) << c.script;
    }
    // Raw wait statuses never leak through.
    EXPECT_EQ(exitCodeFromWaitStatus(1 << 8), 1);
    EXPECT_EQ(exitCodeFromWaitStatus(SIGKILL), 128 + SIGKILL);
}

TEST(ChildProcess, MissingProgramIsReportedAtStart) {
    EXPECT_EQ(run({"/no/such/program"}), -1000 - ENOENT);
    EXPECT_EQ(run({"no-such-program-on-path"}), -1000 - ENOENT);
    EXPECT_EQ(run({}), -1000 - EINVAL);
}

TEST(ChildProcess, ArgumentsAreNotParsedAndOutputIsRedirected) {
    test::TempDir dir;
    const auto file = dir / "out.log";
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    // The group of the child is its own; stdin is /dev/null.
    EXPECT_EQ(run({"/bin/sh", "-c", "printf '%s|' \"$1\" \"$(ps -o pgid= -p $$ | tr -d ' ')\" $$; cat; echo err >&2",
                   "sh", "$(touch canary) ; `x` 'q' \"d\""},
                  fd),
              0);
    ::close(fd);
    const std::string out = test::readFile(file);
    EXPECT_EQ(out.substr(0, out.find('|') + 1), "$(touch canary) ; `x` 'q' \"d\"|");
    // pgid equals the child's own pid.
    const std::string rest = out.substr(out.find('|') + 1);
    const std::string pgid = rest.substr(0, rest.find('|'));
    const std::string pid = rest.substr(rest.find('|') + 1, rest.find('|', rest.find('|') + 1) - rest.find('|') - 1);
    EXPECT_EQ(pgid, pid) << out;
    EXPECT_TRUE(out.ends_with("err\n")) << out;
    EXPECT_FALSE(std::filesystem::exists("canary"));
}

// Descriptors the parent left inheritable are closed in the child; the three
// standard ones stay, also when the caller hands in descriptors of its own.
TEST(ChildProcess, OnlyTheStandardDescriptorsReachTheChild) {
    test::TempDir dir;
    int leaked[2];
    ASSERT_EQ(::pipe(leaked), 0);  // no O_CLOEXEC: a plain fork would pass both on
    const int out = ::open((dir / "fds.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(out, 0);
    const std::string script = "for fd in 0 1 2 " + std::to_string(leaked[0]) + " " + std::to_string(leaked[1]) +
                               " " + std::to_string(out) + "; do [ -e /proc/self/fd/$fd ] && printf '%s ' $fd; done; exit 0";
    EXPECT_EQ(run({"/bin/sh", "-c", script}, out), 0);
    ::close(out);
    ::close(leaked[0]);
    ::close(leaked[1]);
    EXPECT_EQ(test::readFile(dir / "fds.log"), "0 1 2 ");
}

} // namespace
} // namespace halvek::platform

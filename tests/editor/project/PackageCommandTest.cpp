// The packaging command's quoting and assembly, checked against a real bash.
#include "editor/project/PackageCommand.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/process/ChildProcess.h"
#include "tests/support/TestPaths.h"

namespace halvek {
namespace {

// What bash prints for `set -- <word>; printf '%s|%s' "$#" "$1"`.
std::string bashWords(const std::string& word) {
    // O_CLOEXEC keeps both ends from being inherited under their own numbers through exec, so the
    // bash child gets the write end only as the stdout that the options ask for.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return "pipe failed";
    platform::ChildProcessOptions child;
    // The word is pasted after `set --` unquoted, so bash splits and expands it just as it would
    // in the real command line. `$#` counts the resulting words and `$1` shows the first, so the
    // quoted form of it's prints "1|it's".
    child.arguments = {"bash", "-c", "set -- " + word + "; printf '%s|%s' \"$#\" \"$1\""};
    child.stdoutFd = fds[1];
    pid_t pid = 0;
    const int error = platform::spawnChildProcess(child, pid);
    ::close(fds[1]);
    std::string out;
    char buffer[256];
    ssize_t n = 0;
    // Reads until end of file or a real error, retrying on EINTR. The loop is skipped entirely
    // when spawning failed, since no writer will ever close.
    while (error == 0 && ((n = ::read(fds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))) {
        if (n > 0) out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    if (error != 0) return "spawn failed";
    // A nonzero bash exit fails the test, but the output is still returned so the word check can
    // report what bash printed.
    EXPECT_EQ(platform::waitForChildProcess(pid), 0);
    return out;
}

TEST(ShellSingleQuote, EveryTextIsOneWordWithItsExactBytes) {
    struct Case {
        std::string text;
        std::string quoted;
    };
    // The cases are: empty text, embedded single quotes, command substitution, double quotes,
    // backticks with backslash, variables and globs, and a raw newline. Each must stay one word
    // with unchanged bytes.
    const Case cases[] = {
        {"", "''"},
        {"it's", "'it'\"'\"'s'"},
        {"'", "''\"'\"''"},
        {"$(x)", "'$(x)'"},
        {"a\"b", "'a\"b'"},
        {"`id` ; \\ $HOME *", "'`id` ; \\ $HOME *'"},
        {"line\nbreak", "'line\nbreak'"},
    };
    for (const Case& c : cases) {
        const std::string quoted = shellSingleQuote(c.text);
        EXPECT_EQ(quoted, c.quoted) << c.text;
        // "1|" followed by the text proves bash saw exactly one word with identical bytes. For
        // empty text this works only because `''` still counts as a word.
        EXPECT_EQ(bashWords(quoted), "1|" + c.text) << c.text;
    }
}

TEST(PackageCommand, PluginListAndOptions) {
    // The AMD entry always comes first, joined by a bare comma; with no plugins the list is the
    // empty string.
    EXPECT_EQ(packagePluginList(true, true), "amd.fsr31,nvidia.dlss");
    EXPECT_EQ(packagePluginList(true, false), "amd.fsr31");
    EXPECT_EQ(packagePluginList(false, true), "nvidia.dlss");
    EXPECT_EQ(packagePluginList(false, false), "");

    PackageJob job;
    // The apostrophe in the source folder checks that the `cd` target goes through the same
    // quoting.
    job.sourceFolder = "/src/it's";
    job.targetFolder = "/out";
    job.plugins = "";
    job.makeZip = true;
    // An empty plugin list is still passed as an explicit empty argument `''`, not dropped.
    EXPECT_EQ(packageBashCommand(job),
              "cd '/src/it'\"'\"'s' && echo '[Editor Package] START' && ./scripts/build-windows-from-wsl.sh Release"
              " && python3 scripts/package-ferrowind-windows.py --output '/out' --plugins ''"
              " && echo '[Editor Package] SUCCESS'");
    job.makeZip = false;
    // Turning the zip off appends `--no-zip` right after the plugin argument and before the
    // success echo.
    EXPECT_NE(packageBashCommand(job).find("--plugins '' --no-zip && echo"), std::string::npos);
}

TEST(PackageCommand, SettingsComeFromTheEnvironment) {
    ::unsetenv("HALVEK_PACKAGE_LOG");
    // With the variable unset, the log sits under the given root at runtime/package/package.log.
    EXPECT_EQ(packageLogFile("/root"), std::filesystem::path("/root/runtime/package/package.log"));
    ::setenv("HALVEK_PACKAGE_LOG", "/tmp/other.log", 1);
    // A set variable replaces the whole path; it is not joined to the root.
    EXPECT_EQ(packageLogFile("/root"), std::filesystem::path("/tmp/other.log"));
    ::unsetenv("HALVEK_PACKAGE_LOG");
    ::setenv("HALVEK_PACKAGE_SOURCE_DIR", "/elsewhere", 1);
    EXPECT_EQ(packageSourceFolder(), std::filesystem::path("/elsewhere"));
    ::unsetenv("HALVEK_PACKAGE_SOURCE_DIR");
    // Without the variable, the source folder falls back to the test build's source directory.
    EXPECT_EQ(packageSourceFolder(), std::filesystem::path(halvek::test::sourceDir()));
}

} // namespace
} // namespace halvek

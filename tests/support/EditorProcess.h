// The built editor started by a test in a packaged folder, and ended with its
// whole process group when the test is done, whether it passed or not (and,
// should the test process itself be killed, by the kernel).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace halvek::test {

class EditorProcess {
public:
    // Starts `folder`/halvek-editor with `folder` as the working directory,
    // its output in `folder`/editor.log, SDL's dummy audio and `args`; run by
    // `launcher` when one is given (a command line that ends with the
    // program it runs, such as "stdbuf -oL" for a log written a line at a
    // time).
    explicit EditorProcess(const std::filesystem::path& folder, const std::string& args = "",
                           const std::string& launcher = "");
    ~EditorProcess();
    EditorProcess(const EditorProcess&) = delete;
    EditorProcess& operator=(const EditorProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // The X window of the editor once its title says it draws frames ("EDIT"),
    // waited for up to `seconds`; empty when none came or the editor ended.
    std::string waitForWindow(int seconds = 240);
    // Whether the editor has ended, waited for up to `seconds`; its exit code
    // (128 + the signal when a signal ended it) in exitCode() then.
    bool waitForExit(double seconds);
    std::optional<int> exitCode() const { return exitCode_; }
    // SIGTERM to the group, SIGKILL to what is left after a few seconds.
    void end();
    // `number` to the group, as a closed terminal sends SIGHUP.
    void sendSignal(int number);

private:
    pid_t pid_ = -1;
    std::optional<int> exitCode_;
};

} // namespace halvek::test

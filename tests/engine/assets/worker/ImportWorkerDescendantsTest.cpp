// Where workers run without the system call filter, a worker may start
// processes; whatever it starts, in whatever process group or session it
// puts itself, ends with the editor when the editor is killed. A child
// process plays the editor; this process is the subreaper that whatever
// escapes comes to, so that it is seen and ended.
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/assets/worker/ImportWorkers.h"
#include "tests/support/TempDir.h"

namespace halvek {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The longest a wait below takes: generous for a loaded machine, and only
// a failing test waits it out. Processes killed end within kMostToEnd, which
// is shorter so that every case failing still fits the test's own timeout.
constexpr auto kMost = 60s;
constexpr auto kMostToEnd = 30s;

template <typename Condition> bool eventually(Condition done) {
    const auto until = std::chrono::steady_clock::now() + kMost;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// A process's state and parent from /proc: 0 and -1 once it is gone.
struct ProcessState {
    char state = 0;
    pid_t parent = -1;
};
ProcessState stateOf(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(file, text);
    ProcessState found;
    const std::size_t name = text.rfind(')');
    if (name == std::string::npos) return found;
    long parent = -1;
    if (std::sscanf(text.c_str() + name + 1, " %c %ld", &found.state, &parent) != 2) return {};
    found.parent = static_cast<pid_t>(parent);
    return found;
}

bool running(pid_t pid) {
    const char state = stateOf(pid).state;
    return state != 0 && state != 'Z' && state != 'X';
}

// The pid of every process /proc lists now.
std::vector<pid_t> everyProcess() {
    std::vector<pid_t> pids;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        char* end = nullptr;
        const long pid = std::strtol(name.c_str(), &end, 10);
        if (pid > 0 && *end == '\0') pids.push_back(static_cast<pid_t>(pid));
    }
    return pids;
}

// Every process whose parent, or its parent's parent and so on, is `ancestor`.
std::vector<pid_t> descendantsOf(pid_t ancestor) {
    std::unordered_multimap<pid_t, pid_t> children;
    for (const pid_t pid : everyProcess()) {
        const ProcessState found = stateOf(pid);
        if (found.parent > 0) children.emplace(found.parent, pid);
    }
    std::vector<pid_t> below;
    std::vector<pid_t> next{ancestor};
    while (!next.empty()) {
        const pid_t parent = next.back();
        next.pop_back();
        const auto [from, to] = children.equal_range(parent);
        for (auto it = from; it != to; ++it) {
            below.push_back(it->second);
            next.push_back(it->second);
        }
    }
    return below;
}

// The stand-in worker's log: "first" and "second" and their pids.
std::map<std::string, pid_t> logged(const fs::path& log) {
    std::map<std::string, pid_t> pids;
    std::ifstream in(log);
    std::string what;
    for (long pid = 0; in >> what >> pid;) pids[what] = static_cast<pid_t>(pid);
    return pids;
}

// Kills every child of this process and reaps them, until none is left.
void endAllChildren() {
    for (;;) {
        for (const pid_t pid : everyProcess())
            if (stateOf(pid).parent == ::getpid()) ::kill(pid, SIGKILL);
        if (::waitpid(-1, nullptr, 0) < 0 && errno == ECHILD) return;
    }
}

// Each case's editor asks for one import of the stand-in worker program,
// which forks the real launcher and runs the real worker's start. It is
// killed once the worker's processes are all started; the worker, what it
// started and the launcher must all end.
TEST(ImportWorkerDescendants, EndWithAKilledEditorWhateverSessionTheyJoin) {
    const fs::path program = fs::read_symlink("/proc/self/exe").parent_path() / "import-worker-straying";
    ASSERT_TRUE(fs::exists(program)) << program;
    const struct {
        const char* what;
        const char* form;       // the stand-in's: "orphaned" or "parented"
        bool launcherAsked;     // the settings' `launcher`
        bool launcherReady;     // asked for once the launcher is ready
        bool socketHeld;        // a process the editor forked holds its end of the launcher's socket
    } cases[] = {
        {"an orphan in a session of its own", "orphaned", true, true, false},
        {"a grandchild in a session of its own, its parent still running", "parented", true, true, false},
        {"an orphan of a worker asked for before the launcher was ready", "orphaned", true, false, false},
        {"an orphan of a worker where the launcher was not asked for", "orphaned", false, false, false},
        {"an orphan, the editor's end of the launcher's socket still held", "orphaned", true, true, true},
    };
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const fs::path log = dir / (std::string(c.form) + ".log");
        int told[2] = {-1, -1};
        ASSERT_EQ(::pipe2(told, O_CLOEXEC), 0);
        const pid_t editor = ::fork();
        ASSERT_GE(editor, 0);
        if (editor == 0) {
            ::close(told[0]);
            ImportWorkers workers;
            workers.settings.program = program;
            workers.settings.workersFiltered = false;
            workers.settings.launcher = c.launcherAsked;
            if (c.launcherReady) {
                workers.standBy();
                while (!workers.launcherReady()) ::usleep(5'000);
            }
            // A process the editor forked (never exec'ed) keeps a copy of
            // everything the editor held: the launcher's request socket
            // then never reads as closed, and only the editor's death tells.
            pid_t holder = 0;
            if (c.socketHeld && (holder = ::fork()) == 0) {
                for (;;) ::pause();
            }
            [[maybe_unused]] const ssize_t wrote = ::write(told[1], &holder, sizeof holder);
            workers.request(ImportJobKind::Mesh, log.string());
            for (;;) ::pause();
        }
        ::close(told[1]);
        pid_t holder = -1;
        pollfd said{told[0], POLLIN, 0};
        const bool heard = ::poll(&said, 1, static_cast<int>(std::chrono::milliseconds(kMost).count())) == 1 &&
                           ::read(told[0], &holder, sizeof holder) == static_cast<ssize_t>(sizeof holder);
        ::close(told[0]);
        EXPECT_TRUE(heard) << "the editor never had its launcher ready";

        // Both processes started; an orphan once its parent has ended.
        std::map<std::string, pid_t> started;
        const bool allStarted = heard && eventually([&] {
                                    started = logged(log);
                                    return started.size() == 2 &&
                                           (std::string(c.form) != "orphaned" || !running(started["first"]));
                                });
        EXPECT_TRUE(allStarted) << "the worker's processes did not start";
        if (allStarted) {
            // Everything below the editor now (the launcher, the worker and
            // what it started), and what the worker started wherever it is.
            std::vector<pid_t> watched = descendantsOf(editor);
            watched.push_back(started["second"]);
            if (std::string(c.form) != "orphaned") watched.push_back(started["first"]);
            std::vector<pollfd> ends;
            std::vector<pid_t> endsOf;
            for (const pid_t pid : watched) {
                if (pid == holder || !running(pid)) continue;
                const int process = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u));
                if (process < 0) continue;
                ends.push_back(pollfd{process, POLLIN, 0});
                endsOf.push_back(pid);
            }
            ::kill(editor, SIGKILL);
            EXPECT_EQ(::waitpid(editor, nullptr, 0), editor);
            // Each pidfd reads once its process has ended.
            using Clock = std::chrono::steady_clock;
            const auto until = Clock::now() + kMostToEnd;
            std::size_t ended = 0;
            while (ended < ends.size() && Clock::now() < until) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
                const int most = static_cast<int>(std::max<long>(left.count(), 1));
                if (::poll(ends.data(), ends.size(), most) < 0 && errno != EINTR) break;
                ended = 0;
                for (pollfd& end : ends) ended += (end.revents & POLLIN) != 0 ? 1 : 0;
            }
            for (std::size_t i = 0; i < ends.size(); ++i) {
                EXPECT_NE(ends[i].revents & POLLIN, 0)
                    << "process " << endsOf[i] << " outlived the editor, in session " << ::getsid(endsOf[i]);
                ::close(ends[i].fd);
            }
        } else {
            ::kill(editor, SIGKILL);
        }
        endAllChildren();
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

} // namespace
} // namespace halvek

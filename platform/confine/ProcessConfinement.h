// Confining a process that reads bytes from outside (a model, an image) to
// the one job it was given, before it reads any of them: it can gain no
// privileges (no_new_privs); Landlock lets it read only the files and folders
// it was granted, write or create nothing by name, and bind or connect no TCP
// port; a seccomp filter lets through only the system calls a parser needs
// and ends the process on the calls only an intruder makes (a socket, exec,
// ptrace, a new process). On a kernel that offers some of this but not all,
// what it offers is applied and the rest is said as missing.
#pragma once

#include <climits>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace halvek::platform {

// What a confined process may still reach by name: read only.
struct ConfinementGrant {
    std::vector<std::filesystem::path> files;    // each of these files
    std::vector<std::filesystem::path> folders;  // any file beneath each of these
};

// The confinement the running kernel offers.
struct ConfinementSupport {
    int landlockAbi = 0;   // the Landlock ABI version; 0 when there is none
    bool seccomp = false;  // seccomp system call filters
};

// The oldest Landlock ABI that also rules emptying a file by truncation.
inline constexpr int kLandlockTruncateAbi = 3;
// The oldest Landlock ABI that also rules TCP bind and connect.
inline constexpr int kLandlockNetworkAbi = 4;
// The oldest Landlock ABI that also rules device ioctls.
inline constexpr int kLandlockDeviceIoctlAbi = 5;
// The oldest Landlock ABI that also keeps signals and abstract sockets
// within the confined processes.
inline constexpr int kLandlockScopeAbi = 6;

// Asks the kernel, without confining anything.
ConfinementSupport probeConfinement();
using ConfinementProbe = std::function<ConfinementSupport()>;

// What of the confinement is missing, in words, each part the kernel lacks
// named, for example "Landlock (this kernel has none)" or "Landlock's network
// rules (the kernel's Landlock ABI 3 has none)"; empty when nothing is.
std::string missingConfinement(const ConfinementSupport& support);

// Sets no_new_privs: neither this process nor anything it could start gains
// privileges through set-user-id files or file capabilities. 0 or errno.
int forbidNewPrivileges();

// The Landlock ruleset of `grant`, for the ABI `abi` the kernel offers
// (probeConfinement): every file-system right that ABI knows is handled, so
// only reading the granted files (and files beneath the granted folders) is
// left; with ABI 4 and later no TCP port may be bound or connected to, with
// ABI 6 and later no abstract socket or process outside may be reached. A
// granted name that cannot be opened is left out: what then stands under it
// cannot be read either. Applies to the calling thread and the threads it
// starts afterwards. 0 or errno.
int restrictFileSystem(const ConfinementGrant& grant, int abi);

// The seccomp filter (see SystemCallFilter.cpp for the calls let through),
// applied to every thread of the process. 0 or errno.
int restrictSystemCalls();
// Whether that filter is written for this machine's architecture.
bool systemCallFilterBuilt();

// What confineProcess applied, and why it stopped when it did.
struct Confinement {
    ConfinementSupport applied;
    bool noNewPrivileges = false;
    // Set when the kernel offers a part that could not be applied: the
    // process is then not confined as it should be and must not go on.
    std::string error;
};

// How much of the kernel's confinement a confined process takes.
struct ConfinementChoices {
    // Landlock's ABI held to at most this: a test plays an older kernel so.
    int mostLandlockAbi = INT_MAX;
};

// no_new_privs, Landlock, then seccomp, each where the kernel offers it.
// Call it while the process has one thread (threads started before keep
// their file-system rights).
Confinement confineProcess(const ConfinementGrant& grant, const ConfinementChoices& choices = {});

} // namespace halvek::platform

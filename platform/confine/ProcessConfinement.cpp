// What the kernel offers to confine a process, and the three steps in order.
#include "platform/confine/ProcessConfinement.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <linux/landlock.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace halvek::platform {

namespace {
std::string failed(const char* what, int error) { return std::string(what) + ": " + std::strerror(error); }
} // namespace

ConfinementSupport probeConfinement() {
    ConfinementSupport support;
    // Called with no attributes, size zero and the version flag, the call returns the kernel's
    // Landlock ABI number rather than a ruleset; any failure leaves landlockAbi at 0.
    const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    // ENOSYS: not built in; EOPNOTSUPP: turned off at boot; a container's
    // own filter may refuse the call outright.
    support.landlockAbi = abi > 0 ? static_cast<int>(abi) : 0;
    // Seccomp counts as present only when the filter is built in and the kernel reports that it
    // knows the kill-process action.
    const unsigned int action = SECCOMP_RET_KILL_PROCESS;
    support.seccomp =
        systemCallFilterBuilt() && ::syscall(SYS_seccomp, SECCOMP_GET_ACTION_AVAIL, 0u, &action) == 0;
    return support;
}

// Returns an empty string when nothing is missing; otherwise one comma-separated phrase per
// missing feature.
std::string missingConfinement(const ConfinementSupport& support) {
    std::string missing;
    const auto add = [&](const std::string& what) { missing += (missing.empty() ? "" : ", ") + what; };
    const int abi = support.landlockAbi;
    if (abi <= 0) {
        add("Landlock (this kernel has none)");
    } else {
        // Each rule a later ABI brought, named.
        std::vector<std::string> lacking;
        if (abi < kLandlockTruncateAbi) lacking.emplace_back("rule against emptying files");
        if (abi < kLandlockNetworkAbi) lacking.emplace_back("network rules");
        if (abi < kLandlockDeviceIoctlAbi) lacking.emplace_back("device ioctl rule");
        if (abi < kLandlockScopeAbi) lacking.emplace_back("scoping of signals and abstract sockets");
        std::string parts;
        // Joins the entries as "a", "a and b" or "a, b and c": the last entry gets " and ", the
        // others ", ".
        for (std::size_t i = 0; i < lacking.size(); ++i)
            parts += (i == 0 ? "" : i + 1 == lacking.size() ? " and " : ", ") + lacking[i];
        if (!parts.empty())
            add("Landlock's " + parts + " (the kernel's Landlock ABI " + std::to_string(abi) + " has none)");
    }
    if (!support.seccomp) add("seccomp (this kernel has none)");
    return missing;
}

// Returns 0, or errno when prctl fails.
int forbidNewPrivileges() { return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 ? 0 : errno; }

// The steps run in a fixed order (no_new_privs, then Landlock, then seccomp) and stop at the first
// failure, so done shows what was applied before the error.
Confinement confineProcess(const ConfinementGrant& grant, const ConfinementChoices& choices) {
    Confinement done;
    ConfinementSupport support = probeConfinement();
    // Caps the ABI at choices.mostLandlockAbi and floors it at 0, so a limit of 0 or less skips
    // Landlock. For example, a kernel at ABI 6 with a limit of 4 is confined as ABI 4.
    support.landlockAbi = std::max(std::min(support.landlockAbi, choices.mostLandlockAbi), 0);
    if (const int error = forbidNewPrivileges(); error != 0) {
        done.error = failed("no_new_privs", error);
        return done;
    }
    done.noNewPrivileges = true;
    // Landlock needs no_new_privs set first, or the restrict_self call would be refused for an
    // unprivileged process.
    if (support.landlockAbi > 0) {
        if (const int error = restrictFileSystem(grant, support.landlockAbi); error != 0) {
            done.error = failed("Landlock", error);
            return done;
        }
        done.applied.landlockAbi = support.landlockAbi;
    }
    if (support.seccomp) {
        if (const int error = restrictSystemCalls(); error != 0) {
            done.error = failed("seccomp", error);
            return done;
        }
        done.applied.seccomp = true;
    }
    return done;
}

} // namespace halvek::platform

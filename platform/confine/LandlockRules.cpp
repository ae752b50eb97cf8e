// The Landlock part of a process's confinement: a ruleset that handles every
// right the kernel's ABI knows and grants reading the job's files alone.
#include "platform/confine/ProcessConfinement.h"

#include <cerrno>
#include <cstdint>

#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace halvek::platform {

namespace {
// Rights of the later ABIs, by the kernel's own numbers (the system's headers
// may be older than the kernel).
constexpr std::uint64_t kFsTruncate = 1ULL << 14;   // ABI 3
constexpr std::uint64_t kFsIoctlDev = 1ULL << 15;   // ABI 5
constexpr std::uint64_t kNetBindTcp = 1ULL << 0;    // ABI 4
constexpr std::uint64_t kNetConnectTcp = 1ULL << 1; // ABI 4
constexpr std::uint64_t kScopeAbstractUnixSocket = 1ULL << 0;  // ABI 6
constexpr std::uint64_t kScopeSignal = 1ULL << 1;              // ABI 6
constexpr std::uint64_t kFsReadFile = 1ULL << 2;
constexpr std::uint64_t kFsReadDir = 1ULL << 3;

// The ruleset's attributes as the newest ABI here has them; an older ABI is
// given the leading part it knows.
struct RulesetAttributes {
    std::uint64_t handledAccessFs = 0;
    std::uint64_t handledAccessNet = 0;
    std::uint64_t scoped = 0;
};

// The kernel's path-beneath rule, packed as the kernel has it.
struct __attribute__((packed)) PathBeneathRule {
    std::uint64_t allowedAccess = 0;
    std::int32_t parentFd = -1;
};
static_assert(sizeof(PathBeneathRule) == sizeof(landlock_path_beneath_attr));

// Every file-system right the ABI knows.
std::uint64_t handledFileSystemRights(int abi) {
    std::uint64_t rights = (1ULL << 13) - 1;  // ABI 1: execute to make symbolic links
    if (abi >= 2) rights |= 1ULL << 13;       // linking or renaming across folders
    if (abi >= kLandlockTruncateAbi) rights |= kFsTruncate;
    if (abi >= kLandlockDeviceIoctlAbi) rights |= kFsIoctlDev;
    return rights;
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// Adds reading beneath `path` (a folder) or of `path` (any other file); a
// name that cannot be opened gets no rule. 0 or errno.
int grantReading(int ruleset, const std::filesystem::path& path, bool folder) {
    const Descriptor opened(::open(path.c_str(), O_PATH | O_CLOEXEC | (folder ? O_DIRECTORY : 0)));
    if (opened.get() < 0) return 0;
    struct stat info {};
    if (::fstat(opened.get(), &info) != 0) return errno;
    PathBeneathRule rule;
    rule.parentFd = opened.get();
    // A folder's rule reaches the files beneath it; a folder named as a
    // file gets none (nor listing: no rule grants reading a folder).
    if (S_ISDIR(info.st_mode) != folder) return 0;
    rule.allowedAccess = kFsReadFile;
    if (::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) != 0) return errno;
    return 0;
}
} // namespace

int restrictFileSystem(const ConfinementGrant& grant, int abi) {
    if (abi <= 0) return ENOSYS;
    RulesetAttributes attributes;
    attributes.handledAccessFs = handledFileSystemRights(abi);
    std::size_t size = sizeof attributes.handledAccessFs;
    if (abi >= kLandlockNetworkAbi) {
        attributes.handledAccessNet = kNetBindTcp | kNetConnectTcp;
        size += sizeof attributes.handledAccessNet;
    }
    if (abi >= kLandlockScopeAbi) {
        attributes.scoped = kScopeAbstractUnixSocket | kScopeSignal;
        size += sizeof attributes.scoped;
    }
    const Descriptor ruleset(static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attributes, size, 0u)));
    if (ruleset.get() < 0) return errno;
    for (const std::filesystem::path& file : grant.files)
        if (const int error = grantReading(ruleset.get(), file, false); error != 0) return error;
    for (const std::filesystem::path& folder : grant.folders)
        if (const int error = grantReading(ruleset.get(), folder, true); error != 0) return error;
#if HALVEK_SANITIZED
    // The sanitizers' runtimes of the checking builds read the process's own
    // entries (its threads, maps, command line) to report and to find leaks.
    PathBeneathRule own;
    own.allowedAccess = kFsReadFile | kFsReadDir;
    const Descriptor self(::open("/proc/self", O_PATH | O_DIRECTORY | O_CLOEXEC));
    own.parentFd = self.get();
    if (self.get() >= 0 && ::syscall(SYS_landlock_add_rule, ruleset.get(), LANDLOCK_RULE_PATH_BENEATH, &own, 0) != 0)
        return errno;
#endif
    if (::syscall(SYS_landlock_restrict_self, ruleset.get(), 0u) != 0) return errno;
    return 0;
}

} // namespace halvek::platform

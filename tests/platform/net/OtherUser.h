// Runs part of a test as a second local user: a child process that drops to
// that user (ids, groups and all) before it runs the given function. Only
// root can switch users, so tests that need this skip when not run as root.
#pragma once

#include <cstdint>
#include <functional>

namespace halvek::test {

// The unprivileged user every Linux system has.
inline constexpr std::uint32_t kNobodyId = 65534;

// True when this process may switch to another user.
bool canActAsOtherUser();

// Forks, drops the child to `userId` (group `userId`, no supplementary
// groups) and returns what `body` returned there (0 to 255), or -1 when the
// child could not switch or ended on a signal.
int runAsOtherUser(std::uint32_t userId, const std::function<int()>& body);

} // namespace halvek::test

// Whose process is at the other end of a loopback TCP connection: the kernel
// knows the user of every local socket, so a server can tell its owner's
// clients from other users' before it reads a byte. Linux answers through the
// socket-diagnostics netlink interface; its TCP socket tables under /proc/net
// are read when that interface is not there.
#pragma once

#include <cstdint>
#include <optional>

namespace halvek::net {

// The user id of the socket at the other end of the connected TCP socket
// `connectedFd`, when that socket is on this machine and still held open by a
// process. Empty when that cannot be told: the peer is not a local socket, it
// was closed already (a closed socket has no user any more), or the kernel
// gave no answer.
std::optional<std::uint32_t> peerSocketUser(int connectedFd);

// The two ways peerSocketUser asks, each on its own (tests compare them).
std::optional<std::uint32_t> peerSocketUserFromDiagnostics(int connectedFd);
std::optional<std::uint32_t> peerSocketUserFromTables(int connectedFd);

} // namespace halvek::net

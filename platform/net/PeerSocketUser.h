// Whose process is at the other end of a loopback TCP connection: the kernel
// knows the user of every local socket, so a server can tell its owner's
// clients from other users' before it reads a byte. Linux answers through the
// socket-diagnostics netlink interface; its TCP socket tables under /proc/net
// are read when that interface cannot answer for TCP (no netlink, no right to
// it, or no diagnostics module for TCP). A socket neither can attribute has
// no user: the caller refuses it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace halvek::net {

// The user id of the socket at the other end of the connected TCP socket
// `connectedFd`, when that socket is on this machine and still held open by a
// process. Empty when that cannot be told: the peer is not a local socket, it
// was closed already (a closed socket has no user any more), or the kernel
// gave no answer.
std::optional<std::uint32_t> peerSocketUser(int connectedFd);

// Opens the socket the diagnostics are asked through: a descriptor the lookup
// then owns, or -1 with errno set. The lookup opens a NETLINK_SOCK_DIAG
// socket; tests hand in one that fails, or a socket that answers as a kernel
// without diagnostics for TCP does.
using DiagnosticsSocketOpener = std::function<int()>;
std::optional<std::uint32_t> peerSocketUser(int connectedFd, const DiagnosticsSocketOpener& openDiagnostics);

// The two ways peerSocketUser asks, each on its own (tests compare them).
std::optional<std::uint32_t> peerSocketUserFromDiagnostics(int connectedFd);
std::optional<std::uint32_t> peerSocketUserFromTables(int connectedFd);

} // namespace halvek::net

// Linux lookup of the user of a connection's local peer socket: one exact
// socket-diagnostics query by the connection's four-tuple, or a scan of
// /proc/net/tcp and /proc/net/tcp6 when the diagnostics cannot answer for TCP.
#include "platform/net/PeerSocketUser.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace halvek::net {

namespace {

// An address as IPv6 bytes; an IPv4 one is held in its mapped form
// ::ffff:a.b.c.d, so that an IPv4 peer and a dual-stack peer compare alike.
using Address = std::array<std::uint8_t, 16>;

struct Endpoint {
    Address address{};
    std::uint16_t port = 0; // host order
};

// The peer socket we look for: its local end is our connection's remote end.
struct PeerQuery {
    Endpoint local;  // the peer socket's own address (our peer's address)
    Endpoint remote; // where the peer socket is connected to (our address)
};

bool isMappedIpv4(const Address& address) {
    static constexpr std::uint8_t kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::memcmp(address.data(), kPrefix, sizeof kPrefix) == 0;
}

std::optional<Endpoint> endpointOf(const sockaddr_storage& storage) {
    Endpoint endpoint;
    if (storage.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(storage);
        endpoint.address[10] = 0xff;
        endpoint.address[11] = 0xff;
        std::memcpy(endpoint.address.data() + 12, &v4.sin_addr, 4);
        endpoint.port = ntohs(v4.sin_port);
        return endpoint;
    }
    if (storage.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(storage);
        std::memcpy(endpoint.address.data(), &v6.sin6_addr, 16);
        endpoint.port = ntohs(v6.sin6_port);
        return endpoint;
    }
    return std::nullopt;
}

std::optional<PeerQuery> peerQueryOf(int fd) {
    sockaddr_storage ours{};
    sockaddr_storage theirs{};
    socklen_t oursLength = sizeof ours;
    socklen_t theirsLength = sizeof theirs;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ours), &oursLength) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &theirsLength) != 0) {
        return std::nullopt;
    }
    const std::optional<Endpoint> local = endpointOf(theirs);
    const std::optional<Endpoint> remote = endpointOf(ours);
    if (!local || !remote) {
        return std::nullopt;
    }
    return PeerQuery{*local, *remote};
}

// ---- socket diagnostics ----------------------------------------------------

// The address as the four 32-bit words of an inet_diag socket id.
void putAddress(__be32 words[4], const Address& address, int family) {
    std::memset(words, 0, 16);
    if (family == AF_INET) {
        std::memcpy(words, address.data() + 12, 4);
    } else {
        std::memcpy(words, address.data(), 16);
    }
}

bool sameAddress(const __be32 words[4], const Address& address, int family) {
    if (family == AF_INET) {
        return isMappedIpv4(address) && std::memcmp(words, address.data() + 12, 4) == 0;
    }
    return std::memcmp(words, address.data(), 16) == 0;
}

enum class DiagnosticsAnswer { Found, NotFound, Unavailable };

struct DiagnosticsResult {
    DiagnosticsAnswer answer = DiagnosticsAnswer::Unavailable;
    std::uint32_t user = 0;
};

// One exact lookup (no dump) of the socket with the query's four-tuple, asked
// as a socket of `family`.
DiagnosticsResult askDiagnostics(int netlinkFd, const PeerQuery& query, int family, std::uint32_t sequence) {
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = sequence;
    message.request.sdiag_family = static_cast<std::uint8_t>(family);
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0u;
    message.request.id.idiag_sport = htons(query.local.port);
    message.request.id.idiag_dport = htons(query.remote.port);
    putAddress(message.request.id.idiag_src, query.local.address, family);
    putAddress(message.request.id.idiag_dst, query.remote.address, family);
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    // An unconnected netlink socket sends to the kernel.
    if (::send(netlinkFd, &message, sizeof message, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof message)) {
        return {};
    }
    alignas(nlmsghdr) char buffer[8192];
    for (;;) {
        pollfd waitFor{netlinkFd, POLLIN, 0};
        const int ready = ::poll(&waitFor, 1, 1000);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return {};
        }
        const ssize_t got = ::recv(netlinkFd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return {};
        }
        int left = static_cast<int>(got);
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, left);
             header = NLMSG_NEXT(header, left)) {
            if (header->nlmsg_seq != sequence) {
                continue; // a late answer to an earlier question
            }
            if (header->nlmsg_type == NLMSG_ERROR) {
                if (header->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) {
                    return {};
                }
                const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
                return {error->error == -ENOENT ? DiagnosticsAnswer::NotFound : DiagnosticsAnswer::Unavailable, 0};
            }
            if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
                header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                continue;
            }
            const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
            const int foundFamily = found->idiag_family;
            // An exact lookup falls back to listening sockets; only the
            // connected socket with exactly our four-tuple counts. A socket
            // no process holds any more (inode 0: closed, or only its
            // time-wait remains) reports no real owner.
            const bool same = found->idiag_state != TCP_LISTEN && found->idiag_inode != 0 &&
                              ntohs(found->id.idiag_sport) == query.local.port &&
                              ntohs(found->id.idiag_dport) == query.remote.port &&
                              (foundFamily == AF_INET || foundFamily == AF_INET6) &&
                              sameAddress(found->id.idiag_src, query.local.address, foundFamily) &&
                              sameAddress(found->id.idiag_dst, query.remote.address, foundFamily);
            if (!same) {
                return {DiagnosticsAnswer::NotFound, 0};
            }
            return {DiagnosticsAnswer::Found, found->idiag_uid};
        }
    }
}

// The peer socket's user as the diagnostics tell it. The kernel answers
// ENOENT both for a socket it does not have and when it has no diagnostics
// for TCP at all (the module is absent or cannot be loaded); our own end of
// the connection, which this process holds open, tells the two apart: when
// the kernel cannot find that either, it cannot answer for TCP.
DiagnosticsResult lookUpByDiagnostics(int connectedFd, const DiagnosticsSocketOpener& openDiagnostics) {
    const std::optional<PeerQuery> query = peerQueryOf(connectedFd);
    if (!query) {
        return {DiagnosticsAnswer::NotFound, 0};
    }
    const int netlinkFd = openDiagnostics();
    if (netlinkFd < 0) {
        return {};
    }
    // The kernel finds a dual-stack IPv6 socket talking IPv4 by its IPv4
    // addresses too, and then reports it with mapped ones.
    const bool ipv4 = isMappedIpv4(query->local.address) && isMappedIpv4(query->remote.address);
    const int family = ipv4 ? AF_INET : AF_INET6;
    DiagnosticsResult result = askDiagnostics(netlinkFd, *query, family, 1);
    if (result.answer == DiagnosticsAnswer::NotFound) {
        const PeerQuery ours{query->remote, query->local};
        if (askDiagnostics(netlinkFd, ours, family, 2).answer != DiagnosticsAnswer::Found) {
            result = {DiagnosticsAnswer::Unavailable, 0};
        }
    }
    ::close(netlinkFd);
    return result;
}

int openSocketDiagnostics() { return ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG); }

// ---- /proc/net tables ------------------------------------------------------

// Upper-case hexadecimal digits, as the tables print them.
std::optional<std::uint32_t> parseHex(std::string_view hex) {
    if (hex.empty() || hex.size() > 8) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (char c : hex) {
        const int digit = (c >= '0' && c <= '9') ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
        if (digit < 0) {
            return std::nullopt;
        }
        value = (value << 4) | static_cast<std::uint32_t>(digit);
    }
    return value;
}

// "0100007F": one 32-bit word, printed as the kernel holds the bytes.
bool parseWord(std::string_view hex, std::uint8_t out[4]) {
    const std::optional<std::uint32_t> word = hex.size() == 8 ? parseHex(hex) : std::nullopt;
    if (!word) {
        return false;
    }
    std::memcpy(out, &*word, 4);
    return true;
}

// "0100007F:1F90" (tcp) or 32 hex digits ":" port (tcp6).
std::optional<Endpoint> parseTableEndpoint(std::string_view text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view address = text.substr(0, colon);
    const std::string_view port = text.substr(colon + 1);
    Endpoint endpoint;
    if (address.size() == 8) {
        endpoint.address[10] = 0xff;
        endpoint.address[11] = 0xff;
        if (!parseWord(address, endpoint.address.data() + 12)) {
            return std::nullopt;
        }
    } else if (address.size() == 32) {
        for (std::size_t i = 0; i < 4; ++i) {
            if (!parseWord(address.substr(i * 8, 8), endpoint.address.data() + i * 4)) {
                return std::nullopt;
            }
        }
    } else {
        return std::nullopt;
    }
    const std::optional<std::uint32_t> value = port.size() <= 4 ? parseHex(port) : std::nullopt;
    if (!value) {
        return std::nullopt;
    }
    endpoint.port = static_cast<std::uint16_t>(*value);
    return endpoint;
}

bool sameEndpoint(const Endpoint& a, const Endpoint& b) { return a.port == b.port && a.address == b.address; }

// Rows: "sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...".
std::optional<std::uint32_t> scanTable(const char* file, const PeerQuery& query) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line); // column titles
    while (std::getline(in, line)) {
        std::istringstream row(line);
        std::string slot, local, remote, state, queues, timer, retransmits, timeout;
        std::uint64_t user = 0;
        std::uint64_t inode = 0;
        if (!(row >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> user >> timeout >> inode)) {
            continue;
        }
        const std::optional<Endpoint> rowLocal = parseTableEndpoint(local);
        const std::optional<Endpoint> rowRemote = parseTableEndpoint(remote);
        if (!rowLocal || !rowRemote || !sameEndpoint(*rowLocal, query.local) ||
            !sameEndpoint(*rowRemote, query.remote)) {
            continue;
        }
        // As above: a socket no process holds reports no real owner.
        if (state == "0A" || inode == 0 || user > UINT32_MAX) {
            return std::nullopt;
        }
        return static_cast<std::uint32_t>(user);
    }
    return std::nullopt;
}

} // namespace

std::optional<std::uint32_t> peerSocketUserFromDiagnostics(int connectedFd) {
    const DiagnosticsResult result = lookUpByDiagnostics(connectedFd, openSocketDiagnostics);
    if (result.answer != DiagnosticsAnswer::Found) {
        return std::nullopt;
    }
    return result.user;
}

std::optional<std::uint32_t> peerSocketUserFromTables(int connectedFd) {
    const std::optional<PeerQuery> query = peerQueryOf(connectedFd);
    if (!query) {
        return std::nullopt;
    }
    if (std::optional<std::uint32_t> user = scanTable("/proc/net/tcp", *query)) {
        return user;
    }
    return scanTable("/proc/net/tcp6", *query);
}

std::optional<std::uint32_t> peerSocketUser(int connectedFd) {
    return peerSocketUser(connectedFd, openSocketDiagnostics);
}

std::optional<std::uint32_t> peerSocketUser(int connectedFd, const DiagnosticsSocketOpener& openDiagnostics) {
    const DiagnosticsResult result = lookUpByDiagnostics(connectedFd, openDiagnostics);
    switch (result.answer) {
        case DiagnosticsAnswer::Found: return result.user;
        case DiagnosticsAnswer::NotFound: return std::nullopt;
        case DiagnosticsAnswer::Unavailable: break;
    }
    return peerSocketUserFromTables(connectedFd);
}

} // namespace halvek::net

// Descriptors another process passed beside a message on a local socket
// (SCM_RIGHTS): once the message is received they are this process's own,
// wanted or not, so every one is taken into an owner that closes it.
#pragma once

#include <cstddef>
#include <cstring>
#include <vector>

#include <sys/socket.h>

#include "platform/files/FolderDescriptor.h"

namespace halvek {

// Every descriptor `message` (as recvmsg filled it) carries, appended to
// `fds`.
inline void takePassedDescriptors(msghdr& message, std::vector<FileDescriptor>& fds) {
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
        const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int fd = -1;
            std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
            fds.emplace_back(fd);
        }
    }
}

} // namespace halvek
